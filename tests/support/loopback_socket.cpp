#include "tests/support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace Gloamvale::Testing {

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    // Rounds up, so a deadline less than a millisecond away still waits one millisecond instead of
    // zero; a deadline already past gives 0, which makes poll return at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

ScopedSocket::~ScopedSocket() { reset(); }

ScopedSocket& ScopedSocket::operator=(ScopedSocket&& other) noexcept {
    if (this != &other) {
        reset();
        // This socket's own descriptor is closed before it takes the other's; the self-check keeps
        // a self-move from closing the descriptor it would keep.
        fd_ = other.release();
    }
    return *this;
}

int ScopedSocket::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void ScopedSocket::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

LoopbackListener ListenOnLoopback(int backlog) {
    LoopbackListener listener;
    ScopedSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return listener;
    }
    // Port 0 lets the kernel pick a free port, and getsockname then reads back the port it chose.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), backlog) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return listener;
    }
    listener.port = ntohs(address.sin_port);
    listener.socket = std::move(socket);
    return listener;
}

std::uint16_t PickFreeLoopbackPort() {
    LoopbackListener listener = ListenOnLoopback(1);
    // The listener closes on return and frees the port, so another process may take it before the
    // caller binds it.
    return listener.port;
}

ScopedSocket AcceptWithin(int listener, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd entry{listener, POLLIN, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) {
            // A failed accept4 returns -1, which becomes an invalid socket.
            return ScopedSocket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        }
        // An interrupted poll loops again with the time that is left; a timeout that returns
        // early, before the deadline, also polls again.
        if ((ready < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            return ScopedSocket();
        }
    }
}

namespace {

ScopedSocket Connect(std::uint16_t port, int receiveBufferBytes, const char* sourceAddress) {
    ScopedSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return socket;
    }
    // The size is set before connect because the receive window is set up during the handshake;
    // the result of setsockopt is not checked.
    if (receiveBufferBytes > 0) {
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    if (sourceAddress != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress, &source.sin_addr) != 1 ||
            ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            socket.reset();
            return socket;
        }
    }
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        socket.reset();
    }
    return socket;
}

}  // namespace

ScopedSocket ConnectToLoopback(std::uint16_t port, int receiveBufferBytes) {
    return Connect(port, receiveBufferBytes, nullptr);
}

ScopedSocket ConnectToLoopbackFrom(std::uint16_t port, const char* sourceAddress) {
    return Connect(port, 0, sourceAddress);
}

bool SendAllText(int socket, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // A send of zero bytes counts as a failure as well, so the loop cannot spin without making
        // progress.
        if (sent <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool ReadLineWithin(int socket, std::string& buffer, std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is checked before polling, so a line left over from an earlier read is
        // returned at once without touching the socket.
        const std::size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            line.assign(buffer, 0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        // Zero means the peer closed before a line feed arrived; bytes already appended stay in
        // the buffer.
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

bool WaitForPeerClose(int socket, std::chrono::milliseconds limit, std::string* received) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return true;  // orderly close or reset
        }
        if (received != nullptr) {
            received->append(chunk, static_cast<std::size_t>(got));
        }
    }
}

void WaitBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace Gloamvale::Testing
