// A run of a test build ends at the step GLOAMVALE_TEST_CRASH_STEP names,
// whichever transaction of the program reaches it: every step of every
// transaction has a name of its own, or a kill sweep would stop a run
// somewhere else than the step it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "apps/launcher/services/game_update_steps.h"
#include "apps/setup/install_steps.h"
#include "apps/setup/repair_steps.h"
#include "apps/setup/uninstall_steps.h"
#include "handoff/self_update_steps.h"
#include "tests/support/enum_words.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "trust/activation_steps.h"
#include "trust/manifest_cache_steps.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;

// The step enums whose name tables the project's sources define (each
// transaction's steps header: "Core::StepNames<Step> k...StepNames = {").
std::set<std::string> StepEnumsWithNameTables() {
    const std::regex table(R"(Core::StepNames<(\w+)>\s+k\w*StepNames\s*=)");
    std::set<std::string> found;
    for (const char* folder : {"core", "update", "trust", "handoff", "net", "platform", "apps"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(kSourceDir) / folder)) {
            if (entry.path().extension() != ".h") {
                continue;
            }
            const std::string text = ReadFile(entry.path());
            for (auto match = std::sregex_iterator(text.begin(), text.end(), table); match != std::sregex_iterator();
                 ++match) {
                found.insert((*match)[1].str());
            }
        }
    }
    return found;
}

struct Owners {
    std::map<std::string, std::string> ofName;  // step name -> transaction
    std::set<std::string> enums;                // the step enums checked
};

template <typename Step>
void AddNames(Owners& owners, const std::string& enumName, const std::string& transaction) {
    owners.enums.insert(enumName);
    for (const Step step : EnumValues<Step>()) {
        const std::string name(Core::StepName(step));
        const auto [owner, fresh] = owners.ofName.emplace(name, transaction);
        EXPECT_TRUE(fresh) << "\"" << name << "\" names a step of " << owner->second << " and of " << transaction;
    }
}

TEST(CrashStepNames, AreEachTheirOwnAcrossEveryTransaction) {
    Owners owners;
    AddNames<Trust::ActivationStep>(owners, "ActivationStep", "the package activation");
    AddNames<Trust::ManifestCacheStep>(owners, "ManifestCacheStep", "the manifest cache");
    AddNames<Launcher::GameUpdateStep>(owners, "GameUpdateStep", "the game update");
    AddNames<Handoff::SelfUpdateStep>(owners, "SelfUpdateStep", "the launcher self-update");
    AddNames<Setup::InstallStep>(owners, "InstallStep", "the first install");
    AddNames<Setup::RepairStep>(owners, "RepairStep", "the repair");
    AddNames<Setup::UninstallStep>(owners, "UninstallStep", "the uninstall");
    EXPECT_EQ(owners.ofName.count("unknown"), 0u);
    // A transaction whose steps get a name table joins this check: the
    // enums checked are those the sources give names.
    EXPECT_EQ(owners.enums, StepEnumsWithNameTables());
}

}  // namespace
}  // namespace Gloamvale::Testing
