#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Gloamvale::Update {

// The trusted view of what is installed, as the update decision reads it.
struct InstalledBuildSnapshot {
    bool valid = false;
    std::string source;  // "compiled-build-identity" or "persistent-install-state"
    std::string channel;
    std::string platform;
    std::string configuration;
    std::int32_t installedLauncherBuild = 0;
    std::int32_t installedGameBuild = 0;
    std::int32_t supportedLauncherManifestVersion = 0;
};

// The platform word of the running program; it selects the packages built
// for this platform.
std::string_view CurrentPlatformName();

// The snapshot of the running program itself, from the compiled-in build
// identity. Valid exactly when the channel is non-empty and the build text
// parses.
InstalledBuildSnapshot CompiledBuildIdentity(std::string_view channel);

}  // namespace Gloamvale::Update
