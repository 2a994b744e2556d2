/*
 * Runs a scripted HTTPS server whose handler looks each request target up in a mutex-guarded route
 * table shared with the test thread. Answer writes into that table and the handler reads from it,
 * so answers can change while the server runs; targets with no entry get 404 with "{}".
 */
#include "tests/support/account_service_double.h"

#include <nlohmann/json.hpp>

namespace Gloamvale::Testing {

AccountServiceDouble::AccountServiceDouble(std::uint16_t port) : routes_(std::make_shared<Routes>()) {
    routes_->answers["/api/health"] = AccountAnswer{200, R"({"status":"ok"})", {}};
    // The handler holds its own shared reference, so the table stays alive for as long as the
    // handler does.
    std::shared_ptr<Routes> routes = routes_;
    server_ = std::make_unique<ScriptedHttpsServer>([routes](ScriptedConnection& connection) {
        AccountAnswer answer{404, "{}", {}};
        {
            std::lock_guard<std::mutex> lock(routes->mutex);
            const auto found = routes->answers.find(connection.request().target);
            if (found != routes->answers.end()) {
                // The answer is copied under the lock and sent after the lock is released, so a
                // slow send never holds up Answer.
                answer = found->second;
            }
        }
        std::vector<std::string> headers = answer.headers;
        if (!answer.body.empty()) {
            headers.push_back("Content-Type: application/json");
        }
        connection.Send(HttpResponseText(answer.status, "Scripted", answer.body, headers));
    }, ScriptedServerOptions{.port = port});
}

void AccountServiceDouble::Answer(const std::string& path, AccountAnswer answer) {
    std::lock_guard<std::mutex> lock(routes_->mutex);
    routes_->answers[path] = std::move(answer);
}

std::string AccountServiceDouble::baseUrl() const { return server_->origin(); }

std::vector<ScriptedRequest> AccountServiceDouble::requests() const { return server_->requests(); }

std::string AccountSessionBody(std::string_view sessionId, std::string_view accessToken,
                               std::string_view refreshToken) {
    nlohmann::json body = nlohmann::json::object();
    body["status"] = "signed-in";
    body["sessionIssued"] = true;
    // An empty argument leaves its field out entirely, so a test can build a sign-in reply that
    // lacks, say, the session id.
    if (!sessionId.empty()) {
        body["sessionId"] = std::string(sessionId);
    }
    if (!accessToken.empty()) {
        body["accessToken"] = std::string(accessToken);
    }
    if (!refreshToken.empty()) {
        body["refreshToken"] = std::string(refreshToken);
    }
    body["audience"] = "gloamvale-game-server";
    body["channel"] = "dev";
    body["protocolVersion"] = "1";
    return body.dump();
}

}  // namespace Gloamvale::Testing
