/*
 * Socket helpers for a client: ignoring SIGPIPE, switching to non-blocking mode, polling against a
 * steady-clock deadline, connecting to the first reachable address, and reading OpenSSL's error
 * queue. WaitForSocket turns deadlines into poll timeouts through MillisecondsUntil, and
 * ConnectFirstReachable relies on both for its non-blocking connect.
 */
#include "net/socket_io.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace Gloamvale::Net {

bool IgnoreBrokenPipeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool SetNonBlocking(int socket) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

int MillisecondsUntil(SteadyTime deadline) {
    // Rounding up keeps 0.3 ms left as 1 ms instead of a 0 that would only busy-poll.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    // Caps the wait at a minute so it fits poll's int timeout; WaitForSocket polls again after the
    // cap.
    return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

bool WaitForSocket(int socket, short events, SteadyTime deadline) {
    for (;;) {
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // A capped or interrupted poll can end before the deadline, so only the clock decides that
        // time is up.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

void CloseSocket(int& socket) {
    if (socket != kInvalidSocket) {
        ::close(socket);
        socket = kInvalidSocket;
    }
}

int ConnectFirstReachable(const std::vector<sockaddr_in>& addresses, SteadyTime deadline) {
    for (const sockaddr_in& address : addresses) {
        int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (socket < 0) {
            continue;
        }
        if (!SetNonBlocking(socket)) {
            CloseSocket(socket);
            continue;
        }
        int result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // A pending connect finishes when the socket turns writable; SO_ERROR then tells success
        // from refusal.
        if (result != 0 && errno == EINPROGRESS && WaitForSocket(socket, POLLOUT, deadline)) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                result = 0;
            }
        }
        if (result == 0) {
            return socket;
        }
        CloseSocket(socket);
        // One deadline covers every address, so a slow first address leaves less time for the
        // rest.
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    return kInvalidSocket;
}

std::string TakeTlsErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown TLS error";
    }
    char text[256] = {};
    ERR_error_string_n(code, text, 256);
    return text;
}

}  // namespace Gloamvale::Net
