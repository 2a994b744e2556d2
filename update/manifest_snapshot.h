#pragma once

#include <filesystem>
#include <string_view>

#include "update/install_state.h"

namespace Gloamvale::Update {

// Stores a validated manifest byte for byte as
// "manifest_v<version>_build<build>_<UTC stamp>[_<n>].json" in `snapshotsDir`,
// so that its digest stays that of the signed manifest. Each snapshot gets a
// new name; none is ever replaced or deleted here. On success the result's
// state carries only installedManifestVersion and manifestSnapshotPath, for the
// caller to copy into the install state it records.
LocalInstallStateResult RecordManifestSnapshot(std::string_view manifestText,
                                               const std::filesystem::path& snapshotsDir);

// The same in the snapshot folder the caller holds open as `snapshotsFd`,
// which `snapshotsDir` names: the name is chosen and the file written below
// that descriptor (owner-readable and others-readable, 0644), and the path
// recorded is `snapshotsDir` joined with the name.
LocalInstallStateResult RecordManifestSnapshotAt(int snapshotsFd, const std::filesystem::path& snapshotsDir,
                                                 std::string_view manifestText);

}  // namespace Gloamvale::Update
