// GloamvaleSetup.exe as a user runs it: from the folder that holds its
// payload, with the user's folders pinned below a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <string>

#include "apps/setup/install_steps.h"
#include "apps/setup/repair_steps.h"
#include "apps/setup/uninstall_steps.h"
#include "core/path_output.h"
#include "tests/support/enum_words.h"
#include "tests/support/game_release.h"
#include "tests/support/nginx_server.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_payload.h"
#include "tests/support/signing.h"
#include "update/install_state.h"
#include "update/installed_build.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;
using Core::FormatQuotedPath;

constexpr std::string_view kUninstallPrompt = "Type UNINSTALL to remove tracked Gloamvale install files.\n> ";
constexpr std::string_view kUserDataPrompt =
    "Type DELETE USER DATA to remove settings, logs, screenshots, and caches.\n> ";

// Fixture that runs the payload's GloamvaleSetup.exe as a user would, with every user folder
// inside box_. Each test gets its own fixture, so its own sandbox and its own digest cache.
class SetupCommandTest : public ::testing::Test {
protected:
    // work_ must exist before the first run because Setup passes it as the working folder, and
    // relative options such as --dir resolve against it.
    void SetUp() override { fs::create_directories(work_); }

    // input is fed to standard input for the typed confirmations, and an empty input gives a
    // closed stream. argv0, when set, replaces the program name that setup sees. extraEnv is added
    // after the pinned user folders.
    ProgramRun Setup(std::vector<std::string> args, std::string input = {}, std::string argv0 = {},
                     std::vector<std::string> extraEnv = {}) const {
        // Each run gets LOCALAPPDATA, APPDATA and USERPROFILE inside the sandbox, so the install
        // root, the menu entries and the user's data all land below the temporary folder. The
        // caller's extra variables are appended after these three, for example
        // GLOAMVALE_TEST_CRASH_STEP.
        std::vector<std::string> env = {"LOCALAPPDATA=" + (box_.dir / "local").string(),
                                        "APPDATA=" + (box_.dir / "roaming").string(),
                                        "USERPROFILE=" + box_.dir.path().string()};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return RunProgram(box_.payload / "GloamvaleSetup.exe", args,
                          {.workingDirectory = work_,
                           .setEnv = std::move(env),
                           .unsetEnv = {"GLOAMVALE_CACHE_DIR", "GLOAMVALE_PRODUCT_NAME"},
                           .input = std::move(input),
                           .argv0 = std::move(argv0)});
    }

    // A plain install that starts nothing afterwards. Several tests call it once per loop pass, so
    // each pass begins from a fresh install.
    void Install() const {
        const ProgramRun run = Setup({"--install", "--no-launch"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }

    // Builds the block that every uninstall prints. It is the summary, then install-root= and
    // user-data-root= as quoted by FormatQuotedPath, then the message, each followed by a line
    // feed. Tests use it for whole matches, or as a prefix when a variable file name follows.
    std::string UninstallLines(const std::string& summary, const std::string& message) const {
        return summary + "\ninstall-root=" + FormatQuotedPath(box_.installRoot) +
               "\nuser-data-root=" + FormatQuotedPath(box_.userData) + "\n" + message + "\n";
    }

    // A working install: each file the install manifest lists holds the
    // bytes it records (setup's payload as it ships, and its configuration),
    // both menu entries pass desktop-file-validate, and nothing of a run cut
    // off is left beside the install or in it.
    void ExpectWorkingInstall() const {
        nlohmann::json manifest;
        // ASSERT_NO_THROW stops these checks when the manifest is missing or is not JSON, before
        // anything indexes into it.
        ASSERT_NO_THROW(manifest = nlohmann::json::parse(ReadFile(box_.installRoot / "install_manifest.json")));
        // The manifest must list exactly seven files. This matches the removed=7 that a full
        // uninstall reports.
        ASSERT_EQ(manifest["files"].size(), 7u) << manifest.dump();
        for (const auto& file : manifest["files"]) {
            const std::string path = file["path"].get<std::string>();
            const std::string digest = Sha256HexOfFile(box_.installRoot / path);
            EXPECT_EQ(digest, file["sha256"].get<std::string>()) << path;
            // Setup writes config/launcher.json itself, so that file is checked only against its
            // recorded digest. Every other listed file must also carry the payload's bytes.
            if (path != "config/launcher.json") {
                EXPECT_EQ(digest, PayloadDigest(path)) << path;
            }
        }
        EXPECT_EQ(DesktopEntryComplaints(box_.startMenuShortcut), "");
        EXPECT_EQ(DesktopEntryComplaints(box_.desktopShortcut), "");
        // The install root's parent may hold only "Gloamvale" and the "applications" menu folder.
        // Any staging or backup folder that a cut-off run left beside the install would appear
        // here.
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(box_.installRoot.parent_path())) {
            beside.insert(entry.path().filename().string());
        }
        EXPECT_EQ(beside, (std::set<std::string>{"Gloamvale", "applications"}));
        // Every file left in the tree is checked for the suffixes of a cut-off run's temporaries.
        for (const fs::path& entry : ListTree(box_.installRoot)) {
            const std::string name = entry.filename().string();
            EXPECT_FALSE(name.ends_with(".pending") || name.ends_with(".tmp") || name.ends_with(".repair.backup"))
                << entry;
        }
    }

    // The digest of a payload file, taken once per test.
    std::string PayloadDigest(const std::string& name) const {
        // try_emplace inserts an empty digest only when the name is new, and fresh is true only
        // then. So each payload file is hashed at most once, and later calls return the cached
        // text.
        auto [entry, fresh] = payloadDigests_.try_emplace(name);
        if (fresh) {
            entry->second = Sha256HexOfFile(box_.payload / name);
        }
        return entry->second;
    }

    // box_ is declared before work_, so it is built first, as work_'s initializer needs box_.dir.
    SetupSandbox box_{true};
    fs::path work_ = box_.dir / "work";
    // Marked mutable so that the const PayloadDigest can fill it.
    mutable std::map<std::string, std::string> payloadDigests_;
};

TEST_F(SetupCommandTest, InstallRepairAndUninstallTheBuiltSuite) {
    ProgramRun run = Setup({"--install", "--no-launch", "--desktop-shortcut"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // On the first install the whole output is compared, because it holds no variable part.
    EXPECT_EQ(run.out,
              "Setup first install: installed (pending=ready, payload=verified, manifest=written, activated=yes, "
              "shortcut=created, launcher=not-started). Setup first install validated\n"
              "install-root=" + FormatQuotedPath(box_.installRoot) +
                  "\nmanifest=" + FormatQuotedPath(box_.installRoot / "install_manifest.json") +
                  "\nGloamvale launcher foundation installed and verified.\n");
    EXPECT_FALSE(fs::exists(box_.installRoot / "GloamvaleSetup.exe")) << "setup is not its own payload";
    EXPECT_EQ(DesktopEntryComplaints(box_.startMenuShortcut), "");
    EXPECT_EQ(DesktopEntryComplaints(box_.desktopShortcut), "");
    // The installed programs run.
    const ProgramRun version = RunProgram(box_.installRoot / "GloamvaleLauncher.exe", {"--version"});
    // The launcher the install placed runs and prints the same identity line as the built
    // programs.
    EXPECT_EQ(version.out, "GloamvaleLauncher | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | Channel dev\n");

    // Three kinds of damage for the repair: an updater with the wrong bytes, a configuration with
    // schemaVersion 2, and a desktop shortcut that is not a desktop entry.
    WriteFile(box_.installRoot / "GloamvaleUpdater.exe", "damaged");
    WriteFile(box_.installRoot / "config" / "launcher.json", "{\"schemaVersion\":2}");
    WriteFile(box_.desktopShortcut, "damaged");
    run = Setup({"--repair"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The config backup's name ends in a part these checks do not predict. So the output is
    // matched as a prefix up to "launcher.json.backup." and its tail is checked separately.
    // restored=1 counts the updater, and the configuration is reported on its own as rewritten.
    const std::string head = "Setup repair: repaired (inspected=6, restored=1, config=rewritten, manifest=written, "
                             "shortcut=ready). Setup repair and uninstall validated\ninstall-root=" +
                             FormatQuotedPath(box_.installRoot) +
                             "\nmanifest=" + FormatQuotedPath(box_.installRoot / "install_manifest.json") +
                             "\nconfig-backup=\"" + (box_.installRoot / "config" / "launcher.json.backup.").string();
    EXPECT_EQ(run.out.rfind(head, 0), 0u) << run.out;
    EXPECT_TRUE(run.out.ends_with("\"\nGloamvale launcher install repaired and verified.\n")) << run.out;
    // After repair, the updater holds the payload's bytes again.
    EXPECT_EQ(ReadFile(box_.installRoot / "GloamvaleUpdater.exe"), ReadFile(box_.payload / "GloamvaleUpdater.exe"));
    EXPECT_EQ(DesktopEntryComplaints(box_.desktopShortcut), "") << "an existing desktop shortcut is written anew";

    // The repair's backup is not in the manifest, so the uninstall keeps it and reports
    // install-root=retained-data. The kept file is then named in quotes, with the same variable
    // tail as before.
    run = Setup({"--uninstall", "--confirm-uninstall"});
    EXPECT_EQ(run.exitCode, 0);
    // The repair's backup of the user's configuration stays, and is named.
    const std::string lines =
        UninstallLines("Setup uninstall: uninstalled (removed=7, install-root=retained-data, "
                       "user-data=retained, shortcuts=removed). Setup repair and uninstall validated",
                       "Tracked Gloamvale files were removed; untracked install data was retained.") +
        "Uninstall kept in the install folder: \"config/launcher.json.backup.";
    EXPECT_EQ(run.out.rfind(lines, 0), 0u) << run.out;
    EXPECT_TRUE(run.out.ends_with("\".\n")) << run.out;
    EXPECT_FALSE(fs::exists(box_.desktopShortcut));
    EXPECT_FALSE(fs::exists(box_.installRoot / "GloamvaleLauncher.exe"));
}

// An uninstall killed at any point where it removes something leaves an
// install that one more uninstall removes whole.
TEST_F(SetupCommandTest, AnUninstallKilledAnywhereIsFinishedByTheNextOne) {
    // Both confirmations and the user-data removal are given as flags, so no run waits on standard
    // input.
    const std::vector<std::string> uninstall = {"--uninstall", "--confirm-uninstall", "--remove-user-data",
                                                "--confirm-remove-user-data"};
    // The sweep names each step by its word: one word per step.
    ExpectOneWordPerValue(EnumLast<Setup::UninstallStep>(), &Core::StepName<Setup::UninstallStep>, {}, "unknown");
    for (const Setup::UninstallStep value : EnumValues<Setup::UninstallStep>()) {
        const std::string step(Core::StepName(value));
        SCOPED_TRACE(step);
        // The previous pass's finishing uninstall removed everything, as the checks at the end of
        // the loop require, so this install starts clean.
        Install();
        // What a game update leaves in the install and the user's data.
        WriteFile(box_.installRoot / "Game/GloamvaleClient.exe", "client");
        WriteFile(box_.installRoot / "Packages/gloamvale_client.vdp", "package");
        WriteFile(box_.userData / "settings.json", "{}");

        // The crash variable names one step. The run must end by SIGKILL at that step, which the
        // run reports as 128 plus the signal number (137 on Linux).
        const ProgramRun killed = Setup(uninstall, {}, {}, {std::string("GLOAMVALE_TEST_CRASH_STEP=") + step});
        EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
        // The same arguments again, without the crash variable.
        const ProgramRun finished = Setup(uninstall);
        EXPECT_EQ(finished.exitCode, 0) << finished.out << finished.err;
        EXPECT_EQ(finished.out.rfind("Setup uninstall: uninstalled (", 0), 0u) << finished.out;
        // The install root, the menu entry and the user data must all be gone, whatever step the
        // first run died at.
        EXPECT_FALSE(fs::exists(box_.installRoot)) << finished.out;
        EXPECT_FALSE(fs::exists(box_.startMenuShortcut));
        EXPECT_FALSE(fs::exists(box_.userData));
    }
}

// A first install killed at any point where it changes the disk leaves what
// one more install finishes, with nothing of the cut-off run left over. Once
// the install is complete (only its lock file left to remove), the next
// install finds it installed.
TEST_F(SetupCommandTest, AFirstInstallKilledAnywhereIsFinishedByTheNextOne) {
    const std::vector<std::string> install = {"--install", "--no-launch", "--desktop-shortcut"};
    ExpectOneWordPerValue(EnumLast<Setup::InstallStep>(), &Core::StepName<Setup::InstallStep>, {}, "unknown");
    for (const Setup::InstallStep value : EnumValues<Setup::InstallStep>()) {
        const std::string step(Core::StepName(value));
        SCOPED_TRACE(step);
        // Each pass wipes the local folder, which holds the install root and the menu folder, and
        // the desktop shortcut's folder, so that no earlier install remains.
        fs::remove_all(box_.dir / "local");
        fs::remove_all(box_.desktopShortcut.parent_path());
        // What a launcher run before setup leaves: empty runtime folders,
        // which the install clears.
        fs::create_directories(box_.installRoot / "Updates");

        const ProgramRun killed = Setup(install, {}, {}, {"GLOAMVALE_TEST_CRASH_STEP=" + step});
        EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
        const ProgramRun finished = Setup(install);
        // Only a crash at RemoveLockFile leaves a complete install. There the next run reports
        // already-installed and exits with 1. After a crash at any other step it reports installed
        // and exits with 0.
        const bool complete = value == Setup::InstallStep::RemoveLockFile;
        EXPECT_EQ(finished.exitCode, complete ? 1 : 0) << finished.out << finished.err;
        EXPECT_EQ(finished.out.rfind(complete ? "Setup first install: already-installed ("
                                              : "Setup first install: installed (",
                                     0),
                  0u)
            << finished.out;
        // In both cases the install left behind must pass every check of a working install.
        ExpectWorkingInstall();
    }
}

// A first install cut short once in place, before its menu entries, is
// completed by a repair (after which an install finds it installed) or
// removed whole by an uninstall.
TEST_F(SetupCommandTest, AFirstInstallCutShortInPlaceIsRepairedOrUninstalled) {
    const std::vector<std::string> install = {"--install", "--no-launch", "--desktop-shortcut"};
    // The crash is placed at CreateMenuEntry, after the install is in place and before its menu
    // entries exist.
    const std::string cut =
        "GLOAMVALE_TEST_CRASH_STEP=" + std::string(Core::StepName(Setup::InstallStep::CreateMenuEntry));
    ASSERT_EQ(Setup(install, {}, {}, {cut}).exitCode, 128 + SIGKILL);
    // The repair is given --desktop-shortcut, so it writes both menu entries that the cut-off
    // install never made.
    ProgramRun run = Setup({"--repair", "--desktop-shortcut"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ExpectWorkingInstall();
    // Once the repair has completed the install, a new install finds it already installed.
    run = Setup(install);
    EXPECT_EQ(run.out.rfind("Setup first install: already-installed (", 0), 0u) << run.out;

    // The same wipe the install sweep uses, so that the second cut-off install starts from
    // nothing.
    fs::remove_all(box_.dir / "local");
    fs::remove_all(box_.desktopShortcut.parent_path());
    ASSERT_EQ(Setup(install, {}, {}, {cut}).exitCode, 128 + SIGKILL);
    // After the same cut, the uninstall must remove the install root entirely.
    run = Setup({"--uninstall", "--confirm-uninstall"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(box_.installRoot)) << run.out;
}

// A repair killed at any point where it changes the disk leaves what one
// more repair finishes: setup's payload back in place, recorded as setup's
// build in the install state (so the newer launcher it replaced is offered
// again), a valid configuration, and both menu entries.
TEST_F(SetupCommandTest, ARepairKilledAnywhereIsFinishedByTheNextOne) {
    const std::vector<std::string> repair = {"--repair", "--desktop-shortcut"};
    ExpectOneWordPerValue(EnumLast<Setup::RepairStep>(), &Core::StepName<Setup::RepairStep>, {}, "unknown");
    Install();
    const fs::path stateFile = box_.installRoot / "install_state.json";
    // This is the launcher build compiled into setup for the dev channel. After every finished
    // repair the install state must record this build, not 190.
    const std::int32_t setupBuild = Update::CompiledBuildIdentity("dev").installedLauncherBuild;
    for (const Setup::RepairStep value : EnumValues<Setup::RepairStep>()) {
        const std::string step(Core::StepName(value));
        SCOPED_TRACE(step);
        // What a repair is for: a launcher that updated itself to build 190,
        // a damaged updater, a configuration setup does not know.
        Update::LocalInstallState state = Update::MakeDefaultLocalInstallState(box_.installRoot, "dev");
        state.installedLauncherBuild = 190;
        ASSERT_TRUE(Update::SaveLocalInstallState(stateFile, state).ok);
        WriteFile(box_.installRoot / "GloamvaleLauncher.exe", "launcher of build 190");
        WriteFile(box_.installRoot / "GloamvaleUpdater.exe", "damaged");
        WriteFile(box_.installRoot / "config" / "launcher.json", "{\"schemaVersion\":2}");

        // The killed repair must end by SIGKILL at the named step, before the plain repair that
        // follows.
        const ProgramRun killed = Setup(repair, {}, {}, {"GLOAMVALE_TEST_CRASH_STEP=" + step});
        EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
        const ProgramRun finished = Setup(repair);
        EXPECT_EQ(finished.exitCode, 0) << finished.out << finished.err;
        EXPECT_EQ(finished.out.rfind("Setup repair: repaired (", 0), 0u) << finished.out;
        ExpectWorkingInstall();
        const Update::LocalInstallStateResult recorded = Update::LoadLocalInstallState(stateFile);
        ASSERT_TRUE(recorded.ok) << recorded.message;
        // The recorded build is back to setup's own build, so the launcher's build 190 is no
        // longer claimed as installed.
        EXPECT_EQ(recorded.state.installedLauncherBuild, setupBuild);
    }
}

// A player's whole road with the built programs, twice in a row: install, a
// game update from the content host as the menu entry runs the launcher (in
// the install root), uninstall, and install again. The uninstall leaves
// nothing of the suite behind.
TEST_F(SetupCommandTest, InstallGameUpdateUninstallAndInstallAgain) {
    const fs::path content = box_.dir / "content";
    // One game release, build 180, with two files is published to a folder that the nginx host
    // serves.
    Testing::PublishGameRelease(content, std::string(Update::CurrentPlatformName()), "180",
                                {{"GloamvaleClient.exe", "client of build 180"}, {"data/sectors.txt", "sector map"}});
    Testing::NginxServer host(content);
    ASSERT_TRUE(host.running()) << host.ErrorLog();
    // Two rounds against the same host, so the second install proves that an uninstall leaves
    // nothing that stops a new install.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ProgramRun run = Setup({"--install", "--no-launch"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        // The launcher is started with the install root as its working folder. HOME is also set,
        // and the XDG and staging variables are removed, so its caches and downloads fall inside
        // the sandbox. The manifest URL points at the local host.
        run = RunProgram(box_.installRoot / "GloamvaleLauncher.exe", {"--game-update"},
                         {.workingDirectory = box_.installRoot,
                          .setEnv = {"LOCALAPPDATA=" + (box_.dir / "local").string(),
                                     "APPDATA=" + (box_.dir / "roaming").string(),
                                     "USERPROFILE=" + box_.dir.path().string(), "HOME=" + box_.dir.path().string(),
                                     "GLOAMVALE_TEST_MANIFEST_URL=" +
                                         host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json")},
                          .unsetEnv = {"GLOAMVALE_CACHE_DIR", "GLOAMVALE_PRODUCT_NAME", "GLOAMVALE_UPDATE_STAGING_DIR",
                                       "XDG_CACHE_HOME", "XDG_DATA_HOME"}});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        // The update has placed the published client bytes under Game in the install root.
        ASSERT_EQ(ReadFile(box_.installRoot / "Game/GloamvaleClient.exe"), "client of build 180") << run.out;

        run = Setup({"--uninstall", "--confirm-uninstall"});
        EXPECT_EQ(run.exitCode, 0);
        // removed=7 counts only the manifest's files, yet install-root=removed reports the whole
        // folder gone, game files included.
        EXPECT_EQ(run.out, UninstallLines("Setup uninstall: uninstalled (removed=7, install-root=removed, "
                                          "user-data=retained, shortcuts=removed). Setup repair and uninstall validated",
                                          "Gloamvale launcher install was removed."));
        // The local folder may list only the applications folder. The install root and the menu
        // entry file inside that folder must both be gone.
        EXPECT_EQ(ListTree(box_.dir / "local"), std::vector<fs::path>{"applications"})
            << "nothing of the suite is left, the menu entry's folder included";
    }
}

// Every folder and file that setup and a game update create gets the mode the
// code names, whatever the player's umask: the same listing of modes under a
// loose umask and a tight one.
TEST(SetupAndGameUpdateModes, AreTheSameUnderAnyUmask) {
    // For each umask, this maps a path relative to the sandbox, with its digits masked, to its
    // permission bits.
    std::map<mode_t, std::map<std::string, mode_t>> modes;
    for (const mode_t mask : {mode_t{002}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        // Each umask gets a fresh sandbox and host, so the two listings are built independently.
        SetupSandbox box(true);
        const fs::path content = box.dir / "content";
        Testing::PublishGameRelease(content, std::string(Update::CurrentPlatformName()), "180",
                                    {{"GloamvaleClient.exe", "client of build 180"}, {"data/sectors.txt", "sector map"}});
        Testing::NginxServer host(content);
        ASSERT_TRUE(host.running()) << host.ErrorLog();
        const std::vector<std::string> userFolders = {
            "LOCALAPPDATA=" + (box.dir / "local").string(), "APPDATA=" + (box.dir / "roaming").string(),
            "USERPROFILE=" + box.dir.path().string(), "HOME=" + box.dir.path().string()};
        const std::vector<std::string> unset = {"GLOAMVALE_CACHE_DIR", "GLOAMVALE_PRODUCT_NAME",
                                                "GLOAMVALE_UPDATE_STAGING_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                                "XDG_CONFIG_HOME"};
        // Setup runs from the payload folder under the given umask, with the same pinned folders
        // as the launcher run below.
        ProgramRun run = RunProgram(box.payload / "GloamvaleSetup.exe", {"--install", "--no-launch"},
                                    {.workingDirectory = box.payload, .setEnv = userFolders, .unsetEnv = unset,
                                     .umask = mask});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        std::vector<std::string> env = userFolders;
        env.push_back("GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"));
        run = RunProgram(box.installRoot / "GloamvaleLauncher.exe", {"--game-update"},
                         {.workingDirectory = box.installRoot, .setEnv = env, .unsetEnv = unset, .umask = mask});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        ASSERT_EQ(ReadFile(box.installRoot / "Game/GloamvaleClient.exe"), "client of build 180") << run.out;
        // These are the top folders either program may create below the sandbox. Any that was not
        // created is skipped.
        for (const std::string top : {"local", "roaming", ".cache", ".config", ".local"}) {
            if (!fs::exists(box.dir / top)) {
                continue;
            }
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(box.dir / top)) {
                // lstat reports a symbolic link's own mode rather than its target's.
                struct stat info {};
                ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
                // Snapshots and logs carry the time in their names.
                std::string name = entry.path().lexically_relative(box.dir.path()).string();
                // Digits become '#', so names carrying a time match across the two runs. For
                // example, log_123 becomes log_###.
                std::replace_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
                // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops
                // the file type.
                modes[mask][name] = info.st_mode & 07777;
            }
        }
        for (const std::string folder : {"local/Gloamvale", "local/Gloamvale/Game", "local/Gloamvale/Packages",
                                         "local/Gloamvale/Updates", "local/Gloamvale/Cache", "local/Gloamvale/config"}) {
            // These folders must be 0755 under both masks: umask 002 must not widen them to 0775,
            // and umask 077 must not narrow them to 0700.
            EXPECT_EQ(modes[mask][folder], 0755u) << folder;
        }
        EXPECT_EQ(modes[mask]["local/Gloamvale/install_state.json"], 0644u);
    }
    // Every path listed under umask 002 must appear under 077 with the same mode. std::oct prints
    // both modes in octal. A path found only under 077 is not reported by this loop.
    for (const auto& [path, mode] : modes[002]) {
        const auto tight = modes[077].find(path);
        if (tight != modes[077].end()) {
            EXPECT_EQ(tight->second, mode) << std::oct << path << " " << mode << " vs " << tight->second;
        } else {
            ADD_FAILURE() << "only under umask 002: " << path;
        }
    }
}

TEST_F(SetupCommandTest, TypedConfirmationsMatchExactBytes) {
    // A refused uninstall changes nothing, and its whole output is the first prompt followed by
    // this block.
    const std::string notConfirmed =
        UninstallLines("Setup uninstall: confirmation-required (removed=0, install-root=unchanged, user-data=retained, "
                       "shortcuts=unchanged).",
                       "Uninstall requires explicit confirmation.");
    const std::string userDataNotConfirmed =
        UninstallLines("Setup uninstall: user-data-confirmation-required (removed=0, install-root=unchanged, "
                       "user-data=retained, shortcuts=unchanged).",
                       "User-data removal requires separate explicit confirmation.");
    // A completed uninstall is matched only up to its user-data word, "retained" or "removed",
    // because the rest of its output is not fixed.
    const std::string removed = "Setup uninstall: uninstalled (removed=7, install-root=removed, user-data=";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        // Compared whole when exitCode is nonzero, and as a prefix when exitCode is 0.
        std::string output;  // the whole output, or its start for a completed uninstall
        int exitCode;
    } cases[] = {
        {"line feed", {}, "UNINSTALL\n", std::string(kUninstallPrompt) + removed + "retained", 0},
        {"last line without line feed", {}, "UNINSTALL", std::string(kUninstallPrompt) + removed + "retained", 0},
        {"carriage return", {}, "UNINSTALL\r\n", std::string(kUninstallPrompt) + notConfirmed, 1},
        {"lower case", {}, "uninstall\n", std::string(kUninstallPrompt) + notConfirmed, 1},
        {"trailing blank", {}, "UNINSTALL \n", std::string(kUninstallPrompt) + notConfirmed, 1},
        {"leading blank", {}, " UNINSTALL\n", std::string(kUninstallPrompt) + notConfirmed, 1},
        {"empty line", {}, "\nUNINSTALL\n", std::string(kUninstallPrompt) + notConfirmed, 1},
        {"closed input", {}, "", std::string(kUninstallPrompt) + notConfirmed, 1},
        {"both typed",
         {"--remove-user-data"},
         "UNINSTALL\nDELETE USER DATA\n",
         std::string(kUninstallPrompt) + std::string(kUserDataPrompt) + removed + "removed",
         0},
        {"user data with carriage return",
         {"--remove-user-data"},
         "UNINSTALL\nDELETE USER DATA\r\n",
         std::string(kUninstallPrompt) + std::string(kUserDataPrompt) + userDataNotConfirmed,
         1},
        {"input closed before the second word",
         {"--remove-user-data"},
         "UNINSTALL\n",
         std::string(kUninstallPrompt) + std::string(kUserDataPrompt) + userDataNotConfirmed,
         1},
        {"only the user-data prompt",
         {"--confirm-uninstall", "--remove-user-data"},
         "DELETE USER DATA\n",
         std::string(kUserDataPrompt) + removed + "removed",
         0},
        {"no second prompt after a refusal",
         {"--remove-user-data"},
         "uninstall\nDELETE USER DATA\n",
         std::string(kUninstallPrompt) + notConfirmed,
         1},
        {"flags need no input", {"--confirm-uninstall", "--remove-user-data", "--confirm-remove-user-data"}, "",
         removed + "removed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins from a fresh install and a fresh settings file, because a completed
        // case removed the install and possibly the user data.
        fs::remove_all(box_.installRoot);
        Install();
        WriteFile(box_.userData / "settings.json", "{}");
        // Every case runs --uninstall, followed by its own flags.
        std::vector<std::string> args = {"--uninstall"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = Setup(args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.out.rfind(c.output, 0), 0u) << run.out;
        } else {
            EXPECT_EQ(run.out, c.output);
            // A refused uninstall must leave the launcher in place.
            EXPECT_TRUE(fs::exists(box_.installRoot / "GloamvaleLauncher.exe"));
        }
        // The user data must survive unless the expected output says user-data=removed. For
        // example, "both typed" removes it, while "line feed" keeps it.
        EXPECT_EQ(fs::exists(box_.userData), c.output.find("user-data=removed") == std::string::npos);
    }
}

// A folder left with only what the programs make while they run (a launcher
// recreated its session handoff and logs there after the install went) is
// finished by one uninstall, and one install then works; a folder that also
// holds something of the user's keeps all of it.
TEST_F(SetupCommandTest, OneUninstallFinishesWhatTheProgramsLeftBehind) {
    const fs::path session = box_.installRoot / "SessionHandoff" / "session.json";
    const struct {
        const char* what;
        std::vector<std::string> extra;
        const char* summary;
    } cases[] = {
        {"only the programs' entries", {}, "install-root=removed"},
        {"a file of the user's too", {"notes.txt"}, "install-root=retained-data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No install is made first, so the root holds only what a running launcher recreates: its
        // session handoff, a log, and the two lock files.
        WriteFile(session, "{}");
        WriteFile(box_.installRoot / "artifacts" / "logs" / "GloamvaleLauncher" / "launcher.log", "log");
        for (const char* lock : {"gloamvale_install.lock", "gloamvale_window.lock"}) {
            WriteFile(box_.installRoot / lock, "");
            // Each lock file gets mode 0600.
            fs::permissions(box_.installRoot / lock, fs::perms(0600));
        }
        for (const std::string& name : c.extra) {
            WriteFile(box_.installRoot / name, "the user's");
        }
        const ProgramRun uninstall = Setup({"--uninstall", "--confirm-uninstall"});
        EXPECT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
        EXPECT_NE(uninstall.out.find(c.summary), std::string::npos) << uninstall.out;
        // With nothing of the user's, the root must be gone and a new install must succeed. The
        // root is then removed so that the next case starts from the programs' leftovers alone.
        if (c.extra.empty()) {
            EXPECT_FALSE(fs::exists(box_.installRoot)) << uninstall.out;
            const ProgramRun install = Setup({"--install", "--no-launch"});
            EXPECT_EQ(install.exitCode, 0) << install.out << install.err;
            fs::remove_all(box_.installRoot);
        } else {
            // With a user file present, the programs' own entries are also kept.
            EXPECT_EQ(ReadFile(session), "{}");
            EXPECT_EQ(ReadFile(box_.installRoot / "notes.txt"), "the user's");
        }
    }
}

// Pointed at the folder it runs from, uninstall removes nothing there: that
// folder holds setup's payload, not an install.
TEST_F(SetupCommandTest, UninstallRefusesSetupsOwnFolder) {
    // The payload tree is listed before the run and compared after it, so that any removal or
    // addition shows up.
    const std::vector<fs::path> payload = ListTree(box_.payload);
    const ProgramRun run = Setup({"--uninstall", "--confirm-uninstall", "--dir", box_.payload.string()});
    EXPECT_EQ(run.exitCode, 1);
    // The request is refused as invalid before anything is removed.
    EXPECT_EQ(run.out.rfind("Setup uninstall: invalid-request (removed=0,", 0), 0u) << run.out;
    EXPECT_EQ(ListTree(box_.payload), payload);
}

TEST_F(SetupCommandTest, FindsItsPayloadWhenStartedThroughThePath) {
    // argv[0] names no folder, as when a shell found the program on PATH.
    const ProgramRun run = Setup({"--install", "--no-launch"}, {}, "GloamvaleSetup.exe");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // The signature file in the install root shows that setup found its payload and copied from
    // it.
    EXPECT_TRUE(fs::exists(box_.installRoot / "GloamvaleLauncher.exe.sig"));
}

TEST_F(SetupCommandTest, OptionsAndTheirDefaults) {
    // A relative folder lies below the working folder; "--install" wins over
    // "--repair"; a value option given last counts as absent.
    const ProgramRun run = Setup({"--repair", "--install", "--no-launch", "--dir", "games/../Gloamvale",
                                  "--start-menu-shortcut", "menu/G.desktop", "--channel"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // The printed root is work_/Gloamvale, so "games/.." is resolved before use.
    EXPECT_NE(run.out.find("\ninstall-root=" + FormatQuotedPath(work_ / "Gloamvale") + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(ReadFile(work_ / "Gloamvale" / "install_manifest.json").find("\"channel\": \"dev\""), std::string::npos);
    // The menu entry is written to the relative path given, below the working folder, and passes
    // validation.
    EXPECT_EQ(DesktopEntryComplaints(work_ / "menu" / "G.desktop"), "");

}

}  // namespace
}  // namespace Gloamvale::Testing
