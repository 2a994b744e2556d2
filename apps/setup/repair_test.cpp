/*
 * Exercises SetupRepair against a sandbox in which SetUp has already run a real first install;
 * each test then damages or rearranges that install (file contents, file modes, the launcher
 * configuration, links, FIFOs, a process holding the install lock) and checks the result fields,
 * the summary text and what lies on disk afterwards. Inodes taken before and after tell an
 * in-place change from a replaced file, and ManifestPaths reads back the manifest the repair
 * wrote. Step hooks either interrupt a repair at each RepairStep or run code from inside it, and a
 * test that sets one clears it before it returns. Forked children hold the install lock to show
 * what the repair does when another run owns the install.
 */
#include "apps/setup/repair.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "apps/setup/first_install.h"
#include "apps/setup/install_steps.h"
#include "apps/setup/repair_steps.h"
#include "apps/setup/setup_paths.h"
#include "core/install_folder_names.h"
#include "core/os/lock_file.h"
#include "core/step_hooks.h"
#include "tests/support/enum_words.h"
#include "tests/support/env_guard.h"
#include "tests/support/fail_at_every_step.h"
#include "tests/support/folder_swapper.h"
#include "tests/support/held_folder.h"
#include "tests/support/log_records.h"
#include "tests/support/manifest_text.h"
#include "tests/support/process_probe.h"
#include "tests/support/setup_payload.h"
#include "tests/support/signing.h"
#include "update/install_state.h"
#include "update/installed_build.h"
#include "update/manifest.h"
#include "update/product_paths.h"
#include "update/trusted_build.h"
#include "update/update_decision.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// Returns 0 when stat fails, so a file that vanished never matches the inode recorded while it
// existed; an unchanged inode means the file was kept or changed in place, not replaced by a new
// copy.
ino_t Inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Collects the "path" of each entry of the manifest's "files" array in file order, which the tests
// compare exactly; a manifest that cannot be read as JSON yields an empty list.
std::vector<std::string> ManifestPaths(const fs::path& manifest) {
    nlohmann::json value;
    std::vector<std::string> paths;
    if (ReadJsonFile(manifest, value)) {
        for (const nlohmann::json& entry : value["files"]) {
            paths.push_back(entry["path"]);
        }
    }
    return paths;
}

// Each test starts from a finished first install made with no desktop entry and no launch, so
// every difference a test sees comes from its own changes and the repair.
class RepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::UseInMemoryLogging();
        SetupInstallRequest install;
        install.sourceRoot = box_.payload;
        install.installRoot = box_.installRoot;
        install.startMenuShortcutPath = box_.startMenuShortcut;
        install.launchAfterInstall = false;
        ASSERT_TRUE(SetupFirstInstall(install, {}, {}).ok);
        // The menu entry is removed so a test can see whether the repair writes it again.
        fs::remove(box_.startMenuShortcut);
        // Clearing the records leaves only what the repair itself logs for the log checks.
        Core::ClearInMemoryLogRecords();
    }

    // Positional initialisation follows SetupRepairRequest's field order: source, root, menu
    // entry, desktop entry, channel "dev", no desktop entry; the lock wait stays at 30000 ms and
    // no wait notice is set.
    SetupRepairRequest Request() const {
        return {box_.payload, box_.installRoot, box_.startMenuShortcut, box_.desktopShortcut, "dev", false};
    }

    fs::path Installed(const char* name) const { return box_.installRoot / name; }
    fs::path Config() const { return box_.installRoot / "config" / "launcher.json"; }

    Testing::SetupSandbox box_;
};

TEST_F(RepairTest, AnIntactInstallKeepsItsFilesAndGetsManifestAndShortcutAgain) {
    // Taken before the repair to prove a launcher whose bytes already match is left in place.
    const ino_t launcher = Inode(Installed("GloamvaleLauncher.exe"));
    const std::string config = ReadFile(Config());
    // With the manifest gone, "manifest=written" shows that the repair created it again.
    fs::remove(Installed("install_manifest.json"));

    const SetupRepairResult result = SetupRepair(Request(), {});
    ASSERT_TRUE(result.ok) << result.message;
    // The six inspected files are the three programs and their three signatures; none differs from
    // the payload, so none is restored and the configuration is kept.
    EXPECT_EQ(FormatSetupRepairSummary(result),
              "Setup repair: repaired (inspected=6, restored=0, config=preserved, manifest=written, shortcut=ready). "
              "Setup repair and uninstall validated");
    EXPECT_EQ(result.message, "Gloamvale launcher install repaired and verified.");
    EXPECT_EQ(Inode(Installed("GloamvaleLauncher.exe")), launcher) << "an identical file is not replaced";
    EXPECT_EQ(ReadFile(Config()), config);
    EXPECT_EQ(result.manifestPath, Installed("install_manifest.json"));
    // The six payload files come first, in payload order, and the configuration always comes last,
    // since it is written by repair rather than copied from the payload.
    EXPECT_EQ(ManifestPaths(result.manifestPath),
              (std::vector<std::string>{"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe",
                                        "GloamvaleLauncher.exe.sig", "GloamvaleBootstrapper.exe.sig",
                                        "GloamvaleUpdater.exe.sig", "config/launcher.json"}));
    EXPECT_EQ(Testing::DesktopEntryComplaints(box_.startMenuShortcut), "");
    // The request leaves createDesktopShortcut false, so no desktop entry is made and the
    // summary's "shortcut=ready" covers only the menu entry.
    EXPECT_FALSE(result.desktopShortcutReady);
    EXPECT_FALSE(fs::exists(box_.desktopShortcut));
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Info),
              std::vector<std::string>{"Gloamvale launcher install repaired and verified."});
}

// A repair whose step fails, whichever it is, reports the failure (the
// clean-ups and the record of a launcher put back excepted: the repair does
// without them) and leaves what the next repair completes.
TEST_F(RepairTest, AFailedStepIsCompletedByTheNextRepair) {
    // Interrupting any of these three steps still ends in ok; an interrupt at any other step must
    // be reported as a failure.
    const std::set<RepairStep> withoutFailure = {RepairStep::RemoveLeftovers, RepairStep::RecordLauncherBuild,
                                                 RepairStep::RemoveUnfinishedMark};
    SetupRepairRequest request = Request();
    request.createDesktopShortcut = true;
    // Each run damages the launcher and the configuration again, so every step (restore, backup,
    // rewrite, manifest, both entries) has something to do.
    const auto repair = [&] {
        WriteFile(Installed("GloamvaleLauncher.exe"), "damaged");
        WriteFile(Config(), "not a configuration");
        return SetupRepair(request, {});
    };
    // For each step the callback gets whether the interrupted run reached it and that run's
    // result; every step must be reached, which holds because the run always has a file to restore
    // and a configuration to back up.
    Testing::FailAtEveryStep<RepairStep>(repair, [&](RepairStep step, bool reached, const SetupRepairResult& failed) {
        ASSERT_TRUE(reached);
        EXPECT_EQ(failed.ok, withoutFailure.contains(step)) << failed.message;
        // This follow-up repair does not damage anything again: it starts from whatever the
        // interrupted run left, and must still finish the launcher, the configuration and both
        // entries.
        const SetupRepairResult next = SetupRepair(request, {});
        EXPECT_TRUE(next.ok) << next.message;
        EXPECT_EQ(ReadFile(Installed("GloamvaleLauncher.exe")), ReadFile(box_.payload / "GloamvaleLauncher.exe"));
        EXPECT_TRUE(nlohmann::json::accept(ReadFile(Config())));
        EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
        EXPECT_TRUE(fs::exists(box_.desktopShortcut));
    });
}

TEST_F(RepairTest, DamagedMissingAndNewPayloadFilesAreRestoredAndCounted) {
    WriteFile(Installed("GloamvaleLauncher.exe"), "damaged");
    fs::remove(Installed("GloamvaleUpdater.exe.sig"));
    // A file present only in the payload raises the inspected count from 6 to 7 and must be copied
    // in.
    WriteFile(box_.payload / "openal.dll", "new dll");
    // A file present only in the install is neither removed nor listed in the manifest.
    WriteFile(Installed("retired.dll"), "only in the install");

    const SetupRepairResult result = SetupRepair(Request(), {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.inspected, 7u);
    // Three restored: the damaged launcher, the missing updater signature and the new DLL.
    EXPECT_EQ(result.restored, 3u);
    for (const char* name : {"GloamvaleLauncher.exe", "GloamvaleUpdater.exe.sig", "openal.dll"}) {
        EXPECT_EQ(ReadFile(Installed(name)), ReadFile(box_.payload / name)) << name;
    }
    // A restored program must also be executable, not only have the payload's bytes.
    EXPECT_EQ(::access(Installed("GloamvaleLauncher.exe").c_str(), X_OK), 0);
    EXPECT_EQ(ReadFile(Installed("retired.dll")), "only in the install");
    const std::vector<std::string> paths = ManifestPaths(result.manifestPath);
    // The new file is listed fourth, after the three programs and before the signatures.
    EXPECT_EQ(paths[3], "openal.dll");
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "retired.dll"), 0);
    nlohmann::json manifest;
    ASSERT_TRUE(ReadJsonFile(result.manifestPath, manifest));
    // The digest recorded for a restored file is that of the payload copy.
    EXPECT_EQ(manifest["files"][0]["sha256"], Testing::Sha256HexOfFile(box_.payload / "GloamvaleLauncher.exe"));
}

// A launcher that updated itself to build 190, then a repair: when it puts
// setup's launcher back, the install state names the restored build, so the
// next update check offers build 190 again. Nothing else is recorded.
TEST_F(RepairTest, ARestoredLauncherIsRecordedSoItsNewerBuildIsOfferedAgain) {
    Testing::EnvGuard env;
    // The state file path is read only after these variables are set, so it follows them and lies
    // inside the sandbox.
    env.Set("LOCALAPPDATA", (box_.dir / "local").string());
    env.Unset("GLOAMVALE_PRODUCT_NAME");
    const fs::path stateFile = Update::GetLocalProductPaths().stateFile;
    // The launcher build that setup itself carries for the "dev" channel; a repair that puts
    // setup's launcher back must record this build.
    const std::int32_t setupBuild = Update::CompiledBuildIdentity("dev").installedLauncherBuild;

    const std::string platform(Update::CurrentPlatformName());
    Testing::TestManifestPackage game;
    game.platform = platform;
    // The manifest offers launcher build 190, which the state written below claims is already
    // installed.
    const Update::ManifestParseResult manifest = Update::ParseManifest(
        Testing::BuildManifestJson({game, Testing::LauncherManifestPackage(platform, std::string(64, 'a'), "190")}),
        Update::StandardManifestParseOptions());
    ASSERT_TRUE(manifest.ok) << manifest.message;

    struct Case {
        const char* name;
        bool launcherReplaced;  // the install holds the self-updated launcher
        fs::path stateInstallRoot;
        // expected
        std::int32_t recordedBuild;
        Update::UpdateAction decision;
    };
    // Only a launcher actually put back, in the install that the state names, lowers the recorded
    // build; a launcher left as it was, or a state file of another root, keeps 190 and the check
    // finds nothing newer.
    const Case cases[] = {
        {"self-updated launcher put back", true, box_.installRoot, setupBuild,
         Update::UpdateAction::LauncherUpdateAvailable},
        {"launcher left as it was", false, box_.installRoot, 190, Update::UpdateAction::UpToDate},
        {"state of another install", true, box_.dir / "elsewhere", 190, Update::UpdateAction::UpToDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is rebuilt for every case so that a build recorded by one case cannot leak
        // into the next.
        Update::LocalInstallState state = Update::MakeDefaultLocalInstallState(c.stateInstallRoot, "dev");
        state.installedLauncherBuild = 190;
        state.installedGameBuild = 180;
        ASSERT_TRUE(Update::SaveLocalInstallState(stateFile, state).ok);
        if (c.launcherReplaced) {
            // Bytes that differ from the payload make the repair restore the launcher.
            WriteFile(Installed("GloamvaleLauncher.exe"), "launcher of build 190");
        }

        ASSERT_TRUE(SetupRepair(Request(), {}).ok);
        EXPECT_EQ(ReadFile(Installed("GloamvaleLauncher.exe")), ReadFile(box_.payload / "GloamvaleLauncher.exe"));
        const Update::LocalInstallStateResult recorded = Update::LoadLocalInstallState(stateFile);
        ASSERT_TRUE(recorded.ok) << recorded.message;
        EXPECT_EQ(recorded.state.installedLauncherBuild, c.recordedBuild);
        // The game build is untouched in every case, repair records only the launcher build.
        EXPECT_EQ(recorded.state.installedGameBuild, 180);

        // The decision is compared by name so that a mismatch prints readable action names instead
        // of numbers.
        const Update::UpdateDecision decision =
            DecideUpdate(manifest.document, Update::ResolveTrustedBuildSnapshot("dev"));
        EXPECT_EQ(Update::UpdateActionName(decision.action), UpdateActionName(c.decision));
        if (c.decision == Update::UpdateAction::LauncherUpdateAvailable) {
            EXPECT_EQ(decision.targetLauncherBuild, 190);
        }
    }
}

TEST_F(RepairTest, LauncherConfigurations) {
    // A valid configuration whose channel and manifest URL differ from the request's, to show that
    // a kept file is not brought in line with the request.
    const std::string kept = R"({"schemaVersion":1,"channel":"beta","manifestUrl":"https://elsewhere/x.json"})";
    struct Case {
        const char* name;
        std::optional<std::string> config;  // nullopt: no file
        const char* summaryConfig;
        bool backup;
        const char* manifestChannel;
    } cases[] = {
        {"valid, other channel", kept, "preserved", false, "beta"},
        {"schema 2", R"({"schemaVersion":2,"channel":"beta","manifestUrl":""})", "rewritten", true, "rc"},
        {"not JSON", "{broken", "rewritten", true, "rc"},
        {"no manifest URL", R"({"schemaVersion":1,"channel":"beta"})", "rewritten", true, "rc"},
        {"missing", std::nullopt, "rewritten", false, "rc"},
    };
    // Request channel "rc": a kept configuration keeps the manifest on its own channel ("beta"),
    // while any rewritten one is written for "rc"; only an invalid existing file is backed up, a
    // missing one has nothing to back up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole folder means the missing case also lacks "config", which the repair
        // must then create.
        fs::remove_all(Config().parent_path());
        if (c.config) {
            WriteFile(Config(), *c.config);
        }
        SetupRepairRequest request = Request();
        request.channel = "rc";
        const SetupRepairResult result = SetupRepair(request, {});
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_NE(FormatSetupRepairSummary(result).find(std::string(", config=") + c.summaryConfig + ","),
                  std::string::npos);
        EXPECT_EQ(result.configBackedUp, c.backup);
        if (c.backup) {
            const std::string name = result.configBackupPath.filename().string();
            EXPECT_EQ(result.configBackupPath.parent_path(), Config().parent_path());
            EXPECT_EQ(name.rfind("launcher.json.backup.", 0), 0u) << name;
            // 21 is the length of "launcher.json.backup.", so everything after that prefix must be
            // digits.
            EXPECT_EQ(name.find_first_not_of("0123456789", 21), std::string::npos) << name;
            // The backup holds the invalid file byte for byte.
            EXPECT_EQ(ReadFile(result.configBackupPath), *c.config);
        } else {
            EXPECT_TRUE(result.configBackupPath.empty());
        }
        if (c.summaryConfig == std::string("preserved")) {
            EXPECT_EQ(ReadFile(Config()), kept);
        } else {
            // A rewritten configuration is exactly the default one for this root and the request's
            // channel.
            EXPECT_EQ(ReadFile(Config()), SerializeSetupJson(MakeDefaultLauncherConfig(box_.installRoot, "rc")));
        }
        nlohmann::json manifest;
        ASSERT_TRUE(ReadJsonFile(result.manifestPath, manifest));
        EXPECT_EQ(manifest["channel"], c.manifestChannel);
        EXPECT_EQ(manifest["files"].back()["path"], "config/launcher.json");
        // The configuration is hashed as it lies after the repair, kept or rewritten.
        EXPECT_EQ(manifest["files"].back()["sha256"], Testing::Sha256HexOfFile(Config()));
        // No file with the ".pending" suffix is left beside the configuration once the repair
        // succeeds.
        EXPECT_FALSE(fs::exists(Trust::WithSuffix(Config(), ".pending")));
    }
}

// A folder of the install that is a link to another place is never written
// through: neither the invalid configuration's backup nor the new one lands
// outside the install.
TEST_F(RepairTest, ALinkedConfigFolderIsNotFollowedOutOfTheInstall) {
    const fs::path outside = box_.dir / "outside";
    WriteFile(outside / "launcher.json", R"({"schemaVersion":2})");
    fs::remove_all(Config().parent_path());
    // The "config" folder is now a link to an outside folder holding a schema-2, hence invalid,
    // configuration.
    fs::create_directory_symlink(outside, Config().parent_path());

    const SetupRepairResult result = SetupRepair(Request(), {});
    EXPECT_FALSE(result.ok);
    // The repair stops at the backup, the first write into that folder.
    EXPECT_EQ(result.status, SetupRepairStatus::ConfigBackupFailed);
    EXPECT_EQ(result.message, "Invalid launcher config could not be backed up.");
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "launcher.json");
    // The outside folder still holds just its one file, and its contents are unchanged.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadFile(outside / "launcher.json"), R"({"schemaVersion":2})");
}

// A FIFO where the configuration or the manifest belongs, or a link to one,
// never holds the repair up: the configuration reads as invalid (and, as it
// cannot be copied, its backup fails); the manifest is replaced.
TEST_F(RepairTest, AFifoInPlaceOfASetupFileIsNeverWaitedOn) {
    // One FIFO outside the install serves as the target of the link cases.
    const fs::path fifo = box_.dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path at;
        bool throughLink;
        SetupRepairStatus status;
    } cases[] = {
        {"FIFO as the configuration", Config(), false, SetupRepairStatus::ConfigBackupFailed},
        {"link to a FIFO as the configuration", Config(), true, SetupRepairStatus::ConfigBackupFailed},
        {"FIFO as the manifest", Installed("install_manifest.json"), false, SetupRepairStatus::Repaired},
        {"link to a FIFO as the manifest", Installed("install_manifest.json"), true, SetupRepairStatus::Repaired},
    };
    // The valid configuration is kept to be put back after each case.
    const std::string config = ReadFile(Config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(c.at);
        if (c.throughLink) {
            fs::create_symlink(fifo, c.at);
        } else {
            ASSERT_EQ(::mkfifo(c.at.c_str(), 0600), 0);
        }
        const SetupRepairResult result = SetupRepair(Request(), {});
        EXPECT_EQ(result.status, c.status) << result.message;
        // The configuration is valid and kept only in the manifest cases.
        EXPECT_EQ(result.configPreserved, c.status == SetupRepairStatus::Repaired);
        if (c.status == SetupRepairStatus::Repaired) {
            // symlink_status does not follow links, so this proves the link itself was replaced by
            // a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.at)));
        }
        EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo) << "what a link pointed to stays as it was";
        // Resets the install so every case starts with a valid configuration and no FIFO.
        fs::remove(c.at);
        WriteFile(Config(), config);
    }
}

// What a repair cut short left behind is removed by the next repair, also
// beside files that already match.
TEST_F(RepairTest, LeftoversOfAnEarlierRepairAreRemoved) {
    WriteFile(Installed("GloamvaleLauncher.exe.repair.backup"), "older launcher");
    WriteFile(Installed("openal.dll.repair.pending"), "half a copy");
    // Has ".repair" inside its name but not as a leftover suffix, so the repair must keep it.
    WriteFile(Installed("notes.repair.txt"), "the user's");
    const SetupRepairResult result = SetupRepair(Request(), {});
    ASSERT_TRUE(result.ok) << result.message;
    // Removing leftovers does not count as restoring a file.
    EXPECT_EQ(result.restored, 0u);
    EXPECT_FALSE(fs::exists(Installed("GloamvaleLauncher.exe.repair.backup")));
    EXPECT_FALSE(fs::exists(Installed("openal.dll.repair.pending")));
    EXPECT_EQ(ReadFile(Installed("notes.repair.txt")), "the user's");
}

// A program that lost its execute bit is put right by the repair, even
// though its bytes match.
TEST_F(RepairTest, ProgramsGetTheirModeBack) {
    // The launcher loses every execute bit.
    fs::permissions(Installed("GloamvaleLauncher.exe"), static_cast<fs::perms>(0644));
    // Still executable by its owner, yet 0700 differs from 0755, so it counts as wrong as well.
    fs::permissions(Installed("GloamvaleUpdater.exe"), static_cast<fs::perms>(0700));
    const ino_t launcher = Inode(Installed("GloamvaleLauncher.exe"));
    const SetupRepairResult result = SetupRepair(Request(), {});
    ASSERT_TRUE(result.ok) << result.message;
    // Two restored: the launcher and the updater; a mode fixed alone counts as a restore, and the
    // bootstrapper is untouched.
    EXPECT_EQ(result.restored, 2u);
    for (const char* name : {"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe"}) {
        EXPECT_EQ(fs::status(Installed(name)).permissions(), static_cast<fs::perms>(0755)) << name;
    }
    // The same inode shows the mode was set on the existing file rather than by copying it again.
    EXPECT_EQ(Inode(Installed("GloamvaleLauncher.exe")), launcher) << "the mode is set, no copy made";
    // A second repair finds nothing to restore, so the modes it set hold.
    EXPECT_EQ(SetupRepair(Request(), {}).restored, 0u);
}

TEST_F(RepairTest, ALinkedRootIsRefusedByTheFolderItPointsTo) {
    const fs::path link = box_.dir / "linked-root";
    fs::create_directory_symlink(box_.installRoot, link);
    WriteFile(Installed("GloamvaleUpdater.exe"), "damaged");
    SetupRepairRequest request = Request();
    request.installRoot = link;
    // The root itself is a link to the real install, which still holds a damaged updater.
    const SetupRepairResult result = SetupRepair(request, {});
    EXPECT_EQ(result.status, SetupRepairStatus::InstallUnavailable);
    EXPECT_EQ(result.message, "Repair refused an install root that is a link; the folder it points to is \"" +
                                  fs::canonical(box_.installRoot).string() + "\".");
    // The refusal happens before any file is restored.
    EXPECT_EQ(ReadFile(Installed("GloamvaleUpdater.exe")), "damaged");
}

// A link of the caller's above the root is followed, but what outlives the
// run (the manifest, the menu entry, a rewritten configuration) names the
// folder reached, not a link that may later point elsewhere.
TEST_F(RepairTest, ARootReachedThroughALinkIsRecordedAsTheFolderReached) {
    const fs::path linkedParent = box_.dir / "linked-parent";
    fs::create_directory_symlink(box_.installRoot.parent_path(), linkedParent);
    // An invalid configuration forces a rewrite, so the new configuration's recorded root can be
    // checked too.
    WriteFile(Config(), "{not json");
    SetupRepairRequest request = Request();
    // Only a folder above the root is a link; the root's own last part is a real folder.
    request.installRoot = linkedParent / box_.installRoot.filename();

    const SetupRepairResult result = SetupRepair(request, {});
    ASSERT_TRUE(result.ok) << result.message;
    const std::string reached = fs::canonical(box_.installRoot).string();
    nlohmann::json manifest;
    ASSERT_TRUE(ReadJsonFile(Installed("install_manifest.json"), manifest));
    EXPECT_EQ(manifest["installRoot"], reached);
    nlohmann::json config;
    ASSERT_TRUE(ReadJsonFile(Config(), config));
    EXPECT_EQ(config["installRoot"], reached);
    const std::string entry = ReadFile(box_.startMenuShortcut);
    // Every recorded root, in the manifest, the configuration and the menu entry, is the canonical
    // folder.
    EXPECT_NE(entry.find("Path=" + reached + "\n"), std::string::npos) << entry;
    // The link's path appears nowhere in the menu entry.
    EXPECT_EQ(entry.find(linkedParent.string()), std::string::npos) << entry;
}

// A second process swaps "config" between the real folder and a link to a
// folder outside the install while the repair backs up and rewrites an
// invalid configuration: nothing outside is ever written.
TEST_F(RepairTest, AFolderSwappedForALinkNeverCarriesAWriteOutOfTheRoot) {
    const fs::path outside = box_.dir / "outside";
    WriteFile(outside / "launcher.json", R"({"schemaVersion":2})");
    // Twelve rounds give the swapper many chances to hit the backup or the rewrite at different
    // moments.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(Config().parent_path());
        WriteFile(Config(), R"({"schemaVersion":2})");
        SetupRepairResult result;
        {
            // The swapper lives only for the repair call, so the outside folder is checked with no
            // swapping going on.
            const Testing::FolderSwapper swapper(Config().parent_path(), outside);
            result = SetupRepair(Request(), {});
        }
        // Depending on when the swap hits, the repair may succeed or stop at the backup or at a
        // restore; any of those is accepted.
        EXPECT_TRUE(result.ok || result.status == SetupRepairStatus::ConfigBackupFailed ||
                    result.status == SetupRepairStatus::RepairFailed)
            << result.message;
        // Whatever the outcome, the outside folder never gains an entry and its one file is never
        // changed.
        ASSERT_EQ(Testing::ListTree(outside), std::vector<fs::path>{"launcher.json"});
        ASSERT_EQ(ReadFile(outside / "launcher.json"), R"({"schemaVersion":2})");
    }
}

// Another process of this account (a launcher update being applied) holds the
// install lock; it lets go at once when `untilOthersWait` finds a process
// waiting for the lock file (the repair), else only when killed.
pid_t HoldInstallLockInChild(const fs::path& installRoot, bool untilOthersWait) {
    // The child reports over this pipe whether it got the lock, so the parent returns only once
    // the lock is held.
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    // Flushing stdio before fork keeps buffered output from being written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The lock is held for as long as the child lives, which is until it exits or is killed.
        const Core::Os::LockFile lock = Testing::TakeLockIn(installRoot, Core::InstallFolderNames::kInstallLock);
        const char taken = lock.held() ? '1' : '0';
        (void)!::write(ready[1], &taken, 1);
        if (untilOthersWait) {
            // The child exits, letting go of the lock, as soon as one other process holds the lock
            // file open.
            Testing::WaitUntilHeldOpenBy(1, installRoot / Core::InstallFolderNames::kInstallLock);
            ::_exit(0);
        }
        ::pause();
        ::_exit(0);
    }
    // Returns -1 if fork failed, nothing was read, or the child could not take the lock; both pipe
    // ends are closed in the parent either way.
    char taken = '0';
    const bool held = child > 0 && ::read(ready[0], &taken, 1) == 1 && taken == '1';
    ::close(ready[0]);
    ::close(ready[1]);
    return held ? child : -1;
}

// Kills the child, even one that already exited, and reaps it so no zombie is left between tests.
void EndChild(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST_F(RepairTest, NothingIsRestoredUnderARunThatHoldsTheInstall) {
    // Differs from the payload, so a repair that went ahead would replace it.
    WriteFile(Installed("GloamvaleLauncher.exe"), "being replaced by an update");
    const pid_t apply = HoldInstallLockInChild(box_.installRoot, false);
    ASSERT_GT(apply, 0);
    SetupRepairRequest request = Request();
    // A short wait keeps the refusal from taking the default 30 seconds.
    request.installLockWaitMs = 100;
    // Said at once, before the wait: which program, for how long.
    std::vector<std::string> said;
    // Collects each notice line as it is given.
    request.waitNotice = [&said](const std::string& line) { said.push_back(line); };
    const SetupRepairResult refused = SetupRepair(request, {});
    const std::string lockPath = (box_.installRoot / Core::InstallFolderNames::kInstallLock).string();
    // Exactly one line, naming the holder's program, its process id, the wait and the lock path.
    EXPECT_EQ(said, std::vector<std::string>{"Repair waits up to 100 milliseconds for " +
                                             Core::Os::ProgramOfProcess(apply) + " (process " + std::to_string(apply) +
                                             "), which holds this install's lock \"" + lockPath + "\"."});
    // The holder is killed only after the repair has returned, so the whole wait ran against a
    // held lock.
    EndChild(apply);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, SetupRepairStatus::InstallUnavailable);
    EXPECT_EQ(refused.message, "Another run of this install holds its lock \"" + lockPath + "\"" +
                                   Testing::HolderOfThisProgram(apply) +
                                   ". Repair changed nothing; run it again when that run has finished.");
    // Stopped before the configuration step: nothing says it was blocked.
    EXPECT_EQ(FormatSetupRepairSummary(refused),
              "Setup repair: install-unavailable (inspected=0, restored=0, config=none, manifest=none, "
              "shortcut=none).");
    // Neither the damaged launcher nor the restored count changed under the held lock.
    EXPECT_EQ(ReadFile(Installed("GloamvaleLauncher.exe")), "being replaced by an update");
    EXPECT_EQ(refused.restored, 0u);

    // A run that ends while repair waits: repair goes on after it.
    const pid_t shortApply = HoldInstallLockInChild(box_.installRoot, true);
    ASSERT_GT(shortApply, 0);
    // With the default wait, the repair outlasts the short holder and then restores the launcher.
    const SetupRepairResult repaired = SetupRepair(Request(), {});
    EndChild(shortApply);
    ASSERT_TRUE(repaired.ok) << repaired.message;
    EXPECT_EQ(ReadFile(Installed("GloamvaleLauncher.exe")), ReadFile(box_.payload / "GloamvaleLauncher.exe"));
}

// Each case changes one request value or the payload; every refusal must come before the repair
// writes anything or inspects a file.
TEST_F(RepairTest, RefusalsComeBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::function<void(SetupRepairRequest&)> change;
        SetupRepairStatus status;
        const char* message;
    } cases[] = {
        {"root is the source", [this](auto& r) { r.installRoot = box_.payload; }, SetupRepairStatus::InvalidRequest,
         "Repair source, install, shortcut, or channel values are invalid."},
        {"root below the source", [this](auto& r) { r.installRoot = box_.payload / "x"; },
         SetupRepairStatus::InvalidRequest, nullptr},
        {"bare root", [](auto& r) { r.installRoot = "/"; }, SetupRepairStatus::InvalidRequest, nullptr},
        {"relative source", [](auto& r) { r.sourceRoot = "payload"; }, SetupRepairStatus::InvalidRequest, nullptr},
        {"33-letter channel", [](auto& r) { r.channel = std::string(33, 'a'); }, SetupRepairStatus::InvalidRequest,
         nullptr},
        {"channel with slash", [](auto& r) { r.channel = "a/b"; }, SetupRepairStatus::InvalidRequest, nullptr},
        {"desktop without path",
         [](auto& r) {
             r.createDesktopShortcut = true;
             r.desktopShortcutPath.clear();
         },
         SetupRepairStatus::InvalidRequest, nullptr},
        {"missing root", [this](auto& r) { r.installRoot = box_.dir / "nothing"; },
         SetupRepairStatus::InstallUnavailable, "Repair requires an existing install root."},
        {"root is a file",
         [this](auto& r) {
             WriteFile(box_.dir / "a-file", "");
             r.installRoot = box_.dir / "a-file";
         },
         SetupRepairStatus::InstallUnavailable, nullptr},
        {"no bootstrapper in the source",
         [this](auto&) { fs::rename(box_.payload / "GloamvaleBootstrapper.exe", box_.dir / "moved.exe"); },
         SetupRepairStatus::PayloadUnavailable, "Repair source is missing required setup payload."},
    };
    // With the manifest removed, any manifest a refused repair wrote would show up.
    fs::remove(Installed("install_manifest.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRepairRequest request = Request();
        c.change(request);
        const SetupRepairResult result = SetupRepair(request, {});
        EXPECT_EQ(result.status, c.status);
        // A null message means only the status is checked for that case.
        if (c.message != nullptr) {
            EXPECT_EQ(result.message, c.message);
        }
        // Refusals happen before any payload file is inspected and before the manifest or the menu
        // entry is written.
        EXPECT_EQ(result.inspected, 0u);
        EXPECT_FALSE(fs::exists(Installed("install_manifest.json")));
        EXPECT_FALSE(fs::exists(box_.startMenuShortcut));
    }
    // A value outside the status table names itself as "invalid-request".
    EXPECT_EQ(SetupRepairStatusName(static_cast<SetupRepairStatus>(8)), "invalid-request");
}

// A folder of the caller's moved away once the walk to the install root is
// done, and another put at its name that holds entries of the entries'
// names.
struct EntryFolderSwap {
    // The folder moved away.
    fs::path folder;
    // Where it is moved to.
    fs::path aside;
    // Entry paths below the folder, written afresh after the move.
    std::vector<fs::path> planted;
};

void SwapEntryFolder(const EntryFolderSwap& swap) {
    // The move comes first, so the planted files land in a new folder at the old name, not in the
    // one the entries should go to.
    fs::rename(swap.folder, swap.aside);
    for (const fs::path& entry : swap.planted) {
        WriteFile(entry, "planted");
    }
}

// The menu and desktop entry folders of an install and of a repair are
// reached below the folders the walk to the install root passed and held (a
// default install's home and ~/.local/share), not by another walk from "/",
// before anything is written, and the entries are written into the folders
// held then or made below them: a folder of theirs swapped once that walk
// is done (at the install's staging, at the repair's lock) is not where the
// entries go. The install's entry folders are not there yet, the repair's
// are.
TEST_F(RepairTest, EntryFoldersAreReachedBelowTheFoldersTheRootsWalkPassed) {
    // A home of its own, so that removing it between rounds touches nothing else in the sandbox.
    const fs::path home = box_.dir / "home";
    const SetupInstallRequest install{
        .sourceRoot = box_.payload,
        .installRoot = home / ".local/share/Gloamvale",
        .startMenuShortcutPath = home / ".local/share/applications/Gloamvale/Gloamvale.desktop",
        .desktopShortcutPath = home / "Desktop/Gloamvale.desktop",
        .createDesktopShortcut = true,
        .launchAfterInstall = false};
    const SetupRepairRequest repair{
        box_.payload, install.installRoot, install.startMenuShortcutPath, install.desktopShortcutPath, "dev", true};
    const std::vector<fs::path> entries = {install.startMenuShortcutPath, install.desktopShortcutPath};
    // Both runs are checked, each with either the home folder or .local/share swapped.
    for (const bool repairs : {false, true}) {
        for (const fs::path& swapped : {home, home / ".local/share"}) {
            SCOPED_TRACE(std::string(repairs ? "repair, " : "install, ") + swapped.string());
            EntryFolderSwap swap{swapped, swapped.string() + ".moved", {}};
            // Each round starts from a fresh home with only .local/share inside, so the install's
            // entry folders do not exist yet.
            fs::remove_all(home);
            fs::remove_all(box_.dir / "home.moved");
            fs::create_directories(home / ".local/share");
            for (const fs::path& entry : entries) {
                // An entry is planted only when it lies below the swapped folder: both when home
                // is swapped, only the menu entry when .local/share is.
                if (entry.lexically_relative(swapped).begin()->string() != "..") {
                    swap.planted.push_back(entry);
                }
            }
            bool ok = false;
            if (repairs) {
                // The repair case first needs an installed product, made without a hook.
                ASSERT_TRUE(SetupFirstInstall(install, {}, {}).ok);
                // At LockTaken the hook swaps the folder; returning false lets the repair go on
                // uninterrupted.
                Core::SetStepHook<RepairStep>(
                    +[](RepairStep step, void* context) {
                        if (step == RepairStep::LockTaken) {
                            SwapEntryFolder(*static_cast<const EntryFolderSwap*>(context));
                        }
                        return false;
                    },
                    &swap);
                ok = SetupRepair(repair, {}).ok;
                // The hook is cleared before the next case runs.
                Core::SetStepHook<RepairStep>(nullptr, nullptr);
            } else {
                // The install swaps at CreateStaging, its point after the walk to the root.
                Core::SetStepHook<InstallStep>(
                    +[](InstallStep step, void* context) {
                        if (step == InstallStep::CreateStaging) {
                            SwapEntryFolder(*static_cast<const EntryFolderSwap*>(context));
                        }
                        return false;
                    },
                    &swap);
                ok = SetupFirstInstall(install, {}, {}).ok;
                Core::SetStepHook<InstallStep>(nullptr, nullptr);
            }
            EXPECT_TRUE(ok);
            for (const fs::path& entry : entries) {
                SCOPED_TRACE(entry.string());
                const bool moved = std::find(swap.planted.begin(), swap.planted.end(), entry) != swap.planted.end();
                // A moved entry must have been written into the folder moved aside, at the same
                // relative path.
                const fs::path written = moved ? swap.aside / entry.lexically_relative(swapped) : entry;
                EXPECT_EQ(Testing::DesktopEntryComplaints(written), "");
                if (moved) {
                    // The file planted at the entry's old path is left untouched.
                    EXPECT_EQ(ReadFile(entry), "planted");
                }
            }
        }
    }
}

TEST_F(RepairTest, ShortcutFailuresComeAfterTheManifest) {
    struct Case {
        const char* name;
        bool desktop;
        const char* summaryShortcut;
    } cases[] = {
        {"start menu", false, "none"},
        {"desktop", true, "ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRepairRequest request = Request();
        request.createDesktopShortcut = c.desktop;
        // Fails only the entry named by the case and passes every other entry to the built-in
        // writer, clearing its message on success.
        const ShortcutCreator creator = [&](const SetupShortcutRequest& shortcut, std::string& message) {
            // Every call must start with an empty message, so text from an earlier entry cannot
            // leak into this one.
            EXPECT_EQ(message, "") << "each call starts with an empty message";
            if (shortcut.shortcutPath == (c.desktop ? box_.desktopShortcut : box_.startMenuShortcut)) {
                message = "no shortcut today";
                return false;
            }
            return CreateDesktopEntryShortcut(shortcut, message) && (message.clear(), true);
        };
        const SetupRepairResult result = SetupRepair(request, creator);
        // The creator's own message becomes the repair's message.
        EXPECT_EQ(result.status, SetupRepairStatus::ShortcutFailed);
        EXPECT_EQ(result.message, "no shortcut today");
        // The manifest is written before either entry; the summary reads "shortcut=none" when the
        // menu entry fails and "ready" when only the desktop entry fails, since the menu entry was
        // already made.
        EXPECT_EQ(FormatSetupRepairSummary(result),
                  std::string("Setup repair: shortcut-failed (inspected=6, restored=0, config=preserved, "
                              "manifest=written, shortcut=") +
                      c.summaryShortcut + ").");
    }
}

}  // namespace
}  // namespace Gloamvale::Setup
