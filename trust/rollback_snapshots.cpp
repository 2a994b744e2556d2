#include "trust/rollback_snapshots.h"

#include <algorithm>

#include "trust/activation_paths.h"

namespace Gloamvale::Trust {

namespace fs = std::filesystem;

std::optional<Update::InstalledFile> FindInstalledFile(const Update::LocalInstallState& state,
                                                       std::string_view relativePath) {
    const auto found = std::find_if(state.files.begin(), state.files.end(), [&](const Update::InstalledFile& file) {
        return file.relativePath == relativePath;
    });
    if (found == state.files.end()) {
        return std::nullopt;
    }
    return *found;
}

std::vector<RollbackSnapshotCandidate> ScanRollbackSnapshots(const fs::path& rollbackRoot,
                                                             std::string_view relativePath) {
    std::vector<RollbackSnapshotCandidate> candidates;
    try {
        std::error_code error;
        if (!fs::is_directory(rollbackRoot, error) || error) {
            return candidates;
        }
        fs::directory_iterator it(rollbackRoot, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::path& entry = it->path();
            std::error_code entryError;
            if (!it->is_regular_file(entryError) || entryError) {
                continue;
            }
            if (entry.extension() != ".vdp" || entry.stem().extension() == ".pending") {
                continue;
            }
            const Update::LocalInstallStateResult sidecar =
                Update::LoadLocalInstallState(WithSuffix(entry, ".install_state.json"));
            if (!sidecar.ok) {
                continue;
            }
            const std::optional<Update::InstalledFile> record = FindInstalledFile(sidecar.state, relativePath);
            if (!record) {
                continue;
            }
            const fs::file_time_type written = fs::last_write_time(entry, entryError);
            if (entryError) {
                continue;
            }
            candidates.push_back(RollbackSnapshotCandidate{
                entry, sidecar.state, *record, static_cast<std::int64_t>(written.time_since_epoch().count())});
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const RollbackSnapshotCandidate& a, const RollbackSnapshotCandidate& b) {
                      return a.lastWriteTime > b.lastWriteTime;
                  });
    } catch (const std::exception&) {
        candidates.clear();
    }
    return candidates;
}

}  // namespace Gloamvale::Trust
