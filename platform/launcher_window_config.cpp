/*
 * Builds the launcher window's default settings: fixed title, logo, version tag and tagline, the
 * game server host taken from the build settings, the default font path, and three news entries.
 */
#include "platform/launcher_window_config.h"

#include "core/build_settings.h"
#include "platform/text_renderer.h"

namespace Gloamvale::Platform {

// Copies the build-time host into a std::string the config owns.
std::string DefaultLauncherServerHost() { return std::string(BuildSettings::kGameServerHost); }

LauncherWindowConfig MakeDefaultLauncherWindowConfig() {
    // Fields not set below, such as width, height, headless and frameLimit, keep the defaults of
    // LauncherWindowConfig.
    LauncherWindowConfig config;
    config.windowTitle = "Gloamvale";
    config.logoText = "GLOAMVALE";
    config.versionTag = "vNext";
    config.tagline = "Mine the deep. Outfit your ship. Hold your claim.";
    config.serverHost = DefaultLauncherServerHost();
    config.fontPath = std::string(kDefaultFontPath);
    config.news = {
        {"Phase 0.11 - first ship flight", "Fly the starter scout in a live sector."},
        {"Beta signups open", "Welcome to the test program."},
        {"Server status", "Dev shard online."},
    };
    return config;
}

}  // namespace Gloamvale::Platform
