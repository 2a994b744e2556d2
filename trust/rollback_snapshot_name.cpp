#include "trust/rollback_snapshot_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "trust/activation_paths.h"

namespace Gloamvale::Trust {
namespace {

enum class ClaimOutcome { Claimed, Taken, Failed };

ClaimOutcome ClaimName(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return ClaimOutcome::Claimed;
    }
    return errno == EEXIST ? ClaimOutcome::Taken : ClaimOutcome::Failed;
}

RollbackSnapshotName NameFor(const std::filesystem::path& rollbackRoot, const std::string& baseName) {
    RollbackSnapshotName name;
    name.snapshotPath = rollbackRoot / (baseName + ".vdp");
    name.stagingPath = rollbackRoot / (baseName + ".pending.vdp");
    name.sidecarPath = WithSuffix(name.snapshotPath, ".install_state.json");
    return name;
}

}  // namespace

RollbackSnapshotName ChooseRollbackSnapshotName(const std::filesystem::path& rollbackRoot, std::string_view stem,
                                                int gameBuild, const std::function<std::string()>& stamp) {
    const std::string prefix = std::string(stem) + ".build" + std::to_string(gameBuild) + ".";
    for (unsigned long long k = 0;; ++k) {
        std::string baseName = prefix + stamp();
        if (k > 0) {
            baseName += '.';
            baseName += std::to_string(k);
        }
        RollbackSnapshotName name = NameFor(rollbackRoot, baseName);
        const ClaimOutcome outcome = ClaimName(name.snapshotPath);
        if (outcome == ClaimOutcome::Taken) {
            continue;
        }
        name.claimed = outcome == ClaimOutcome::Claimed;
        return name;
    }
}

std::error_code FinalizeRollbackSnapshot(const RollbackSnapshotName& name) {
    const int result = name.claimed ? ::rename(name.stagingPath.c_str(), name.snapshotPath.c_str())
                                    : ::renameat2(AT_FDCWD, name.stagingPath.c_str(), AT_FDCWD,
                                                  name.snapshotPath.c_str(), RENAME_NOREPLACE);
    return result == 0 ? std::error_code{} : std::error_code(errno, std::generic_category());
}

}  // namespace Gloamvale::Trust
