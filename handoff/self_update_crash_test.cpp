#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/file_text.h"
#include "handoff/restart_proof.h"
#include "handoff/self_update_apply.h"
#include "handoff/self_update_steps.h"
#include "handoff/self_update_recovery.h"
#include "tests/support/manifest_text.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "trust/detached_signature.h"
#include "update/installed_build.h"

// Wherever the updater dies during a launcher self-update, a launcher sits at
// the active path; the next start leaves one whose signature file matches it:
// the new one once it has proved itself, else the previous one, recorded so
// that the update check offers the build again unless the updater saw its
// proof fail. No pending copy stays, and the next apply goes through.
namespace Gloamvale::Handoff {

void PrintTo(SelfUpdateStep step, std::ostream* os) { *os << Core::StepName(step); }

namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// The new launcher either proves its build or crashes when restarted (which
// sends the apply down its restore path).
enum class NewLauncher { Proves, Crashes };

struct Interruption {
    SelfUpdateStep step;
    NewLauncher launcher;
};

void PrintTo(const Interruption& interruption, std::ostream* os) {
    *os << Core::StepName(interruption.step)
        << (interruption.launcher == NewLauncher::Proves ? " (proving launcher)" : " (crashing launcher)");
}

// The steps a proving launcher's apply reaches after the proof was written.
bool ProofWrittenBefore(SelfUpdateStep step) {
    return step == SelfUpdateStep::WaitForProof || step == SelfUpdateStep::StartFinal ||
           step == SelfUpdateStep::WriteResult || step == SelfUpdateStep::RemoveRecord;
}

bool KillAtStep(SelfUpdateStep step, void* context) {
    if (step == *static_cast<const SelfUpdateStep*>(context)) {
        // An abrupt end: no destructors, no flushing, no clean-up.
        ::raise(SIGKILL);
    }
    return false;
}

class SelfUpdateInterrupted : public testing::TestWithParam<Interruption> {
protected:
    SelfUpdateInterrupted() {
        WriteFile(active(), "launcher 172");
        Testing::WriteSignatureFile(key_, active());
        WriteFile(staged(), "launcher 173");
        const Testing::TestManifestPackage launcher = Testing::LauncherManifestPackage(
            std::string(Update::CurrentPlatformName()), Testing::Sha256HexOfFile(staged()), "173");
        WriteFile(dir_ / "staging" / "launcher_manifest_v1.json", Testing::BuildManifestJson({launcher}, "173"));
    }

    fs::path active() const { return dir_ / "install" / "GloamvaleLauncher.exe"; }
    fs::path staged() const { return dir_ / "staging" / "GloamvaleLauncher.staged.exe"; }
    fs::path resultFile() const { return dir_ / "staging" / "launcher_self_update_result.json"; }

    SelfUpdateApplyRequest Request() const {
        SelfUpdateApplyRequest request;
        request.release = {0, {active()}, 1000, 10};
        request.activeLauncher = active();
        request.activeLauncherSignatureHex = previousSignature_;
        request.stagedLauncher = staged();
        request.stagedSha256 = Testing::Sha256HexOfFile(staged());
        request.stagedLauncherSignatureHex = Testing::SignFile(key_, staged());
        request.manifestFile = dir_ / "staging" / "launcher_manifest_v1.json";
        request.manifestSignatureHex = Testing::SignFile(key_, request.manifestFile);
        request.rollbackLauncher = dir_ / "install" / "Rollback" / "GloamvaleLauncher.rollback.exe";
        request.restartProof = dir_ / "staging" / "launcher_restart_proof.json";
        request.resultFile = resultFile();
        request.publicKeyHex = Testing::PublicKeyHex(key_);
        request.targetLauncherBuild = 173;
        request.proofTimeoutMs = 200;
        request.proofPollMs = 10;
        return request;
    }

    // Scripted starts: the restarted launcher proves build 173 from this
    // process, or crashes; every other start succeeds.
    static BootstrapperProcessLauncher Starter(NewLauncher launcher) {
        return [launcher](const BootstrapperProcessRequest& request) {
            BootstrapperProcessResult result;
            result.started = true;
            result.processId = static_cast<std::uint64_t>(::getpid());
            if (request.arguments.front() == "--self-update-restarted") {
                result.exited = true;
                result.exitCode = 139;
                if (launcher == NewLauncher::Proves) {
                    std::string message;
                    WriteRestartProof(request.arguments.at(4), 173, 173, message);
                    result.exitCode = 0;
                }
            }
            return result;
        };
    }

    bool Verifies(const fs::path& file) const {
        return Trust::VerifyDetachedFileSignature(file, Core::ReadFileText(file.string() + ".sig"),
                                                  Testing::PublicKeyHex(key_))
            .verified;
    }

    Testing::TempDir dir_{"gloamvale-self-update-crash"};
    Testing::SigningKey key_ = Testing::GenerateSigningKey();
    std::string previousSignature_ = Testing::SignBytes(key_, "launcher 172");
};

TEST_P(SelfUpdateInterrupted, TheNextStartEndsWithAWorkingLauncher) {
    const Interruption interruption = GetParam();
    const SelfUpdateApplyRequest request = Request();

    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SelfUpdateStep step = interruption.step;
        Core::SetStepHook<SelfUpdateStep>(&KillAtStep, &step);
        ApplyLauncherSelfUpdate(request, {}, {}, Starter(interruption.launcher));
        ::_exit(3);  // the step was never reached on this path
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "not a step of this path";
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    // Right after the kill: one of the two launchers is at the active path.
    const std::string atKill = ReadFile(active());
    EXPECT_TRUE(atKill == "launcher 172" || atKill == "launcher 173") << atKill;

    // The next start.
    const SelfUpdateRecoveryResult recovered = RecoverInterruptedSelfUpdate(active(), Testing::PublicKeyHex(key_));
    EXPECT_NE(recovered.outcome, SelfUpdateRecoveryOutcome::Failed) << recovered.message;
    EXPECT_NE(recovered.outcome, SelfUpdateRecoveryOutcome::ApplyRunning) << recovered.message;
    EXPECT_FALSE(fs::exists(SelfUpdateRecordPath(active())));
    EXPECT_FALSE(fs::exists(active().string() + ".pending"));
    EXPECT_TRUE(Verifies(active())) << "the launcher and its signature file match";
    const std::string now = ReadFile(active());
    if (interruption.launcher == NewLauncher::Proves && ProofWrittenBefore(interruption.step)) {
        // Proved in this apply: the update is finished, not undone.
        EXPECT_EQ(now, "launcher 173");
        const std::string result = ReadFile(resultFile());
        EXPECT_NE(result.find("\"status\": \"applied-and-restarted\""), std::string::npos) << result;
        EXPECT_NE(result.find("\"success\": true"), std::string::npos) << result;
    } else {
        EXPECT_EQ(now, "launcher 172");
        // Only a failure the updater saw and recorded keeps the build from
        // being offered again.
        const bool recordedFailure = interruption.launcher == NewLauncher::Crashes &&
                                     (interruption.step == SelfUpdateStep::RemoveRecord ||
                                      interruption.step == SelfUpdateStep::StartRestored);
        EXPECT_EQ(LastAttemptAtTargetFailedItsProof(resultFile(), 173, request.stagedSha256), recordedFailure)
            << ReadFile(resultFile());
    }

    // Nothing left behind blocks the next apply.
    SelfUpdateApplyRequest next = Request();
    next.activeLauncherSignatureHex = Core::ReadFileText(active().string() + ".sig");
    if (now == "launcher 173") {
        return;  // already current
    }
    const SelfUpdateApplyResult again = ApplyLauncherSelfUpdate(next, {}, {}, Starter(NewLauncher::Proves));
    EXPECT_TRUE(again.success) << FormatSelfUpdateApplySummary(again) << " " << again.message;
    EXPECT_EQ(ReadFile(active()), "launcher 173");
    EXPECT_TRUE(Verifies(active()));
}

bool FailAtStep(SelfUpdateStep step, void* context) { return step == *static_cast<const SelfUpdateStep*>(context); }

// An apply whose step fails, wherever, ends with a launcher at the active
// path; the next start leaves one that verifies with its signature file, and
// the next apply goes through.
TEST_P(SelfUpdateInterrupted, AFailedStepEndsWithAWorkingLauncher) {
    const Interruption interruption = GetParam();
    const SelfUpdateApplyRequest request = Request();
    SelfUpdateStep step = interruption.step;
    Core::SetStepHook<SelfUpdateStep>(&FailAtStep, &step);
    const SelfUpdateApplyResult applied = ApplyLauncherSelfUpdate(request, {}, {}, Starter(interruption.launcher));
    Core::SetStepHook<SelfUpdateStep>(nullptr, nullptr);
    const std::string afterApply = ReadFile(active());
    EXPECT_TRUE(afterApply == "launcher 172" || afterApply == "launcher 173") << afterApply;
    if (!applied.success) {
        EXPECT_NE(applied.message, "") << FormatSelfUpdateApplySummary(applied);
    }

    const SelfUpdateRecoveryResult recovered = RecoverInterruptedSelfUpdate(active(), Testing::PublicKeyHex(key_));
    EXPECT_NE(recovered.outcome, SelfUpdateRecoveryOutcome::Failed) << recovered.message;
    EXPECT_FALSE(fs::exists(SelfUpdateRecordPath(active())));
    EXPECT_FALSE(fs::exists(active().string() + ".pending"));
    EXPECT_TRUE(Verifies(active())) << "the launcher and its signature file match";
    if (ReadFile(active()) == "launcher 173") {
        return;  // already current
    }
    SelfUpdateApplyRequest next = Request();
    next.activeLauncherSignatureHex = Core::ReadFileText(active().string() + ".sig");
    const SelfUpdateApplyResult again = ApplyLauncherSelfUpdate(next, {}, {}, Starter(NewLauncher::Proves));
    EXPECT_TRUE(again.success) << FormatSelfUpdateApplySummary(again) << " " << again.message;
    EXPECT_EQ(ReadFile(active()), "launcher 173");
    EXPECT_TRUE(Verifies(active()));
}

// The restore steps run only after a failed restart, the proof and final
// start only after a good one.
std::vector<Interruption> AllInterruptions() {
    using Step = SelfUpdateStep;
    std::vector<Interruption> interruptions;
    for (const NewLauncher launcher : {NewLauncher::Proves, NewLauncher::Crashes}) {
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(Step::Count); ++i) {
            const auto step = static_cast<Step>(i);
            const bool restoreStep = step == Step::RestoreLauncher || step == Step::RestoreSidecar ||
                                     step == Step::RemoveRollbackSidecar || step == Step::StartRestored;
            const bool provenStep = step == Step::WaitForProof || step == Step::StartFinal;
            if ((launcher == NewLauncher::Proves && restoreStep) || (launcher == NewLauncher::Crashes && provenStep)) {
                continue;
            }
            interruptions.push_back({step, launcher});
        }
    }
    return interruptions;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SelfUpdateInterrupted, testing::ValuesIn(AllInterruptions()),
                         [](const testing::TestParamInfo<Interruption>& info) {
                             std::string name(Core::StepName(info.param.step));
                             std::erase(name, '-');
                             return name + (info.param.launcher == NewLauncher::Proves ? "" : "_CrashingLauncher");
                         });

}  // namespace
}  // namespace Gloamvale::Handoff
