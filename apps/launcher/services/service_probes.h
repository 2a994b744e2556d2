#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The two probe functions the launcher hands its status probe. Both run on
// the probe's thread, turn every failure into false and never throw.
namespace Gloamvale::Launcher {

inline constexpr std::uint16_t kGameServerPort = 27015;
inline constexpr std::string_view kAccountHealthPath = "/api/health";

// One HTTPS GET of the account service's health path below `baseUrl` with
// the default HTTP options; true for a 2xx answer. The body is not read.
bool ProbeAccountServiceAt(std::string_view baseUrl);

// ProbeAccountServiceAt with the compiled-in account base URL; the
// environment's override of the account base URL does not move it.
bool ProbeAccountService();

// Connects a game network client to `host`:`port` with the TLS settings of
// the environment for that host, then waits up to 12 x 100 ms for any reply;
// the client and its connection are gone when it returns.
bool ProbeGameServer(const std::string& host, std::uint16_t port = kGameServerPort);

}  // namespace Gloamvale::Launcher
