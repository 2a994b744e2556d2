/*
 * Runs a loopback HTTP or HTTPS server on a background thread that reads one request per
 * connection and hands the connection to a test's script. The constructor prepares the TLS context
 * and certificate, binds and listens, and starts AcceptLoop with a State it shares. AcceptLoop
 * passes each accepted socket to ServeOne, on the same thread or on a thread of its own when
 * concurrent. ServeOne does the TLS handshake, parses the request through Connection, records it
 * under the mutex, runs the handler and closes the connection in order. An eventfd that the
 * destructor writes to wakes every poll, so the accept loop and the connection waits end.
 * RefusingPort holds a loopback port without listening on it.
 */
#include "tests/support/scripted_https_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>

#include "tests/support/test_paths.h"

namespace Gloamvale::Testing {

// A missing header and a header sent with an empty value both give an empty string.
std::string ScriptedRequest::Header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

// Example: (404, "Not Found", "no") yields the status line, Connection: close, Content-Length: 2,
// a blank line and "no"; without contentLength the body ends only when the connection closes.
std::string HttpResponseText(int status, std::string_view reason, std::string_view body,
                             const std::vector<std::string>& extraHeaders, bool contentLength) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    text += "Connection: close\r\n";
    for (const std::string& header : extraHeaders) {
        text += header + "\r\n";
    }
    if (contentLength) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n";
    text += body;
    return text;
}

// Shared by the server object, the accept thread and each connection thread through a shared
// pointer, so it lives until the last of them lets go; the mutex guards requests, connections and
// servers.
struct ScriptedHttpsServer::State {
    ScriptedHandler handler;
    SSL_CTX* context = nullptr;
    int listenFd = -1;
    int wakeFd = -1;
    mutable std::mutex mutex;
    std::vector<ScriptedRequest> requests;
    std::size_t connections = 0;
    bool concurrent = false;
    std::vector<std::thread> servers;  // concurrent: one per connection

    ~State() {
        if (context != nullptr) {
            SSL_CTX_free(context);
        }
        if (listenFd >= 0) {
            ::close(listenFd);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }
};

namespace {

constexpr int kIoTimeoutMs = 10000;

bool UseUntrustedCertificate(SSL_CTX* context) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
        if (san != nullptr) {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        ok = X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(context, cert) == 1 &&
             SSL_CTX_use_PrivateKey(context, key) == 1;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// Serves one accepted socket, through SSL when ssl is set and plain recv and send otherwise;
// wakeFd is the server's stop signal and is watched in every wait.
class Connection final : public ScriptedConnection {
public:
    Connection(int fd, SSL* ssl, int wakeFd) : fd_(fd), ssl_(ssl), wakeFd_(wakeFd) {}

    const ScriptedRequest& request() const override { return request_; }

    // Reads until the blank line that ends the headers, giving up past 1 MiB or on a timeout,
    // close or stop. Parses the request line into method and target, lower-cases header names and
    // trims leading blanks from values; a repeated header keeps its last value. Then reads exactly
    // Content-Length body bytes, and bytes beyond the body are dropped.
    bool ReadRequest() {
        std::string data;
        std::size_t headerEnd = std::string::npos;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadSome(data) || data.size() > 1 << 20) {
                return false;
            }
        }
        std::string head = data.substr(0, headerEnd);
        std::string rest = data.substr(headerEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const std::size_t firstSpace = requestLine.find(' ');
        const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
        request_.method = requestLine.substr(0, firstSpace);
        request_.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // lineEnd is the position of the CRLF before each header line; head stops before the blank
        // line, so the last header runs to npos.
        while (lineEnd != std::string::npos) {
            const std::size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? next : next - lineEnd - 2);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(" \t"));
                request_.headers[name] = value;
            }
            lineEnd = next;
        }
        const std::string length = request_.Header("content-length");
        const std::size_t bodyLength = length.empty() ? 0 : std::stoul(length);
        while (rest.size() < bodyLength) {
            if (!ReadSome(rest)) {
                return false;
            }
        }
        request_.body = rest.substr(0, bodyLength);
        return true;
    }

    // Loops because SSL_write and send may take only part of the bytes; a zero or failed write
    // ends it without a report, and nothing is sent after Abort. MSG_NOSIGNAL keeps a closed peer
    // from raising SIGPIPE.
    void Send(std::string_view bytes) override {
        while (!bytes.empty() && !aborted_) {
            const int n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                          : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
            if (n <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // A chunk of 0 is raised to 1. Example: 10 bytes in chunks of 4 send 4, 4 and 2 bytes with a
    // pause after each, including the last; client data, a close or the stop signal end it early.
    void Drip(std::string_view bytes, std::size_t chunk, std::chrono::milliseconds interval) override {
        chunk = std::max<std::size_t>(chunk, 1);
        while (!bytes.empty()) {
            const std::size_t n = std::min(chunk, bytes.size());
            Send(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (WaitForPeerOrStop(static_cast<int>(interval.count()))) {
                return;
            }
        }
    }

    void Stall() override { WaitForPeerOrStop(60000); }

    // Linger on with a zero timeout makes the later close send a reset instead of a FIN; Finish
    // then skips the orderly shutdown.
    void Abort() override {
        linger option{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
        aborted_ = true;
    }

    // Orderly end: close_notify, FIN, then wait (bounded) for the client to
    // close so that unread data never turns the close into a reset.
    void Finish() {
        // Waits at most 2 seconds in 100 ms polls, until recv returns 0 (the client closed) or
        // fails.
        if (!aborted_) {
            if (ssl_ != nullptr) {
                SSL_shutdown(ssl_);
            }
            ::shutdown(fd_, SHUT_WR);
            char buffer[4096];
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd entry{fd_, POLLIN, 0};
                if (::poll(&entry, 1, 100) > 0 && ::recv(fd_, buffer, sizeof(buffer), 0) <= 0) {
                    break;
                }
            }
        }
    }

private:
    // Bytes SSL has already decrypted are read without polling, since the socket may have nothing
    // new for them. Otherwise it waits up to kIoTimeoutMs for the socket or the stop signal; a
    // stop, a timeout or a read of zero or less returns false.
    bool ReadSome(std::string& data) {
        char buffer[16384];
        if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
            pollfd entries[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(entries, 2, kIoTimeoutMs) <= 0 || (entries[1].revents & POLLIN) != 0) {
                return false;
            }
        }
        const int n = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof(buffer))
                                      : static_cast<int>(::recv(fd_, buffer, sizeof(buffer), 0));
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // True when the client has closed (or sent anything) or the server stops.
    bool WaitForPeerOrStop(int timeoutMs) {
        pollfd entries[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // Any event counts, so client data also ends the wait, and a poll error returns true as
        // well.
        return ::poll(entries, 2, timeoutMs) != 0;
    }

    int fd_;
    SSL* ssl_;
    int wakeFd_;
    bool aborted_ = false;
    ScriptedRequest request_;
};

// Socket timeouts of kIoTimeoutMs bound blocking reads and writes, the TLS handshake included; a
// failed handshake ends the connection without a recorded request. The request is recorded before
// the handler runs, so a test sees it while the script holds its answer back. Finish, SSL_free and
// close run whether or not a request was read.
void ServeOne(ScriptedHttpsServer::State& state, int fd) {
    timeval timeout{kIoTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    SSL* ssl = nullptr;
    if (state.context != nullptr) {
        ssl = SSL_new(state.context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    Connection connection(fd, ssl, state.wakeFd);
    if (connection.ReadRequest()) {
        {
            std::lock_guard lock(state.mutex);
            state.requests.push_back(connection.request());
        }
        state.handler(connection);
    }
    connection.Finish();
    if (ssl != nullptr) {
        SSL_free(ssl);
    }
    ::close(fd);
}

// Returns on a poll error or once the eventfd is readable; a failed accept is skipped. Without
// concurrent, ServeOne runs here, so connections are served one at a time in accept order while
// new ones wait in the backlog.
void AcceptLoop(std::shared_ptr<ScriptedHttpsServer::State> state) {
    while (true) {
        pollfd entries[2] = {{state->listenFd, POLLIN, 0}, {state->wakeFd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 || (entries[1].revents & POLLIN) != 0) {
            return;
        }
        const int fd = ::accept4(state->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        {
            std::lock_guard lock(state->mutex);
            ++state->connections;
            if (state->concurrent) {
                // Connection threads are added only here, under the mutex, and the destructor
                // joins them after the accept thread has ended.
                state->servers.emplace_back([state, fd] { ServeOne(*state, fd); });
                continue;
            }
        }
        ServeOne(*state, fd);
    }
}

int BindLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    if (fd >= 0 && port != 0) {
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

void KeepLoopbackOffProxies() {
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        const char* current = std::getenv(name);
        std::string value = current != nullptr ? current : "";
        if (value.find("127.0.0.1") == std::string::npos) {
            value += std::string(value.empty() ? "" : ",") + "127.0.0.1,localhost,::1";
            ::setenv(name, value.c_str(), 1);
        }
    }
}

ScriptedHttpsServer::ScriptedHttpsServer(ScriptedHandler handler, ScriptedServerOptions options)
    : state_(std::make_shared<State>()), tls_(options.tls) {
    KeepLoopbackOffProxies();
    // Ignoring SIGPIPE process-wide makes SSL_write to a closed client return an error instead of
    // ending the test process.
    std::signal(SIGPIPE, SIG_IGN);
    state_->handler = std::move(handler);
    state_->concurrent = options.concurrent;
    if (options.tls) {
        state_->context = SSL_CTX_new(TLS_server_method());
        // TestCa loads the certificate chain and key files from the test paths; Untrusted
        // generates a certificate in memory.
        const bool loaded =
            options.certificate == ScriptedCertificate::TestCa
                ? SSL_CTX_use_certificate_chain_file(state_->context, std::string(kServerCertFile).c_str()) == 1 &&
                      SSL_CTX_use_PrivateKey_file(state_->context, std::string(kServerKeyFile).c_str(),
                                                  SSL_FILETYPE_PEM) == 1
                : UseUntrustedCertificate(state_->context);
        // Returning here leaves no accept thread, so the destructor skips the wake-up and finds no
        // connection threads.
        if (!loaded) {
            ADD_FAILURE() << "scripted server: certificate could not be loaded";
            return;
        }
    }
    // Nothing reads the eventfd, so once the destructor writes to it, it stays readable and every
    // later poll on it returns at once, in the accept loop and in every connection.
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    port_ = options.port;
    state_->listenFd = BindLoopback(port_);
    // Up to 16 connections can wait in the backlog while one is being served.
    if (state_->listenFd < 0 || ::listen(state_->listenFd, 16) != 0) {
        ADD_FAILURE() << "scripted server: cannot listen on loopback";
        return;
    }
    thread_ = std::thread(AcceptLoop, state_);
}

// The accept thread is joined before the connection threads because only it adds to servers; the
// wake-up also cuts short every connection's wait.
ScriptedHttpsServer::~ScriptedHttpsServer() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state_->wakeFd, &one, sizeof(one));
        thread_.join();
    }
    // No connection is accepted any more: the list stays as it is.
    for (std::thread& server : state_->servers) {
        server.join();
    }
}

std::string ScriptedHttpsServer::origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string ScriptedHttpsServer::Url(std::string_view path) const { return origin() + std::string(path); }

// Returns a copy taken under the lock, so a caller can read it while connections are still being
// served.
std::vector<ScriptedRequest> ScriptedHttpsServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t ScriptedHttpsServer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

// Binds without listening, so the port stays taken but connections to it are refused; a failed
// bind leaves fd -1 and port 0.
RefusingPort::RefusingPort() {
    KeepLoopbackOffProxies();
    fd_ = BindLoopback(port_);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Always an https URL, so the client attempts TLS on a port that refuses the connection.
std::string RefusingPort::Url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace Gloamvale::Testing
