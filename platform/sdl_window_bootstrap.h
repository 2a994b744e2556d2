#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Gloamvale::Platform {

struct SdlWindowRequest {
    std::string title;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool visible = false;
    std::uint32_t delayMs = 0;
};

struct SdlWindowResult {
    bool success = false;
    bool sdlInitialized = false;
    bool windowCreated = false;
    std::int32_t requestedWidth = 0;
    std::int32_t requestedHeight = 0;
    std::int32_t actualWidth = 0;
    std::int32_t actualHeight = 0;
    std::string title;
    std::string backendName;
    std::string validationToken;
    std::string issueCode;
    std::string message;
};

struct LauncherWindowShellResult {
    bool windowOpened = false;
    bool visible = false;
    bool windowCreated = false;
    bool closedCleanly = false;
    std::string validationToken;
    std::string message;
};

inline constexpr std::uint32_t kSdlWindowMaxDelayMs = 5000;

SdlWindowRequest MakeDefaultSdlWindowRequest();
// Width 1 to 7680 and height 1 to 4320, both inclusive.
bool IsValidSdlWindowSize(std::int32_t width, std::int32_t height);
// Opens a window, keeps it for a short, capped time and closes everything.
SdlWindowResult BootstrapSdlWindow(const SdlWindowRequest& request);
// Opens the launcher window shell at full size under `title` (the launcher
// passes its self-update line).
LauncherWindowShellResult OpenLauncherWindowShell(const std::string& title, bool visible);
std::string FormatSdlWindowReportJson(const SdlWindowResult& result);
std::string EscapeReportJsonText(std::string_view text);
std::string_view SdlWindowBootstrapDescription();

}  // namespace Gloamvale::Platform
