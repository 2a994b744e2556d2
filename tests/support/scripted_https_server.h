#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace Gloamvale::Testing {

// One request as the scripted server read it. Header names are lower-cased.
struct ScriptedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string body;

    std::string Header(const std::string& lowerName) const;
};

// The server side of one connection, handed to the script. Every wait is
// bounded and ends early when the client goes away or the server stops.
class ScriptedConnection {
public:
    virtual ~ScriptedConnection() = default;
    virtual const ScriptedRequest& request() const = 0;
    // Raw bytes, exactly as given.
    virtual void Send(std::string_view bytes) = 0;
    // Sends `bytes` in pieces of `chunk` bytes with a pause of `interval`
    // after each; stops early when the client has gone.
    virtual void Drip(std::string_view bytes, std::size_t chunk, std::chrono::milliseconds interval) = 0;
    // Holds the connection open, sending nothing, until the client closes it
    // or the server stops (at most a minute).
    virtual void Stall() = 0;
    // Ends the connection with a TCP reset instead of an orderly close.
    virtual void Abort() = 0;
};

// "HTTP/1.1 <status> <reason>" response text with "Connection: close", the
// extra header lines and, when `contentLength` is set, a Content-Length.
std::string HttpResponseText(int status, std::string_view reason, std::string_view body,
                             const std::vector<std::string>& extraHeaders = {}, bool contentLength = true);

using ScriptedHandler = std::function<void(ScriptedConnection&)>;

enum class ScriptedCertificate {
    TestCa,     // the test CA's server certificate: clients of the test build trust it
    Untrusted,  // a self-signed certificate generated on the spot
};

struct ScriptedServerOptions {
    bool tls = true;  // false: plain HTTP, for redirect targets that must stay unused
    ScriptedCertificate certificate = ScriptedCertificate::TestCa;
    std::uint16_t port = 0;  // 0: an ephemeral port
    // Each connection's script on a thread of its own, so that one that holds
    // its answer back keeps no other request waiting; otherwise one after the
    // other, in the order the connections came.
    bool concurrent = false;
};

// A small HTTPS server on a thread, on an ephemeral loopback port, that runs
// a script for each connection: for the answers a real content host will not
// give on demand (missing lengths, odd statuses, drips, stalls, resets, a
// download held back until the test lets it go). One request per connection.
class ScriptedHttpsServer {
public:
    explicit ScriptedHttpsServer(ScriptedHandler handler, ScriptedServerOptions options = {});
    ~ScriptedHttpsServer();
    ScriptedHttpsServer(const ScriptedHttpsServer&) = delete;
    ScriptedHttpsServer& operator=(const ScriptedHttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>" (or "http://" without TLS)
    std::string origin() const;
    std::string Url(std::string_view path) const;
    // Copies of the requests read so far, in order.
    std::vector<ScriptedRequest> requests() const;
    // Connections accepted so far (including ones that never sent a request).
    std::size_t connections() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    bool tls_ = true;
    std::thread thread_;
};

// Adds the loopback names to NO_PROXY and no_proxy of this process (and so of
// the programs it starts), so that a proxy set in the environment never
// carries a test's loopback traffic. The servers call it themselves.
void KeepLoopbackOffProxies();

// A loopback port with nothing listening on it: connections are refused.
// The port stays reserved while the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }
    std::string Url(std::string_view path) const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace Gloamvale::Testing
