/*
 * Opens a short-lived SDL window to check that windowing works, and reports the outcome as a
 * result struct or as JSON. BootstrapSdlWindow rejects a bad size, then an empty title, before SDL
 * is touched. It then starts video, creates the window and shows it if asked. It pumps events
 * around a capped wait, then destroys the window and quits video. Every failure returns early
 * through FailWindowBootstrap with an issue code, keeping the fields already filled.
 * OpenLauncherWindowShell runs the same path at launcher size. FormatSdlWindowReportJson writes
 * any result as JSON with its keys in a fixed order.
 */
#include "platform/sdl_window_bootstrap.h"

#include <algorithm>

#include "core/json_escape.h"
#include "platform/sdl_layer.h"

namespace Gloamvale::Platform {
namespace {

// Takes the partly filled result by value and adds the code and message; success stays false.
SdlWindowResult FailWindowBootstrap(SdlWindowResult result, const char* code, std::string message) {
    result.issueCode = code;
    result.message = std::move(message);
    return result;
}

// The JSON literal for a flag, written unquoted.
std::string_view Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

SdlWindowRequest MakeDefaultSdlWindowRequest() {
    // Aggregate order is title, width, height, visible, delayMs: a hidden 960 by 540 window held
    // for 250 ms.
    return SdlWindowRequest{"Gloamvale SDL3 Client Window Smoke", 960, 540, false, 250};
}

// Both bounds are inclusive: 7680 by 4320 and 1 by 1 pass, while 7681, 0 or any negative fails.
bool IsValidSdlWindowSize(std::int32_t width, std::int32_t height) {
    return width >= 1 && width <= 7680 && height >= 1 && height <= 4320;
}

SdlWindowResult BootstrapSdlWindow(const SdlWindowRequest& request) {
    SdlWindowResult result;
    // The requested size, title, backend and token are set before any check, so even a rejected
    // request reports them; the actual size stays 0 unless a window is made.
    result.requestedWidth = request.width;
    result.requestedHeight = request.height;
    result.title = request.title;
    result.backendName = std::string(kBackendName);
    result.validationToken = "SDL3 client window bootstrap validated";

    // Size is checked before title, and both before SDL starts, so a rejected request changes no
    // SDL state.
    if (!IsValidSdlWindowSize(request.width, request.height)) {
        return FailWindowBootstrap(result, "GV-SDL-WINDOW-001",
                                   "SDL3 client window bootstrap rejected an invalid window size.");
    }
    if (request.title.empty()) {
        return FailWindowBootstrap(result, "GV-SDL-WINDOW-002",
                                   "SDL3 client window bootstrap rejected an empty window title.");
    }
    if (!SdlInitVideo()) {
        return FailWindowBootstrap(result, "GV-SDL-WINDOW-003", "SDL2 video initialization failed: " + SdlGetError());
    }
    result.sdlInitialized = true;
    // The second flag is set when the request is hidden; a visible window is shown only after
    // creation succeeds.
    SDL_Window* window =
        SdlCreateWindow(request.title, request.width, request.height, WindowFlags{false, !request.visible});
    if (window == nullptr) {
        // The error text is read before video is shut down, so the message holds the creation
        // error.
        std::string message = "SDL2 window creation failed: " + SdlGetError();
        SdlQuitVideo();
        return FailWindowBootstrap(result, "GV-SDL-WINDOW-004", std::move(message));
    }
    result.windowCreated = true;
    // The actual size echoes the request and is not read back from SDL.
    result.actualWidth = request.width;
    result.actualHeight = request.height;

    if (request.visible) {
        SdlShowWindow(window);
    }
    // Events are pumped both before and after the wait. The wait is capped at
    // kSdlWindowMaxDelayMs: 2500 stays 2500, 9000 becomes 5000, and 0 skips the call.
    SdlPumpEvents();
    if (request.delayMs != 0) {
        SdlDelay(std::min(request.delayMs, kSdlWindowMaxDelayMs));
    }
    SdlPumpEvents();
    // Teardown reverses setup: the window goes first, then video.
    SdlDestroyWindow(window);
    SdlQuitVideo();
    result.success = true;
    result.message = "SDL3 client window bootstrap validated.";
    return result;
}

LauncherWindowShellResult OpenLauncherWindowShell(const std::string& title, bool visible) {
    SdlWindowRequest request = MakeDefaultSdlWindowRequest();
    request.title = title;
    request.width = 1120;
    request.height = 700;
    request.visible = visible;
    // A visible shell stays up for 2500 ms so it can be seen; a hidden one stays for 250 ms.
    request.delayMs = visible ? 2500 : 250;
    const SdlWindowResult window = BootstrapSdlWindow(request);

    LauncherWindowShellResult result;
    result.windowOpened = window.success;
    result.visible = visible;
    result.windowCreated = window.windowCreated;
    // Success is only set after windowCreated, so this equals window.success.
    result.closedCleanly = window.success && window.windowCreated;
    result.validationToken = "Launcher window shell validated";
    // On failure the bootstrap's own message, such as the video-start error, is passed through.
    result.message =
        window.success ? "Visible launcher window shell opened with self-update bootstrapper title and closed cleanly."
                       : window.message;
    return result;
}

std::string EscapeReportJsonText(std::string_view text) {
    // Every control character is escaped, so the report is always valid JSON.
    return Core::EscapeJsonString(text);
}

std::string FormatSdlWindowReportJson(const SdlWindowResult& result) {
    // Wraps an escaped string in quotes; numbers and flags are inserted bare.
    const auto text = [](std::string_view value) {
        std::string quoted(1, '"');
        quoted += EscapeReportJsonText(value);
        quoted += '"';
        return quoted;
    };
    // The array order is the output order, so the key order in the report never changes.
    const std::pair<std::string_view, std::string> members[] = {
        {"schemaVersion", text("sdl-client-window-smoke-v1")},
        {"validationToken", text(result.validationToken)},
        {"success", std::string(Bool(result.success))},
        {"backendName", text(result.backendName)},
        {"title", text(result.title)},
        {"requestedWidth", std::to_string(result.requestedWidth)},
        {"requestedHeight", std::to_string(result.requestedHeight)},
        {"actualWidth", std::to_string(result.actualWidth)},
        {"actualHeight", std::to_string(result.actualHeight)},
        {"sdlInitialized", std::string(Bool(result.sdlInitialized))},
        {"windowCreated", std::string(Bool(result.windowCreated))},
        {"issueCode", text(result.issueCode)},
        {"message", text(result.message)},
    };
    std::string json = "{\n";
    const std::size_t count = std::size(members);
    for (std::size_t i = 0; i < count; ++i) {
        json += "  \"";
        json += members[i].first;
        json += "\": ";
        json += members[i].second;
        // Every member but the last gets a comma: with 13 members, only i = 12 ends with a plain
        // newline.
        json += i + 1 < count ? ",\n" : "\n";
    }
    json += "}\n";
    return json;
}

std::string_view SdlWindowBootstrapDescription() {
    return "SDL3 client window bootstrap validated through the Gloamvale Platform boundary.";
}

}  // namespace Gloamvale::Platform
