#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/status_result.h"
#include "handoff/held_install.h"
#include "handoff/self_update_files.h"

// What a launcher self-update apply leaves for the programs that start later:
// the in-progress record beside the active launcher while the apply may
// change it, the install folder's lock file while it runs, and the result
// file.
// The bootstrapper, the launcher and setup's repair finish or undo an apply
// that was interrupted (killed, or the machine went down) before they go on.
namespace Gloamvale::Handoff {

enum class SelfUpdateRecoveryOutcome : std::uint32_t {
    NothingToDo = 0,       // no record
    ApplyRunning = 1,      // an apply (or another recovery) held the install lock for the whole wait
    Finished = 2,          // the new launcher had proved itself: the update was completed
    PreviousKept = 3,      // the previous launcher was still in place
    PreviousRestored = 4,  // the previous launcher was put back from its rollback copy
    Failed = 5,            // no launcher that verifies could be put in place; the record stays
};

// The word of each outcome; a value outside the table reads as "failed".
inline constexpr Core::StatusWords<SelfUpdateRecoveryOutcome, 6> kSelfUpdateRecoveryOutcomeWords{
    {"nothing-to-do", "apply-running", "finished", "previous-kept", "previous-restored", "failed"},
    SelfUpdateRecoveryOutcome::Failed,
};

// What the recovery found beside the active launcher under the install
// lock, each state handled one way.
enum class SelfUpdateLeftover : std::uint32_t {
    NothingLeft = 0,          // no record and no pending copy
    PendingCopyOnly = 1,      // an apply cut off before it wrote its record
    RecordUnusable = 2,       // a record that cannot be read, or that others could have written
    AppliedWithResult = 3,    // the new launcher in place, the result file names it applied
    ProvedWithoutResult = 4,  // the new launcher in place, its proof written after the record
    PreviousInPlace = 5,      // the previous launcher still (or again) in the active place
    PreviousInRollback = 6,   // swapped without proof: the previous launcher in its rollback place
    NoLauncherVerifies = 7,   // neither place holds a launcher the record's signatures verify
    // A place the record names, or the active launcher's, lies on another
    // file system (self_update_mounts.h): nothing is touched, the record stays.
    MountedPlace = 8,
};

// The word of each found state; a value outside the table reads as
// "nothing-left".
inline constexpr Core::StatusWords<SelfUpdateLeftover, 9> kSelfUpdateLeftoverWords{
    {"nothing-left", "pending-copy-only", "record-unusable", "applied-with-result", "proved-without-result",
     "previous-in-place", "previous-in-rollback", "no-launcher-verifies", "mounted-place"},
    SelfUpdateLeftover::NothingLeft,
};

struct SelfUpdateRecoveryResult {
    SelfUpdateRecoveryOutcome outcome = SelfUpdateRecoveryOutcome::NothingToDo;
    std::string message;
    // nothing-left too when the recovery did not look (lock busy, folder refused).
    SelfUpdateLeftover found = SelfUpdateLeftover::NothingLeft;
};

// How long a start waits for an apply or another start's recovery to let go
// of the install lock before it goes on without recovering.
inline constexpr std::chrono::milliseconds kSelfUpdateRecoveryWait{30000};

// Finishes or undoes an apply that left its record beside `activeLauncher`,
// in its folder judged and held through the walk from "/" (a folder refused
// there is left as it is: nothing-to-do, with the one line that says why),
// under the install lock (waited for up to `wait`; still held by another run
// then: apply-running, nothing touched). The new launcher stays when it
// verifies against the record and proved its build after the record was
// written (or the result file shows the apply succeeded): its ".sig" is
// written and the result "success". Otherwise the previous launcher verified
// against the record's signature and `publicKeyHex` is put back with its
// ".sig", and the result records the apply as interrupted. The record and any
// pending copy are removed. A pending copy without a record (an apply cut off
// before it wrote one) is removed when no run holds the lock. Logs what it did.
SelfUpdateRecoveryResult RecoverInterruptedSelfUpdate(const std::filesystem::path& activeLauncher,
                                                      std::string_view publicKeyHex,
                                                      std::chrono::milliseconds wait = kSelfUpdateRecoveryWait);

// The same for a caller that already holds the install lock.
SelfUpdateRecoveryResult RecoverInterruptedSelfUpdateUnderLock(const std::filesystem::path& activeLauncher,
                                                               std::string_view publicKeyHex);
// The same for a caller that also holds the install folder, judged: the
// launcher `launcherName` in it, every file reached through `install`'s
// held folders (nothing is judged or opened again by its name).
SelfUpdateRecoveryResult RecoverInterruptedSelfUpdateUnderLock(const HeldInstall& install,
                                                               std::string_view launcherName,
                                                               std::string_view publicKeyHex);

// The launcher's window start: recovers beside the running launcher with the
// embedded key. When that replaced the running launcher's own file, starts
// the restored launcher (verified) with "--launcher-gui" in its place and
// returns true: the caller ends without opening a window.
bool RecoverBeforeLauncherWindowStart();

// True while another run holds the install lock of the held install;
// `refusal`, when given, then receives the lock's sentence (with the
// holder's process id when the system tells it).
bool SelfUpdateApplyRunning(const HeldInstall& install, std::string* refusal = nullptr);

// True when the result file records that the last attempt at exactly this
// target (build and SHA-256, hex compared without regard to case) failed its
// restart or proof while the updater watched, and the previous launcher was
// restored. An attempt that was cut off and undone at a later start
// ("interrupted") does not count.
bool LastAttemptAtTargetFailedItsProof(const std::filesystem::path& resultFile, std::int32_t targetLauncherBuild,
                                       std::string_view stagedSha256);

}  // namespace Gloamvale::Handoff
