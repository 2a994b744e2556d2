/*
 * Builds the installed-build snapshot from the compiled-in build identity, tagged with the given
 * channel and the platform word chosen at compile time.
 */
#include "update/installed_build.h"

#include "core/build_identity.h"
#include "update/number_parsing.h"

namespace Gloamvale::Update {
namespace {
// Returned on every target other than 64-bit x86 Linux; CompiledBuildIdentity compares against it
// to decide whether the snapshot can be valid.
constexpr std::string_view kUnsupportedPlatform = "unsupported-platform";
}  // namespace

std::string_view CurrentPlatformName() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#else
    return kUnsupportedPlatform;
#endif
}

InstalledBuildSnapshot CompiledBuildIdentity(std::string_view channel) {
    InstalledBuildSnapshot snapshot;
    snapshot.source = "compiled-build-identity";
    snapshot.channel = std::string(channel);
    snapshot.platform = std::string(CurrentPlatformName());
    snapshot.configuration = std::string(Core::kBuildIdentity.config);
    snapshot.supportedLauncherManifestVersion = 1;
    std::int32_t build = 0;
    // An empty channel or an unsupported platform skips parsing, so both build numbers stay 0 and
    // valid stays false.
    const bool usable = !channel.empty() && snapshot.platform != kUnsupportedPlatform;
    const bool parsed = usable && ParseNonNegativeInt32(Core::kBuildIdentity.build, build);
    snapshot.installedLauncherBuild = parsed ? build : 0;
    snapshot.installedGameBuild = parsed ? build : 0;
    snapshot.valid = parsed;
    return snapshot;
}

}  // namespace Gloamvale::Update
