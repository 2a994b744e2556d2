#include "apps/launcher/launcher_gui_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "apps/launcher/services/account_answers.h"
#include "apps/launcher/services/service_probes.h"
#include "core/build_identity.h"
#include "core/logging.h"
#include "core/os/executable_path.h"
#include "core/os/folder_chain.h"
#include "core/os/owner_private_file.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/secret_wipe.h"
#include "handoff/game_launch_settings.h"
#include "handoff/play.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher {
namespace {

using Platform::LauncherLoginOutcome;

// The services and session the callbacks share; each slot holds a reference,
// so they live until the last copy of the configuration is gone.
struct SessionHolders {
    std::string sessionId;
    std::string accessToken;
    ~SessionHolders() {
        Core::WipeSecret(sessionId);
        Core::WipeSecret(accessToken);
    }
};

// Wipes the request's password and token copies once it has been sent.
LauncherLoginOutcome Submit(LauncherAuthUiRequest& request, const LauncherAuthUiEndpointPolicy& policy) {
    // A window callback must never throw: an account request that fails in an
    // unexpected way is reported as a failed outcome.
    try {
        LauncherAuthUiResult result = SubmitLauncherAuthRequest(request, policy);
        WipeLauncherAuthSecrets(request);
        WipeLauncherAuthSecrets(result);
        return MakeLauncherLoginOutcome(result);
    } catch (const std::exception&) {
        Core::LogError(Core::LogCategory::Launcher, "Account request failed unexpectedly.");
        return LauncherLoginOutcome{false, "The account request could not be completed."};
    }
}

std::string ServiceStatusText(const ServiceStatus& status) {
    return std::string("Account: ") + (status.accountOnline ? "online" : "offline") +
           "    Game server: " + (status.gameServerOnline ? "online" : "offline");
}

}  // namespace

bool HasDevMarkerIn(const std::filesystem::path& folder) {
    std::error_code error;
    const auto entry = std::filesystem::symlink_status(folder / kDevMarkerName, error);
    return !error && std::filesystem::exists(entry);
}

bool HasDevMarker() {
    const std::filesystem::path executable = Core::Os::CurrentExecutablePath();
    if (executable.empty()) {
        return false;
    }
    return HasDevMarkerIn(executable.parent_path());
}

void ApplyUiFrame(Platform::LauncherUiState& state, const ServiceStatus& status, bool driverStarted,
                  const GameUpdateSnapshot& snapshot, bool accessTokenHeld) {
    if (status.hasResult) {
        state.accountOnline = status.accountOnline;
        state.gameServerOnline = status.gameServerOnline;
        state.serviceStatus = ServiceStatusText(status);
    } else {
        state.serviceStatus = "Checking services...";
    }
    if (!driverStarted) {
        return;
    }
    state.downloadStatus = snapshot.status;
    if (!snapshot.finished && snapshot.phase != GameUpdatePhase::Downloading) {
        // Nothing is downloaded while the run checks or unpacks: no bytes
        // left and no rate to show, only what runs.
        state.downloadedBytes = 0;
        state.totalBytes = 0;
        state.bytesPerSecond = 0.0;
    } else {
        state.downloadedBytes = snapshot.bytesReceived;
        if (snapshot.bytesTotal != 0) {
            state.totalBytes = snapshot.bytesTotal;
        }
        state.bytesPerSecond = snapshot.bytesPerSecond;
    }
    state.downloading = !snapshot.finished;
    state.readyToLaunch = snapshot.playReady && accessTokenHeld;
    state.updateFailure = snapshot.phase == GameUpdatePhase::Failed ? snapshot.error : std::string();
    if (snapshot.finished && snapshot.playReady && !accessTokenHeld) {
        state.downloadStatus = "Sign in required";
        state.updateFailure.clear();
    }
}

void RunUiFrame(Platform::LauncherUiState& state, const ServiceStatus& status, bool signInHeld,
                bool accessTokenHeld, UiFrameUpdate& update) {
    if (signInHeld && !update.isStarted() && !update.startFailed) {
        try {
            update.start();
        } catch (const std::system_error&) {
            update.startFailed = true;
            Core::LogError(Core::LogCategory::Launcher, "Game update could not start.");
        }
    }
    // A run that never started has no snapshot to show: its failure stays.
    const bool started = update.isStarted() && !update.startFailed;
    ApplyUiFrame(state, status, started, started ? update.snapshot() : GameUpdateSnapshot{}, accessTokenHeld);
    if (update.startFailed) {
        state.downloadStatus = "Update failed";
        state.downloading = false;
        state.readyToLaunch = false;
    }
}

std::string ReadRememberedEmail(const std::filesystem::path& path) {
    Core::Os::FileRead read = Core::Os::ReadFileAt(AT_FDCWD, path.native(), kMaxRememberedEmailBytes);
    if (read.outcome != Core::Os::FileReadOutcome::Read) {
        return {};
    }
    read.bytes.erase(std::min(read.bytes.find('\n'), read.bytes.size()));
    return read.bytes;
}

void RememberEmailAt(const std::filesystem::path& path, const std::string& email, bool remember) {
    // Per-user data: its folder follows the owner rule, so root run with a
    // player's HOME neither leaves its own folder there nor removes the
    // player's file.
    const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    if (!remember || email.empty()) {
        std::error_code error;
        const Core::Os::UniqueFd held = Core::Os::OpenFolderChain(
            folder, {}, {.checkBase = true, .callersOwn = true, .createMissing = false}, error);
        if (held) {
            Core::Os::RemoveFileAt(held.get(), path.filename().string(), error);  // a missing file is no error
        }
        return;
    }
    // The address is personal data: owner-only, replaced whole.
    (void)Core::Os::WriteOwnerPrivateFileBelow(folder.parent_path(), folder.filename(), path.filename().string(),
                                               email);
}

void OnRememberEmail(const std::string& email, bool remember) {
    RememberEmailAt(Update::RememberEmailPath(), email, remember);
}

namespace {

using AuthPolicy = std::shared_ptr<const LauncherAuthUiEndpointPolicy>;

// The window's texts; a dev install (its marker beside the program) says so
// in them and keeps its files under its own product name, which everything
// read after this step goes by.
void ApplyBranding(Platform::LauncherWindowConfig& config) {
    if (HasDevMarker()) {
        config.windowTitle = "Gloamvale Dev";
        config.logoText = "GLOAMVALE DEV";
        config.versionTag = "vNext - dev";
        ::setenv("GLOAMVALE_PRODUCT_NAME", "GloamvaleDev", 1);
    }
    const Core::BuildIdentity& identity = Core::kBuildIdentity;
    config.versionLine = "Launcher " + std::string(identity.version) + "  -  build " + std::string(identity.build) +
                         "  -  Phase " + std::string(identity.phase);
    config.news = {
        {"Phase " + std::string(identity.phase) + " - first ship flight", "Fly the starter scout in a live sector."},
        {"Closed beta signups are open", "Welcome aboard, pilot."},
    };
    config.rememberedEmail = ReadRememberedEmail(Update::RememberEmailPath());
    config.onRememberEmail = &OnRememberEmail;
}

// The service status probe, started on its own thread.
std::shared_ptr<ServiceStatusProbe> StartServiceProbe(std::shared_ptr<const std::string> host) {
    auto probe = std::make_shared<ServiceStatusProbe>(
        [] { return ProbeAccountService(); }, [host] { return ProbeGameServer(*host); }, kStatusProbeIntervalMs);
    try {
        probe->Start();
    } catch (const std::system_error&) {
        // Without a probe thread the window shows "Checking services..." for good.
        Core::LogError(Core::LogCategory::Launcher, "Service status probe could not start.");
    }
    return probe;
}

// A sign-in keeps the session it opens; the request's secrets are wiped once
// it has been sent.
LauncherLoginOutcome SignIn(SessionHolders& session, const LauncherAuthUiEndpointPolicy& policy,
                            const std::string& email, const std::string& password, bool remember) {
    LauncherAuthUiRequest request;
    request.kind = LauncherAuthRequestKind::Login;
    request.email = email;
    request.password = password;
    request.rememberEmail = remember;
    LauncherLoginOutcome outcome;
    try {
        LauncherAuthUiResult result = SubmitLauncherAuthRequest(request, policy);
        WipeLauncherAuthSecrets(request);
        if (result.success) {
            session.sessionId = result.sessionId;
            session.accessToken = result.accessToken;
        }
        outcome = MakeLauncherLoginOutcome(result);
        WipeLauncherAuthSecrets(result);
    } catch (const std::exception&) {
        Core::LogError(Core::LogCategory::Launcher, "Sign-in request failed unexpectedly.");
        outcome = LauncherLoginOutcome{false, "The account request could not be completed."};
    }
    return outcome;
}

// The account forms' slots: each sends one account request.
void ConnectAccountSlots(Platform::LauncherWindowConfig& config, const std::shared_ptr<SessionHolders>& session,
                         const AuthPolicy& policy) {
    config.onLogin = [session, policy](const std::string& email, const std::string& password, bool remember) {
        return SignIn(*session, *policy, email, password, remember);
    };
    config.onCreateAccount = [policy](const std::string& email, const std::string& displayName,
                                      const std::string& password, const std::string& confirmation) {
        LauncherAuthUiRequest request;
        request.kind = LauncherAuthRequestKind::Register;
        request.email = email;
        request.displayName = displayName;
        request.password = password;
        request.confirmPassword = confirmation;
        return Submit(request, *policy);
    };
    config.onResendVerification = [policy](const std::string& email) {
        LauncherAuthUiRequest request;
        request.kind = LauncherAuthRequestKind::RequestVerification;
        request.email = email;
        return Submit(request, *policy);
    };
    config.onVerifyEmail = [policy](const std::string& token) {
        LauncherAuthUiRequest request;
        request.kind = LauncherAuthRequestKind::VerifyEmail;
        request.token = token;
        return Submit(request, *policy);
    };
    config.onRequestPasswordReset = [policy](const std::string& email) {
        LauncherAuthUiRequest request;
        request.kind = LauncherAuthRequestKind::RequestPasswordReset;
        request.email = email;
        return Submit(request, *policy);
    };
    config.onCompletePasswordReset = [policy](const std::string& token, const std::string& password,
                                              const std::string& confirmation) {
        LauncherAuthUiRequest request;
        request.kind = LauncherAuthRequestKind::ResetPassword;
        request.token = token;
        request.password = password;
        request.confirmPassword = confirmation;
        return Submit(request, *policy);
    };
}

// PLAY from an install that went away, or from another account's, starts
// nothing and writes nothing (no session handoff, no token): it says why.
Platform::LauncherPlayOutcome RefusePlay(const std::string& why) {
    std::fputs(("Play: " + why + "\n").c_str(), stdout);
    std::fflush(stdout);
    Core::LogError(Core::LogCategory::Launcher, "Play started no game client: " + why);
    return Platform::LauncherPlayOutcome{.started = false, .message = why};
}

// PLAY starts the client with the session's credentials.
void ConnectPlaySlot(Platform::LauncherWindowConfig& config, const std::shared_ptr<SessionHolders>& session,
                     const std::shared_ptr<InstallHold>& hold) {
    config.onPlay = [session, hold] {
        if (const std::string refused = hold ? hold->RefusalMessage() : std::string(); !refused.empty()) {
            return RefusePlay(refused);
        }
        try {
            const Handoff::PlayResult result = Handoff::OnPlay(session->sessionId, session->accessToken);
            return Platform::LauncherPlayOutcome{.started = result.clientStarted, .message = result.reason};
        } catch (const std::exception&) {
            Core::LogError(Core::LogCategory::Launcher, "Play failed unexpectedly.");
            return Platform::LauncherPlayOutcome{.started = false, .message = "The game could not be started."};
        }
    };
}

// The game update of a window on another account's install: none runs; once
// signed in, the window shows why in the hold's one line, with PLAY off.
std::shared_ptr<UiFrameUpdate> RefusedUpdate(const std::string& why) {
    GameUpdateSnapshot refused;
    refused.phase = GameUpdatePhase::Failed;
    refused.status = std::string(GameUpdatePhaseStatus(GameUpdatePhase::Failed));
    refused.error = why;
    refused.finished = true;
    return std::make_shared<UiFrameUpdate>(UiFrameUpdate{[] {}, [] { return true; }, [refused] { return refused; }});
}

// The window's game update: the driver, which the first sign-in starts. A
// window that holds its install lends the hold, and the root it judged at its
// start, to the update's run, and the run tells the hold how it stands.
std::shared_ptr<UiFrameUpdate> DriverUpdate(const std::shared_ptr<InstallHold>& hold) {
    InstallLockTaker takeInstallLock;
    InstallRootOpener openInstallRoot;
    RunProgressReport report;
    if (hold) {
        takeInstallLock = [hold](int rootFd, const std::filesystem::path& installRoot, std::chrono::milliseconds wait) {
            return hold->TakeRunTurn(rootFd, installRoot, wait);
        };
        openInstallRoot = [hold](const std::filesystem::path& installRoot) { return hold->RootFor(installRoot); };
        report = [hold](const GameUpdateSnapshot& snapshot) { hold->RunProgress(!snapshot.finished, BytesLeft(snapshot)); };
    }
    auto driver = std::make_shared<GameUpdateDriver>(std::move(takeInstallLock), std::move(openInstallRoot),
                                                     std::move(report));
    return std::make_shared<UiFrameUpdate>(UiFrameUpdate{[driver] { driver->Start(); },
                                                         [driver] { return driver->IsStarted(); },
                                                         [driver] { return driver->GetSnapshot(); }});
}

// Every frame shows the probe's status and the game update, and keeps the
// window's hold shared whenever no run is under way; the first says the
// window is open.
void ConnectFrameSlot(Platform::LauncherWindowConfig& config, const std::shared_ptr<SessionHolders>& session,
                      const std::shared_ptr<ServiceStatusProbe>& probe, const std::shared_ptr<InstallHold>& hold) {
    config.simulateDownload = false;
    const std::shared_ptr<UiFrameUpdate> update =
        hold && !hold->ForeignMessage().empty() ? RefusedUpdate(hold->ForeignMessage()) : DriverUpdate(hold);
    config.onFrame = [session, update, probe, hold](Platform::LauncherUiState& state, double) {
        if (hold) {
            hold->WindowOpened();
        }
        RunUiFrame(state, probe->GetStatus(), !session->accessToken.empty() || !session->sessionId.empty(),
                   !session->accessToken.empty(), *update);
        if (hold && !(update->isStarted() && !update->startFailed && !update->snapshot().finished)) {
            hold->Keep();
        }
    };
}

}  // namespace

// The window's configuration: its texts, then the services and session its
// slots share, each slot holding what it uses.
Platform::LauncherWindowConfig CreateLauncherGuiConfig(std::shared_ptr<InstallHold> hold) {
    Platform::LauncherWindowConfig config = Platform::MakeDefaultLauncherWindowConfig();
    ApplyBranding(config);
    if (hold) {
        // The remembered e-mail lies in the per-user product folder, which is
        // the install folder of a default install.
        config.onRememberEmail = [hold](const std::string& email, bool remember) {
            if (hold->RefusalMessage().empty()) {
                OnRememberEmail(email, remember);
            }
        };
    }
    auto session = std::make_shared<SessionHolders>();
    auto host = std::make_shared<const std::string>(Handoff::ResolveGameServerHost());
    config.serverHost = *host;
    const std::shared_ptr<ServiceStatusProbe> probe = StartServiceProbe(host);
    const AuthPolicy policy =
        std::make_shared<const LauncherAuthUiEndpointPolicy>(MakeAuthEndpointPolicyFromEnvironment());
    ConnectAccountSlots(config, session, policy);
    ConnectPlaySlot(config, session, hold);
    ConnectFrameSlot(config, session, probe, hold);
    return config;
}

}  // namespace Gloamvale::Launcher
