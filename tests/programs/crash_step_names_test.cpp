// A run of a test build ends at the step GLOAMVALE_TEST_CRASH_STEP names,
// whichever transaction of the program reaches it: every step of every
// transaction has a name of its own, or a kill sweep would stop a run
// somewhere else than the step it names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "apps/launcher/services/game_update_steps.h"
#include "apps/setup/install_steps.h"
#include "apps/setup/repair_steps.h"
#include "apps/setup/uninstall_steps.h"
#include "handoff/self_update_steps.h"
#include "tests/support/enum_words.h"
#include "trust/activation_steps.h"
#include "trust/manifest_cache_steps.h"

namespace Gloamvale::Testing {
namespace {

template <typename Step>
void AddNames(std::map<std::string, std::string>& owners, const std::string& transaction) {
    for (const Step step : EnumValues<Step>()) {
        const std::string name(Core::StepName(step));
        const auto [owner, fresh] = owners.emplace(name, transaction);
        EXPECT_TRUE(fresh) << "\"" << name << "\" names a step of " << owner->second << " and of " << transaction;
    }
}

TEST(CrashStepNames, AreEachTheirOwnAcrossEveryTransaction) {
    std::map<std::string, std::string> owners;
    AddNames<Trust::ActivationStep>(owners, "the package activation");
    AddNames<Trust::ManifestCacheStep>(owners, "the manifest cache");
    AddNames<Launcher::GameUpdateStep>(owners, "the game update");
    AddNames<Handoff::SelfUpdateStep>(owners, "the launcher self-update");
    AddNames<Setup::InstallStep>(owners, "the first install");
    AddNames<Setup::RepairStep>(owners, "the repair");
    AddNames<Setup::UninstallStep>(owners, "the uninstall");
    EXPECT_EQ(owners.count("unknown"), 0u);
}

}  // namespace
}  // namespace Gloamvale::Testing
