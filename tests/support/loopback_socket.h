#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace Gloamvale::Testing {

// An owned socket descriptor, closed when the object goes away.
class ScopedSocket {
public:
    ScopedSocket() = default;
    explicit ScopedSocket(int fd) : fd_(fd) {}
    ~ScopedSocket();
    ScopedSocket(ScopedSocket&& other) noexcept : fd_(other.release()) {}
    ScopedSocket& operator=(ScopedSocket&& other) noexcept;
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

// A TCP listener on 127.0.0.1 with a port the system chose.
struct LoopbackListener {
    ScopedSocket socket;
    std::uint16_t port = 0;
};
LoopbackListener ListenOnLoopback(int backlog = 16);

// A loopback port that was free a moment ago, for servers that take a port number.
std::uint16_t PickFreeLoopbackPort();

// Accepts one connection within the time limit; an invalid socket otherwise.
ScopedSocket AcceptWithin(int listener, std::chrono::milliseconds limit);

// A blocking TCP connection to 127.0.0.1:port; invalid when refused. A receive buffer size
// above 0 is set before connecting (to make a peer that stops reading fill up quickly).
ScopedSocket ConnectToLoopback(std::uint16_t port, int receiveBufferBytes = 0);
// The same from another loopback address ("127.0.0.2", ...), as a second
// machine would connect.
ScopedSocket ConnectToLoopbackFrom(std::uint16_t port, const char* sourceAddress);

// Writes all of the text (no SIGPIPE); false on error.
bool SendAllText(int socket, std::string_view text);

// Reads until a whole line (without its line feed) is in `buffer`, within the time limit.
// Returns false on timeout or when the peer closes first; bytes after the line stay in `buffer`.
bool ReadLineWithin(int socket, std::string& buffer, std::string& line, std::chrono::milliseconds limit);

// Reads and discards until the peer closes (true) or the time limit passes (false).
bool WaitForPeerClose(int socket, std::chrono::milliseconds limit, std::string* received = nullptr);

// A short pause between polls of a condition (a millisecond).
void WaitBriefly();

// Polls `condition` until it holds or the limit passes; returns its last value.
template <typename Condition>
bool EventuallyTrue(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        WaitBriefly();
    }
}

}  // namespace Gloamvale::Testing
