#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "tests/support/temp_dir.h"
#include "trust/activation_faults.h"
#include "trust/install_fixture.h"
#include "trust/package_activation.h"
#include "trust/rollback_recovery.h"

// Whatever step of an activation fails, and wherever the process dies, the
// next startup recovery leaves a package that verifies against the install
// state, and the following activation goes through.
namespace Gloamvale::Launcher {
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
    explicit HookGuard(FaultPlan* plan) { SetActivationFaultHook(&OnStep, plan); }
    ~HookGuard() { SetActivationFaultHook(nullptr, nullptr); }
    HookGuard(const HookGuard&) = delete;
    HookGuard& operator=(const HookGuard&) = delete;
};

std::vector<ActivationStep> AllSteps() {
    std::vector<ActivationStep> steps;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(ActivationStep::Count); ++i) {
        steps.push_back(static_cast<ActivationStep>(i));
    }
    return steps;
}

// After recovery: the active package verifies against the install state's
// record, it is one of the two releases, no transaction artifact is left, and
// release 43 activates.
void ExpectRecoverable(InstallFixture& install) {
    const RollbackRecoveryResult recovered = RecoverActivePackageAtStartup(install.RecoveryRequest());
    ASSERT_TRUE(recovered.succeeded) << FormatRollbackRecoverySummary(recovered) << " " << recovered.message;

    const LocalInstallState state = install.LoadState();
    const InstalledFile record = install.ActiveRecord();
    EXPECT_TRUE(VerifyInstalledPackage(install.activePath(), record));
    const std::string active = Testing::ReadFile(install.activePath());
    EXPECT_TRUE(active == Testing::PackageBytes(InstallFixture::ReleaseContent(41)) ||
                active == Testing::PackageBytes(InstallFixture::ReleaseContent(42)));
    EXPECT_EQ(state.installedGameBuild, active == Testing::PackageBytes(InstallFixture::ReleaseContent(41)) ? 41 : 42);

    const ActivationArtifacts artifacts = ActivationArtifactsFor(install.activePath(), install.statePath());
    EXPECT_FALSE(fs::exists(artifacts.previous));
    EXPECT_FALSE(fs::exists(artifacts.pending));
    EXPECT_FALSE(fs::exists(artifacts.preActivation));

    const PackageActivationResult next = ActivateVerifiedPackage(install.StageRelease(43));
    EXPECT_TRUE(next.activated) << FormatActivationSummary(next) << " " << next.message;
    EXPECT_EQ(install.LoadState().installedGameBuild, 43);
}

class ActivationInterrupted : public testing::TestWithParam<ActivationStep> {};

TEST_P(ActivationInterrupted, InjectedFailureIsRecoverable) {
    InstallFixture install;
    const PackageActivationRequest request = install.StageRelease(42);
    FaultPlan plan{GetParam(), false};
    PackageActivationResult result;
    {
        HookGuard hook(&plan);
        result = ActivateVerifiedPackage(request);
    }
    const bool afterCommit =
        GetParam() == ActivationStep::RemovePrevious || GetParam() == ActivationStep::RemovePreActivationState;
    EXPECT_EQ(result.activated, afterCommit) << FormatActivationSummary(result);
    if (!afterCommit) {
        // A failed transaction put the old package and state back itself.
        EXPECT_EQ(install.LoadState().installedGameBuild, 41);
        EXPECT_TRUE(VerifyInstalledPackage(install.activePath(), install.ActiveRecord()));
    }
    ExpectRecoverable(install);
}

TEST_P(ActivationInterrupted, AbruptEndIsRecoverable) {
    InstallFixture install;
    const PackageActivationRequest request = install.StageRelease(42);
    FaultPlan plan{GetParam(), true};

    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetActivationFaultHook(&OnStep, &plan);
        ActivateVerifiedPackage(request);
        ::_exit(3);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    ExpectRecoverable(install);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ActivationInterrupted, testing::ValuesIn(AllSteps()),
                         [](const testing::TestParamInfo<ActivationStep>& info) {
                             std::string name(ActivationStepName(info.param));
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace Gloamvale::Launcher
