/*
 * Implements the two checks the status probe calls: an HTTP GET of the account service's health
 * path, and a game-server connect followed by a short wait for a reply. Both catch every exception
 * and return false, so a failing probe never throws into the probe's worker thread.
 */
#include "apps/launcher/services/service_probes.h"

#include <chrono>
#include <thread>

#include "core/build_settings.h"
#include "handoff/game_launch_settings.h"
#include "net/game_net_client.h"
#include "update/http_client.h"

namespace Gloamvale::Launcher {
namespace {

// 12 polls of 100 ms give a connected server about 1.2 s to answer before it counts as offline.
constexpr int kReplyPolls = 12;
constexpr std::chrono::milliseconds kReplyPollInterval{100};
constexpr const char* kProbeClientId = "launcher-status-probe";

}  // namespace

bool ProbeAccountServiceAt(std::string_view baseUrl) {
    try {
        return Update::HttpGet(std::string(baseUrl) + std::string(kAccountHealthPath), Update::DefaultHttpOptions())
            .success;
    } catch (...) {
        return false;
    }
}

bool ProbeAccountService() { return ProbeAccountServiceAt(BuildSettings::kAccountBaseUrl); }

bool ProbeGameServer(const std::string& host, std::uint16_t port) {
    try {
        Net::GameNetClientPtr client = Net::CreateGameNetClient();
        if (!client) {
            return false;
        }
        bool online = false;
        // When the connect fails, the poll loop is skipped and `online` stays false.
        if (Net::ConnectGameServer(*client, host, port, kProbeClientId, std::string(),
                                   Handoff::ResolveGameTlsSettings(host), 0)) {
            for (int poll = 0; poll < kReplyPolls; ++poll) {
                std::this_thread::sleep_for(kReplyPollInterval);
                online = Net::HasGameNetReply(*client);
                if (online) {
                    break;
                }
            }
        }
        // Reached after both a failed connect and the poll loop, so the client is released before
        // the answer is returned.
        Net::DestroyGameNetClient(client);
        return online;
    } catch (...) {
        return false;
    }
}

}  // namespace Gloamvale::Launcher
