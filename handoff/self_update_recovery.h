#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// What a launcher self-update apply leaves for the programs that start later:
// the in-progress record beside the active launcher while the apply may
// change it, the install folder's lock while it runs, and the result file.
// The bootstrapper, the launcher and setup's repair finish or undo an apply
// that was interrupted (killed, or the machine went down) before they go on.
namespace Gloamvale::Launcher {

// "<active launcher>.self-update.json": written before the first change to
// the active launcher or its rollback copy, removed once the result file is
// written.
std::filesystem::path SelfUpdateRecordPath(const std::filesystem::path& activeLauncher);

// What the record holds: enough to tell the previous from the new launcher
// and to write the failure result.
struct SelfUpdateRecord {
    std::string activeLauncherSignatureHex;  // the previous launcher
    std::string stagedLauncherSignatureHex;  // the new launcher
    std::string stagedSha256;
    std::filesystem::path rollbackLauncher;
    std::filesystem::path resultFile;
    std::int32_t targetLauncherBuild = -1;
};

bool WriteSelfUpdateRecord(const std::filesystem::path& activeLauncher, const SelfUpdateRecord& record);

enum class SelfUpdateRecoveryOutcome : std::uint32_t {
    NothingToDo = 0,       // no record
    ApplyRunning = 1,      // an apply holds the install folder: it is not interrupted
    Finished = 2,          // the apply had succeeded; only its record was left
    PreviousKept = 3,      // the previous launcher was still in place
    PreviousRestored = 4,  // the previous launcher was put back from its rollback copy
    Failed = 5,            // no launcher that verifies could be put in place; the record stays
};

struct SelfUpdateRecoveryResult {
    SelfUpdateRecoveryOutcome outcome = SelfUpdateRecoveryOutcome::NothingToDo;
    std::string message;
};

// Finishes or undoes an apply that left its record beside `activeLauncher`:
// under the install folder's lock (an apply that still holds it is left
// alone), the previous launcher verified against the record's signature and
// `publicKeyHex` is put back unless the result file shows this very apply
// succeeded; the ".sig" beside the active launcher is made to match it; the
// failure result is written and the record removed. Logs what it did.
SelfUpdateRecoveryResult RecoverInterruptedSelfUpdate(const std::filesystem::path& activeLauncher,
                                                      std::string_view publicKeyHex);

// "nothing-to-do", "apply-running", "finished", "previous-kept",
// "previous-restored", "failed".
std::string_view SelfUpdateRecoveryOutcomeName(SelfUpdateRecoveryOutcome outcome);

// The launcher's window start: recovers beside the running launcher with the
// embedded key. When that replaced the running launcher's own file, starts
// the restored launcher (verified) with "--launcher-gui" in its place and
// returns true: the caller ends without opening a window.
bool RecoverBeforeLauncherWindowStart();

// True while an apply holds the lock of the install folder `installFolder`.
bool SelfUpdateApplyRunning(const std::filesystem::path& installFolder);

// True when the result file records that the last attempt at exactly this
// target (build and SHA-256, hex compared without regard to case) failed and
// the previous launcher was restored.
bool LastAttemptAtTargetWasRestored(const std::filesystem::path& resultFile, std::int32_t targetLauncherBuild,
                                    std::string_view stagedSha256);

}  // namespace Gloamvale::Launcher
