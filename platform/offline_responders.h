#pragma once

#include <string>

#include "platform/launcher_window_config.h"

namespace Gloamvale::Platform {

// Stand-ins for empty account slots: they check only that the form is filled
// in (and that two passwords agree). No state, no calls out, no logging.
LauncherLoginOutcome OfflineLogin(const std::string& email, const std::string& password, bool remember);
LauncherLoginOutcome OfflineCreateAccount(const std::string& email, const std::string& displayName,
                                          const std::string& password, const std::string& confirmation);
LauncherLoginOutcome OfflineEmailRequest(const std::string& email);
LauncherLoginOutcome OfflineVerifyEmail(const std::string& token);
LauncherLoginOutcome OfflineCompletePasswordReset(const std::string& token, const std::string& newPassword,
                                                  const std::string& confirmation);

// Download rate of the simulation: 3.8 MiB per second.
inline constexpr double kSimulatedBytesPerSecond = 3984588.8;

// Stands in for an empty `onFrame`: moves a fake download forward.
void SimulateGameDownload(LauncherUiState& state, double frameSeconds, bool simulate);

}  // namespace Gloamvale::Platform
