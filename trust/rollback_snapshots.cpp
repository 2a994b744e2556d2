/*
 * Finds the rollback snapshots that can restore one installed package. Each entry of the rollback
 * folder is filtered by name, checked as a regular file, and accepted only when its
 * ".install_state.json" sidecar loads and lists the package's relative path. The descriptor form
 * does the listing, stat and sidecar read below an open folder. The path form opens that folder
 * first and then rewrites each candidate's path below the root. Results come newest write time
 * first.
 */
#include "trust/rollback_snapshots.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/os/folder_tree.h"
#include "core/os/held_entries.h"
#include "core/os/root_folder.h"

namespace Gloamvale::Trust {

namespace fs = std::filesystem;

std::optional<Update::InstalledFile> FindInstalledFile(const Update::LocalInstallState& state,
                                                       std::string_view relativePath) {
    // Linear search: when the state lists a path twice, the earliest entry wins, and the match is
    // returned by value.
    const auto found = std::find_if(state.files.begin(), state.files.end(), [&](const Update::InstalledFile& file) {
        return file.relativePath == relativePath;
    });
    if (found == state.files.end()) {
        return std::nullopt;
    }
    return *found;
}

namespace {

// The entry `name` of the held rollback folder as a candidate for
// `relativePath`: a regular file (a link is followed, as the recovery reads
// through it) named "*.vdp" but not "*.pending.vdp", with a loadable sidecar
// that records the package, and a readable write time.
std::optional<RollbackSnapshotCandidate> CandidateAt(int folderFd, const std::string& name,
                                                     std::string_view relativePath) {
    // The name first: most entries (sidecars) are refused without a stat.
    const fs::path entry(name);
    // "a.build7.S.vdp" has extension ".vdp" and stem extension ".S", so it passes;
    // "a.build7.S.pending.vdp" has stem extension ".pending" and
    // "a.build7.S.vdp.install_state.json" has extension ".json", so both stop here.
    if (entry.extension() != ".vdp" || entry.stem().extension() == ".pending") {
        return std::nullopt;
    }
    struct stat info {};
    std::error_code error;
    if (!Core::Os::StatEntryAt(folderFd, name, true, info, error) || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const Update::LocalInstallStateResult sidecar =
        Update::LoadLocalInstallStateAt(folderFd, name + ".install_state.json");
    if (!sidecar.ok) {
        return std::nullopt;
    }
    const std::optional<Update::InstalledFile> record = FindInstalledFile(sidecar.state, relativePath);
    if (!record) {
        return std::nullopt;
    }
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005, so two writes within the same
    // second still order correctly.
    const std::int64_t written = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // The path is only the entry name here; ScanRollbackSnapshots replaces it with one below the
    // root.
    return RollbackSnapshotCandidate{fs::path(name), name, sidecar.state, *record, written};
}

}  // namespace

std::vector<RollbackSnapshotCandidate> ScanRollbackSnapshotsAt(int folderFd, std::string_view relativePath) {
    std::vector<RollbackSnapshotCandidate> candidates;
    try {
        std::error_code error;
        for (const std::string& name : Core::Os::ListFolder(folderFd, error)) {
            if (std::optional<RollbackSnapshotCandidate> candidate = CandidateAt(folderFd, name, relativePath)) {
                candidates.push_back(std::move(*candidate));
            }
        }
        // std::sort is not stable, so snapshots with equal write times come out in no fixed order.
        std::sort(candidates.begin(), candidates.end(),
                  [](const RollbackSnapshotCandidate& a, const RollbackSnapshotCandidate& b) {
                      return a.lastWriteTime > b.lastWriteTime;
                  });
    } catch (const std::exception&) {
        // Any exception drops every candidate, so callers never see a partial list.
        candidates.clear();
    }
    return candidates;
}

std::vector<RollbackSnapshotCandidate> ScanRollbackSnapshots(const fs::path& rollbackRoot,
                                                             std::string_view relativePath) {
    std::error_code error;
    // A root that cannot be opened yields an empty list, the same as a root with no usable
    // snapshots.
    const Core::Os::UniqueFd folder = Core::Os::OpenFolder(rollbackRoot, Core::Os::FolderRule::AsNamed, error);
    if (!folder) {
        return {};
    }
    std::vector<RollbackSnapshotCandidate> candidates = ScanRollbackSnapshotsAt(folder.get(), relativePath);
    for (RollbackSnapshotCandidate& candidate : candidates) {
        candidate.snapshotPath = rollbackRoot / candidate.name;
    }
    return candidates;
}

}  // namespace Gloamvale::Trust
