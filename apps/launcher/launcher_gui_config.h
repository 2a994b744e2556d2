#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "apps/launcher/install_hold.h"
#include "apps/launcher/services/account_requests.h"
#include "apps/launcher/services/game_update_driver.h"
#include "apps/launcher/services/service_status_probe.h"
#include "platform/launcher_window_config.h"

// The one place where the launcher fills its window configuration: texts,
// development overrides, the remembered e-mail, and the services the window's
// callbacks share (game update driver, status probe, account endpoints and the
// signed-in player's session).
namespace Gloamvale::Launcher {

inline constexpr const char* kDevMarkerName = "gloamvale_dev.marker";
inline constexpr std::int32_t kStatusProbeIntervalMs = 5000;

// The launcher window's configuration with every slot bound to the services.
// Starts the status probe. With `hold` (the window's hold on its install),
// the game update runs under it, and a window whose install went away says
// so on PLAY and writes nothing there.
Platform::LauncherWindowConfig CreateLauncherGuiConfig(std::shared_ptr<InstallHold> hold = nullptr);

// True when "gloamvale_dev.marker" (any kind of entry) lies beside the
// running executable; every error reads as false.
bool HasDevMarker();
bool HasDevMarkerIn(const std::filesystem::path& folder);

// What one frame copies into the window state; a pure function of what the
// probe and the driver report, so the mapping is testable without threads.
// `snapshot` is read only when `driverStarted`.
void ApplyUiFrame(Platform::LauncherUiState& state, const ServiceStatus& status, bool driverStarted,
                  const GameUpdateSnapshot& snapshot, bool accessTokenHeld);

// The game update as one frame sees it: the driver, or a stand-in.
struct UiFrameUpdate {
    std::function<void()> start;  // may throw std::system_error
    std::function<bool()> isStarted;
    std::function<GameUpdateSnapshot()> snapshot;
    bool startFailed = false;  // the start threw; it is never tried again
};

// One frame: starts the update once a sign-in is held (at most once, also
// when the start fails), then mirrors the probe and the run. A start that
// failed shows "Update failed" on this and every later frame.
void RunUiFrame(Platform::LauncherUiState& state, const ServiceStatus& status, bool signInHeld,
                bool accessTokenHeld, UiFrameUpdate& update);

// An address is at most 254 bytes: a remembered e-mail file far longer holds
// none.
inline constexpr std::uint64_t kMaxRememberedEmailBytes = 4096;

// The first line of the remembered e-mail file, read by the bounded reader
// (the regular file at the path itself: never through a link, never waiting
// on a FIFO, at most kMaxRememberedEmailBytes), or "" when it cannot be read.
std::string ReadRememberedEmail(const std::filesystem::path& path);

// Remembers (owner-only file, no line end) or forgets the sign-in e-mail;
// every error is ignored.
void OnRememberEmail(const std::string& email, bool remember);
void RememberEmailAt(const std::filesystem::path& path, const std::string& email, bool remember);

}  // namespace Gloamvale::Launcher
