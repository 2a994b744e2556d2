#include "apps/launcher/launcher_gui_commands.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "apps/launcher/launcher_descriptors.h"
#include "apps/launcher/launcher_gui_config.h"
#include "apps/launcher/services/account_answers.h"
#include "apps/launcher/services/account_requests.h"
#include "core/logging.h"
#include "core/os/executable_path.h"
#include "handoff/launcher_update_check.h"
#include "handoff/self_update_recovery.h"
#include "platform/launcher_window.h"
#include "update/install_state.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFixtureEmail = "pilot.smoke@gloamvale.invalid";
constexpr std::string_view kFixturePassword = "Silver Meadows Kettle 73";

// The compact 273-byte sign-in answer the account UI check interprets.
constexpr std::string_view kFixtureAnswer =
    R"({"authenticated":true,"sessionIssued":true,"sessionId":"00000000-0000-4000-8000-000000000034",)"
    R"("accessToken":"emberly-oakwood","refreshToken":"lumenous-kestrel","audience":"gloamvale-game-server",)"
    R"("channel":"dev","protocolVersion":"1","status":"authenticated-session-issued"})";

LauncherAuthUiRequest FixtureRegisterRequest() {
    LauncherAuthUiRequest request;
    request.kind = LauncherAuthRequestKind::Register;
    request.email = std::string(kFixtureEmail);
    request.displayName = "Pilot Smoke";
    request.password = std::string(kFixturePassword);
    request.confirmPassword = std::string(kFixturePassword);
    return request;
}

// Ends the process at once, without exit-time clean-up: the window's hold
// on its install goes with the process and no sooner, so that an updater it
// handed a new launcher to waits for exactly this moment.
[[noreturn]] void EndWindowStart(int code) {
    std::cout.flush();
    std::fflush(stdout);
    Core::FlushLogs();
    ::_exit(code);
}

// The launcher's own update check, under the window's hold: it hands off only
// when the hold can be had whole. True when it handed a new launcher off.
bool HandedOffByUpdateCheck(const fs::path& launcher, InstallHold& hold) {
    const Handoff::LauncherUpdateCheckResult check =
        Handoff::RunLauncherUpdateCheck(launcher, hold.RootFor(launcher.parent_path()),
                                        Update::LoadLocalInstallState(Update::GetLocalProductPaths().stateFile),
                                        [&hold] { return hold.TakeWholeForHandOff(); });
    return check.status == Handoff::LauncherUpdateCheckStatus::HandedOff;
}

}  // namespace

bool IsCompleteHeadlessRun(const Platform::LauncherGuiResult& result, std::uint64_t frameLimit) {
    return result.success && result.headless && result.loopCompleted && result.frames == frameLimit;
}

int RunLauncherWindowStart(int, const char* const*) {
    // Detaching from the console is a no-op here: the result lines still go
    // to standard output.
    // An update that was cut off is finished or undone first; when that put
    // the previous launcher back, it opens the window instead of this one.
    if (Handoff::RecoverBeforeLauncherWindowStart()) {
        return 0;
    }
    // The launcher's folder is judged once, here, and held from this moment
    // to the end of the process: the update check (which may download a new
    // launcher for seconds), the window and its game update all work below
    // this descriptor, and repair and uninstall wait for them.
    const fs::path launcher = Core::Os::CurrentExecutablePath();
    const auto hold = std::make_shared<InstallHold>(launcher, Core::Os::OpenInstallRoot(launcher.parent_path()));
    if (const std::string& foreign = hold->ForeignMessage(); !foreign.empty()) {
        // Another account's install: nothing is fetched or handed off for it.
        std::cout << foreign << '\n';
        std::cout.flush();
    } else if (HandedOffByUpdateCheck(launcher, *hold)) {
        // No window: the updater waits for this process, which still holds
        // the install whole.
        EndWindowStart(0);
    }
    Platform::LauncherGuiResult result;
    {
        // Released before anything is printed: the probe stops and a started
        // game update runs to its end (one still waiting for the install
        // gives up). Until then the closed window's download says so to
        // whoever waits for this install.
        auto config = std::make_unique<Platform::LauncherWindowConfig>(CreateLauncherGuiConfig(hold));
        result = Platform::RunLauncherGui(*config);
        hold->WindowClosed();
        config.reset();
    }
    std::cout << result.message << '\n' << result.validationToken << '\n';
    EndWindowStart(result.success ? 0 : 1);
}

int RunLauncherGuiHeadless(int, const char* const*) {
    Platform::LauncherWindowConfig config = CreateLauncherGuiConfig();
    config.headless = true;
    config.devSignedIn = true;
    config.frameLimit = kHeadlessRunFrames;
    const Platform::LauncherGuiResult result = Platform::RunLauncherGui(config);
    std::cout << result.message << '\n' << "frames=" << result.frames << '\n' << result.validationToken << '\n';
    return IsCompleteHeadlessRun(result, config.frameLimit) ? 0 : 1;
}

int RunLauncherAuthUiSmoke() {
    const LauncherAuthUiEndpointPolicy policy = DefaultLauncherAuthUiEndpointPolicy();
    const LauncherAuthUiRequest request = FixtureRegisterRequest();
    const LauncherAuthUiResult validation = ValidateLauncherAuthRequest(request, policy);
    const std::string body = BuildLauncherAuthRequestJson(request, policy);
    const LauncherAuthUiResult parsed =
        ParseLauncherAuthResponse(LauncherAuthRequestKind::Login, 200, std::string(kFixtureAnswer));

    Platform::LauncherGuiResult window;
    {
        Platform::LauncherWindowConfig config = CreateLauncherGuiConfig();
        config.headless = true;
        config.frameLimit = kAuthUiSmokeFrames;
        config.simulateDownload = false;
        window = Platform::RunLauncherGui(config);
        std::cout << FormatLauncherAuthUi() << '\n'
                  << FormatLauncherAuthUiResult(parsed) << '\n'
                  << "register-json-bytes=" << body.size() << '\n'
                  << window.validationToken << '\n'
                  << window.message << '\n'
                  << "Launcher auth UI validated" << '\n';
        std::cout.flush();
    }
    const bool ok = validation.success && parsed.success && parsed.tokenReceivedDiscarded && !parsed.tokenPersisted &&
                    window.success && window.headless && window.loopCompleted;
    return ok ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
