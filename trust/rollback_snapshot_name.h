#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

// Names of rollback snapshots: "<stem>.build<G>.<stamp>.vdp", and, when that
// is taken, "<stem>.build<G>.<stamp>.<k>.vdp" with k = 1, 2, ... and a fresh
// stamp for each try. A name is claimed by creating it exclusively, so a
// snapshot that exists is never overwritten, even by a second writer racing
// for the same second.
namespace Gloamvale::Trust {

struct RollbackSnapshotName {
    std::filesystem::path snapshotPath;
    // "<snapshot stem>.pending.vdp" in the same folder: the copy being prepared.
    std::filesystem::path stagingPath;
    // The snapshot path followed by ".install_state.json".
    std::filesystem::path sidecarPath;
    // True when an empty placeholder now holds the name for this caller, who
    // replaces it with the finished snapshot or removes it.
    bool claimed = false;
};

// Chooses in the rollback folder held open at `folderFd`: the names are
// claimed below that descriptor, and the paths are built on `namedAs`.
// `stamp` gives a fresh UTC stamp per try. The search ends at the first name
// that could be created; when a creation fails for any reason other than the
// name being taken, that candidate is used unclaimed.
RollbackSnapshotName ChooseRollbackSnapshotNameAt(int folderFd, const std::filesystem::path& namedAs,
                                                  std::string_view stem, int gameBuild,
                                                  const std::function<std::string()>& stamp);

// Moves the finished staging file onto the snapshot name, within the
// rollback folder held open at `folderFd` (by the entry names of `name`):
// over this caller's own placeholder when the name was claimed, else only
// when the name is still free. Empty error on success.
std::error_code FinalizeRollbackSnapshotAt(int folderFd, const RollbackSnapshotName& name);

}  // namespace Gloamvale::Trust
