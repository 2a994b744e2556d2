#pragma once

#include <string_view>

#include "update/install_state.h"
#include "update/installed_build.h"

namespace Gloamvale::Update {

// The installed-build snapshot described by an install state; valid exactly
// when the state passes validation.
InstalledBuildSnapshot SnapshotFromInstallState(const LocalInstallState& state);

// The persistent install state's snapshot when it loads, matches `channel`
// and was written by a build of this configuration; else the running
// program's own compiled-in snapshot. Never fails.
InstalledBuildSnapshot ResolveTrustedBuildSnapshot(std::string_view channel);

// The same choice over a state the caller has read already.
InstalledBuildSnapshot ResolveTrustedBuildSnapshot(const LocalInstallStateResult& loaded, std::string_view channel);

}  // namespace Gloamvale::Update
