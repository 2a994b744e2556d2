/*
 * Chooses a fresh name for a rollback snapshot inside a folder held open by descriptor. It claims
 * the name by creating an empty file there exclusively. Names take the form stem.buildN.stamp.
 * When a name is taken, the next try calls stamp again and appends ".k" with k counting up. A
 * claim that fails for any other reason returns the name unclaimed. FinalizeRollbackSnapshotAt
 * later moves the ".pending.vdp" copy onto the final name. It replaces the claim placeholder only
 * when a claim was made.
 */
#include "trust/rollback_snapshot_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/held_entries.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Trust {
namespace {

enum class ClaimOutcome { Claimed, Taken, Failed };

ClaimOutcome ClaimName(int folderFd, const std::string& name) {
    // Exclusive creation is atomic, so two concurrent choosers cannot both claim one name. The
    // empty file stays as the placeholder until the finished snapshot replaces it.
    const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return ClaimOutcome::Claimed;
    }
    // Any error other than EEXIST ends the search with claimed false instead of trying further
    // names.
    return errno == EEXIST ? ClaimOutcome::Taken : ClaimOutcome::Failed;
}

// Full paths are built from namedAs for reporting. Only their file names are used against the held
// descriptor.
RollbackSnapshotName NameFor(const std::filesystem::path& rollbackRoot, const std::string& baseName) {
    RollbackSnapshotName name;
    name.snapshotPath = rollbackRoot / (baseName + ".vdp");
    name.stagingPath = rollbackRoot / (baseName + ".pending.vdp");
    name.sidecarPath = WithSuffix(name.snapshotPath, ".install_state.json");
    return name;
}

}  // namespace

RollbackSnapshotName ChooseRollbackSnapshotNameAt(int folderFd, const std::filesystem::path& namedAs,
                                                  std::string_view stem, int gameBuild,
                                                  const std::function<std::string()>& stamp) {
    const std::string prefix = std::string(stem) + ".build" + std::to_string(gameBuild) + ".";
    // With stem "gloamvale_client", build 41 and stamp "20260101T000000Z", try 0 claims
    // "gloamvale_client.build41.20260101T000000Z.vdp". If that is taken, try 1 claims the same
    // name with ".1" before ".vdp". The loop ends only on a claim or a failure.
    for (unsigned long long k = 0;; ++k) {
        std::string baseName = prefix + stamp();
        if (k > 0) {
            baseName += '.';
            baseName += std::to_string(k);
        }
        RollbackSnapshotName name = NameFor(namedAs, baseName);
        const ClaimOutcome outcome = ClaimName(folderFd, name.snapshotPath.filename().string());
        if (outcome == ClaimOutcome::Taken) {
            continue;
        }
        name.claimed = outcome == ClaimOutcome::Claimed;
        return name;
    }
}

std::error_code FinalizeRollbackSnapshotAt(int folderFd, const RollbackSnapshotName& name) {
    // Replace is needed when claimed because the empty placeholder occupies the final name.
    // Unclaimed names use NoReplace, so an existing entry is never overwritten.
    return Core::Os::MoveEntryAt(folderFd, name.stagingPath.filename().string(), folderFd,
                                 name.snapshotPath.filename().string(),
                                 name.claimed ? Core::Os::MoveRule::Replace : Core::Os::MoveRule::NoReplace);
}

}  // namespace Gloamvale::Trust
