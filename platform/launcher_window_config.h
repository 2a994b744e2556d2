#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Gloamvale::Platform {

struct LauncherNewsItem {
    std::string title;
    std::string body;
};

// The answer of every account slot.
struct LauncherLoginOutcome {
    bool success = false;
    std::string message;  // empty: the window shows a fixed text of its own
};

// The per-frame state that `onFrame` keeps current.
struct LauncherUiState {
    std::string serviceStatus = "Login service: online";
    bool accountOnline = true;
    bool gameServerOnline = false;
    bool downloading = true;
    std::string downloadStatus = "Downloading game update";
    std::uint64_t downloadedBytes = 0;
    std::uint64_t totalBytes = 1027604480;  // 980 MiB
    double bytesPerSecond = 0.0;
    bool readyToLaunch = false;
    // Why the last game update failed, shown after `downloadStatus` once it
    // ended; PLAY still follows `readyToLaunch` (the game installed before).
    std::string updateFailure;
};

using LoginSlot =
    std::function<LauncherLoginOutcome(const std::string& email, const std::string& password, bool remember)>;
using CreateAccountSlot =
    std::function<LauncherLoginOutcome(const std::string& email, const std::string& displayName,
                                       const std::string& password, const std::string& confirmation)>;
using EmailSlot = std::function<LauncherLoginOutcome(const std::string& email)>;
using TokenSlot = std::function<LauncherLoginOutcome(const std::string& token)>;
using CompleteResetSlot = std::function<LauncherLoginOutcome(const std::string& token, const std::string& newPassword,
                                                             const std::string& confirmation)>;
using FrameSlot = std::function<void(LauncherUiState& state, double frameSeconds)>;
// The answer of the play slot: whether the game client started and, when it
// did not, why, in one line the window shows.
struct LauncherPlayOutcome {
    bool started = false;
    std::string message;
};
using PlaySlot = std::function<LauncherPlayOutcome()>;
using RememberEmailSlot = std::function<void(const std::string& email, bool remember)>;

// Everything the window needs; its work goes out through the nine slots.
struct LauncherWindowConfig {
    std::string windowTitle;
    std::string logoText;
    std::string versionTag;
    std::string tagline;
    std::string versionLine;
    std::string serverHost;
    std::string fontPath;
    std::int32_t width = 1000;
    std::int32_t height = 620;
    std::vector<LauncherNewsItem> news;
    bool devSignedIn = false;
    bool simulateDownload = true;
    std::uint64_t frameLimit = 0;  // 0: no limit in a window, 600 steps headless
    bool headless = false;
    std::string rememberedEmail;
    LoginSlot onLogin;
    CreateAccountSlot onCreateAccount;
    EmailSlot onResendVerification;
    TokenSlot onVerifyEmail;
    EmailSlot onRequestPasswordReset;
    CompleteResetSlot onCompletePasswordReset;
    FrameSlot onFrame;
    PlaySlot onPlay;
    RememberEmailSlot onRememberEmail;
};

// What `RunLauncherGui` returns.
struct LauncherGuiResult {
    bool success = false;
    bool headless = false;
    bool signedIn = false;
    bool launchRequested = false;
    bool loopCompleted = false;
    std::uint64_t frames = 0;
    std::uint64_t framesDrawn = 0;  // frames that went to the screen; an unchanged one is not drawn again
    std::string backendName;
    std::string validationToken;
    std::string issueCode;
    std::string message;
};

// The game server host the window shows when the configuration names none.
std::string DefaultLauncherServerHost();

LauncherWindowConfig MakeDefaultLauncherWindowConfig();

}  // namespace Gloamvale::Platform
