/*
 * Picks the installed-build snapshot that update decisions trust: the persistent install state
 * when it loads and matches the requested channel and this build's configuration, otherwise the
 * program's compiled-in identity.
 */
#include "update/trusted_build.h"

#include "core/build_identity.h"
#include "update/product_paths.h"

namespace Gloamvale::Update {

InstalledBuildSnapshot SnapshotFromInstallState(const LocalInstallState& state) {
    InstalledBuildSnapshot snapshot;
    // The snapshot is built even when validation reports problems; it is then just not valid, and
    // DecideUpdate's trust gate refuses it.
    snapshot.valid = ValidateLocalInstallState(state).empty();
    snapshot.source = "persistent-install-state";
    snapshot.channel = state.channel;
    snapshot.platform = state.platform;
    snapshot.configuration = state.configuration;
    snapshot.installedLauncherBuild = state.installedLauncherBuild;
    snapshot.installedGameBuild = state.installedGameBuild;
    snapshot.supportedLauncherManifestVersion = state.supportedLauncherManifestVersion;
    return snapshot;
}

InstalledBuildSnapshot ResolveTrustedBuildSnapshot(std::string_view channel) {
    return ResolveTrustedBuildSnapshot(LoadLocalInstallState(GetLocalProductPaths().stateFile), channel);
}

InstalledBuildSnapshot ResolveTrustedBuildSnapshot(const LocalInstallStateResult& loaded, std::string_view channel) {
    // A failed load, another channel, or a configuration other than Core::kBuildIdentity.config
    // falls back to the compiled identity. A state that loads but fails validation is still
    // chosen.
    if (loaded.ok && loaded.state.channel == channel && loaded.state.configuration == Core::kBuildIdentity.config) {
        return SnapshotFromInstallState(loaded.state);
    }
    return CompiledBuildIdentity(channel);
}

}  // namespace Gloamvale::Update
