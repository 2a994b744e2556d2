#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>

#include "tests/support/install_fixture.h"
#include "tests/support/temp_dir.h"
#include "trust/activation_steps.h"
#include "trust/package_activation.h"
#include "trust/rollback_recovery.h"

// Whatever step of an activation fails, and wherever the process dies, the
// next startup recovery leaves a package that verifies against the install
// state, and the following activation goes through.
namespace Gloamvale::Trust {

// Test names and failure messages show the step by its name.
void PrintTo(ActivationStep step, std::ostream* os) { *os << Core::StepName(step); }

namespace {

namespace fs = std::filesystem;
using Testing::InstallFixture;

struct FaultPlan {
    ActivationStep step;
    bool crash;
};

bool OnStep(ActivationStep step, void* context) {
    const auto* plan = static_cast<const FaultPlan*>(context);
    if (step != plan->step) {
        return false;
    }
    if (plan->crash) {
        // An abrupt end: no destructors, no flushing, no clean-up.
        ::raise(SIGKILL);
    }
    return true;
}

class HookGuard {
public:
    explicit HookGuard(FaultPlan* plan) { Core::SetStepHook<ActivationStep>(&OnStep, plan); }
    ~HookGuard() { Core::SetStepHook<ActivationStep>(nullptr, nullptr); }
    HookGuard(const HookGuard&) = delete;
    HookGuard& operator=(const HookGuard&) = delete;
};

// The steps of the activation itself; the rest of a game update's steps are
// swept by running the launcher.
std::vector<ActivationStep> AllSteps() {
    std::vector<ActivationStep> steps;
    for (std::uint32_t i = 0; i <= static_cast<std::uint32_t>(ActivationStep::RemovePreActivationState); ++i) {
        steps.push_back(static_cast<ActivationStep>(i));
    }
    return steps;
}

// An activation stopped before it recorded the hand-placed package changed
// nothing: release 41 is in place, still unrecorded, with no leftovers.
void ExpectUntouchedUnrecordedInstall(InstallFixture& install) {
    EXPECT_EQ(Testing::ReadFile(install.activePath()), Testing::PackageBytes(InstallFixture::ReleaseContent(41)));
    EXPECT_EQ(install.LoadState().installedGameBuild, 41);
    const ActivationArtifacts artifacts = ActivationArtifactsFor(install.activePath(), install.statePath());
    EXPECT_FALSE(fs::exists(artifacts.previous));
    EXPECT_FALSE(fs::exists(artifacts.pending));
    EXPECT_FALSE(fs::exists(artifacts.preActivation));
}

// After recovery: the active package verifies against the install state's
// record, it is one of the two releases, no transaction artifact is left, and
// release 43 activates.
void ExpectRecoverable(InstallFixture& install) {
    if (!install.HasActiveRecord()) {
        ExpectUntouchedUnrecordedInstall(install);
    } else {
        const RollbackRecoveryResult recovered = RecoverActivePackageAtStartup(install.RecoveryRequest());
        ASSERT_TRUE(recovered.succeeded) << FormatRollbackRecoverySummary(recovered) << " " << recovered.message;

        const Update::LocalInstallState state = install.LoadState();
        const Update::InstalledFile record = install.ActiveRecord();
        EXPECT_TRUE(VerifyInstalledPackage(install.activePath(), record));
        const std::string active = Testing::ReadFile(install.activePath());
        EXPECT_TRUE(active == Testing::PackageBytes(InstallFixture::ReleaseContent(41)) ||
                    active == Testing::PackageBytes(InstallFixture::ReleaseContent(42)));
        EXPECT_EQ(state.installedGameBuild,
                  active == Testing::PackageBytes(InstallFixture::ReleaseContent(41)) ? 41 : 42);

        const ActivationArtifacts artifacts = ActivationArtifactsFor(install.activePath(), install.statePath());
        EXPECT_FALSE(fs::exists(artifacts.previous));
        EXPECT_FALSE(fs::exists(artifacts.pending));
        EXPECT_FALSE(fs::exists(artifacts.preActivation));
    }

    const PackageActivationResult next = ActivateVerifiedPackage(install.StageRelease(43));
    EXPECT_TRUE(next.activated) << FormatActivationSummary(next) << " " << next.message;
    EXPECT_EQ(install.LoadState().installedGameBuild, 43);
    EXPECT_TRUE(VerifyInstalledPackage(install.activePath(), install.ActiveRecord()));
}

// Where the activation starts: an install state that records the active
// package, or one without that record (a first install placed by hand).
enum class StartState { Recorded, Unrecorded };

struct Interruption {
    ActivationStep step;
    StartState start;
};

void PrintTo(const Interruption& interruption, std::ostream* os) {
    *os << Core::StepName(interruption.step)
        << (interruption.start == StartState::Recorded ? " (recorded)" : " (unrecorded)");
}

class ActivationInterrupted : public testing::TestWithParam<Interruption> {
protected:
    ActivationInterrupted() {
        if (GetParam().start == StartState::Unrecorded) {
            install_.ForgetActiveRecord();
        }
    }

    ActivationStep step() const { return GetParam().step; }

    InstallFixture install_;
};

struct ExpectedFailure {
    ActivationStep step;
    PackageActivationStatus status;
    const char* message;
};

// What a failure of each step reports. The last two steps only clean up, so
// the activation still succeeds.
constexpr ExpectedFailure kExpectedFailures[] = {
    {ActivationStep::RecordActivePackage, PackageActivationStatus::RollbackSnapshotFailed,
     "The current install state could not be preserved before activation."},
    {ActivationStep::CreatePendingFolder, PackageActivationStatus::PendingCopyFailed,
     "The active package directory could not be prepared."},
    {ActivationStep::CopyPending, PackageActivationStatus::PendingCopyFailed,
     "The verified staged package could not be copied to the pending sibling."},
    {ActivationStep::HashPending, PackageActivationStatus::PendingHashMismatch,
     "The pending package bytes no longer match the verified staged digest."},
    {ActivationStep::MountPending, PackageActivationStatus::PendingPackageInvalid,
     "The pending package failed the VDP runtime mount check."},
    {ActivationStep::CreateRollbackRoot, PackageActivationStatus::RollbackSnapshotFailed,
     "The rollback snapshot root could not be prepared."},
    {ActivationStep::CopySnapshotStaging, PackageActivationStatus::RollbackSnapshotFailed,
     "The known-good active VDP could not be copied to rollback staging."},
    {ActivationStep::MountSnapshotStaging, PackageActivationStatus::RollbackSnapshotInvalid,
     "The prepared rollback snapshot failed the VDP runtime mount check."},
    {ActivationStep::FinalizeSnapshot, PackageActivationStatus::RollbackSnapshotFailed,
     "The verified rollback snapshot could not be finalized."},
    {ActivationStep::SaveSnapshotSidecar, PackageActivationStatus::RollbackSnapshotFailed,
     "The install state matching the rollback snapshot could not be preserved."},
    {ActivationStep::CopyPreActivationState, PackageActivationStatus::RollbackSnapshotFailed,
     "The current install state could not be preserved before activation."},
    {ActivationStep::MoveActiveToPrevious, PackageActivationStatus::ActiveSwapFailed,
     "The active VDP could not move into the transaction recovery slot."},
    {ActivationStep::MovePendingToActive, PackageActivationStatus::ActiveSwapFailed,
     "Pending activation failed and the prior active VDP was restored."},
    {ActivationStep::MountActive, PackageActivationStatus::ActivatedPackageInvalid,
     "Activated VDP failed mount verification and the prior VDP was restored."},
    {ActivationStep::CommitState, PackageActivationStatus::StateCommitFailed,
     "Install-state commit failed and the prior active install was restored."},
    {ActivationStep::RemovePrevious, PackageActivationStatus::Activated,
     "Verified staged VDP activated atomically, mounted, and committed to install state."},
    {ActivationStep::RemovePreActivationState, PackageActivationStatus::Activated,
     "Verified staged VDP activated atomically, mounted, and committed to install state."},
};

TEST_P(ActivationInterrupted, InjectedFailureIsRecoverable) {
    InstallFixture& install = install_;
    const PackageActivationRequest request = install.StageRelease(42);
    FaultPlan plan{step(), false};
    PackageActivationResult result;
    {
        HookGuard hook(&plan);
        result = ActivateVerifiedPackage(request);
    }
    const auto expected = std::find_if(std::begin(kExpectedFailures), std::end(kExpectedFailures),
                                       [this](const ExpectedFailure& e) { return e.step == step(); });
    ASSERT_NE(expected, std::end(kExpectedFailures));
    EXPECT_EQ(result.status, expected->status) << FormatActivationSummary(result);
    EXPECT_EQ(result.message, expected->message);
    // Only a failure after the active package moved aside has something to put back.
    EXPECT_EQ(result.restored, expected->status >= PackageActivationStatus::ActiveSwapFailed &&
                                   step() != ActivationStep::MoveActiveToPrevious);
    if (step() == ActivationStep::RecordActivePackage) {
        ExpectUntouchedUnrecordedInstall(install);
    } else if (expected->status != PackageActivationStatus::Activated) {
        // A failed transaction put the old package and state back and left
        // nothing that would block the next one; from here on the state
        // records the package, also when it did not at the start.
        EXPECT_EQ(install.LoadState().installedGameBuild, 41);
        EXPECT_TRUE(VerifyInstalledPackage(install.activePath(), install.ActiveRecord()));
        const ActivationArtifacts artifacts = ActivationArtifactsFor(install.activePath(), install.statePath());
        EXPECT_FALSE(fs::exists(artifacts.previous));
        EXPECT_FALSE(fs::exists(artifacts.pending));
        EXPECT_FALSE(fs::exists(artifacts.preActivation));
    }
    ExpectRecoverable(install);
}

TEST_P(ActivationInterrupted, AbruptEndIsRecoverable) {
    InstallFixture& install = install_;
    const PackageActivationRequest request = install.StageRelease(42);
    FaultPlan plan{step(), true};

    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Core::SetStepHook<ActivationStep>(&OnStep, &plan);
        ActivateVerifiedPackage(request);
        ::_exit(3);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    ExpectRecoverable(install);
}

// An install state that already records the active package never reaches
// the step that records it.
std::vector<Interruption> AllInterruptions() {
    std::vector<Interruption> interruptions;
    for (const StartState start : {StartState::Recorded, StartState::Unrecorded}) {
        for (const ActivationStep step : AllSteps()) {
            if (start == StartState::Recorded && step == ActivationStep::RecordActivePackage) {
                continue;
            }
            interruptions.push_back({step, start});
        }
    }
    return interruptions;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ActivationInterrupted, testing::ValuesIn(AllInterruptions()),
                         [](const testing::TestParamInfo<Interruption>& info) {
                             std::string name(Core::StepName(info.param.step));
                             std::erase(name, '-');
                             return name + (info.param.start == StartState::Recorded ? "" : "_FromUnrecorded");
                         });

}  // namespace
}  // namespace Gloamvale::Trust
