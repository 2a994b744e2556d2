#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/install_state.h"

// The rollback root as the activation leaves it: snapshots, each with the
// install state that belongs to it in a ".install_state.json" sidecar. The
// recovery restores from them and the retention prunes them.
namespace Gloamvale::Trust {

struct RollbackSnapshotCandidate {
    std::filesystem::path snapshotPath;
    std::string name;                 // the snapshot's entry in the rollback folder
    Update::LocalInstallState state;  // from the snapshot's ".install_state.json" sidecar
    Update::InstalledFile record;     // that state's entry for the active package
    std::int64_t lastWriteTime = 0;
};

// Snapshots in the folder (not below it) with a loadable sidecar that records
// `relativePath`, newest first. Names ending in ".pending.vdp" are skipped.
std::vector<RollbackSnapshotCandidate> ScanRollbackSnapshots(const std::filesystem::path& rollbackRoot,
                                                             std::string_view relativePath);

// The same scan of the rollback folder held open at `folderFd`: the entries
// are listed, looked at and read below that descriptor (a snapshot's sidecar
// with LoadLocalInstallStateAt), and each `snapshotPath` is the entry's name
// there; the path form names them below `rollbackRoot`.
std::vector<RollbackSnapshotCandidate> ScanRollbackSnapshotsAt(int folderFd, std::string_view relativePath);

// The first entry whose path equals the text exactly.
std::optional<Update::InstalledFile> FindInstalledFile(const Update::LocalInstallState& state,
                                                       std::string_view relativePath);

}  // namespace Gloamvale::Trust
