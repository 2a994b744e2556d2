#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scripted_https_server.h"

namespace Gloamvale::Testing {

// One scripted answer of the account service.
struct AccountAnswer {
    int status = 200;
    std::string body;
    std::vector<std::string> headers;  // extra header lines, e.g. "Location: ..."
};

// A stand-in for the account service: an HTTPS server on loopback (the test
// CA's certificate) that answers each request path with the answer set for
// it, and 404 with "{}" for paths without one. "/api/health" answers 200
// until set otherwise. Requests are recorded in order.
class AccountServiceDouble {
public:
    // `port` 0 listens on an ephemeral port.
    explicit AccountServiceDouble(std::uint16_t port = 0);
    AccountServiceDouble(const AccountServiceDouble&) = delete;
    AccountServiceDouble& operator=(const AccountServiceDouble&) = delete;

    // Sets the answer for one path ("/api/auth/login", ...).
    void Answer(const std::string& path, AccountAnswer answer);

    // "https://127.0.0.1:<port>", without a path.
    std::string baseUrl() const;
    std::vector<ScriptedRequest> requests() const;

private:
    struct Routes {
        std::mutex mutex;
        std::map<std::string, AccountAnswer> answers;
    };
    std::shared_ptr<Routes> routes_;
    std::unique_ptr<ScriptedHttpsServer> server_;
};

// The JSON body of a sign-in the service accepted, with a session.
std::string AccountSessionBody(std::string_view sessionId, std::string_view accessToken,
                               std::string_view refreshToken = "refresh-token");

}  // namespace Gloamvale::Testing
