/*
 * Tests the first per-user install through SetupFirstInstall. A fixture builds each request from a
 * fresh sandbox's payload, install root and shortcut paths, and swaps the process start for a
 * recorder that only stores each start request, so tests can compare the arguments. The tests
 * check the installed listing, file modes, manifest, configuration and shortcut text, refusals
 * that must leave the disk unchanged, removal of earlier staging leftovers, and rollback when a
 * shortcut fails. Some inject failures through step hooks or a second account racing the install.
 * The last test uses the built-in process start for real, with a shell script standing in as the
 * launcher.
 */
#include "apps/setup/first_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "apps/setup/install_steps.h"
#include "apps/setup/setup_paths.h"
#include "core/install_folder_names.h"
#include "core/os/folder_chain.h"
#include "core/os/lock_file.h"
#include "core/step_hooks.h"
#include "tests/support/enum_words.h"
#include "tests/support/fail_at_every_step.h"
#include "tests/support/folder_swapper.h"
#include "tests/support/held_folder.h"
#include "tests/support/log_records.h"
#include "tests/support/planted.h"
#include "tests/support/setup_payload.h"
#include "tests/support/signing.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// Entries directly below `folder`, and below its "config" folder.
std::set<std::string> Listing(const fs::path& folder) {
    // Walks every level, not only the two the comment above names, so any stray entry at any depth
    // changes the set.
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        // Relative paths in generic form use '/', so the expected sets can hold
        // "config/launcher.json" on every platform.
        names.insert(entry.path().lexically_relative(folder).generic_string());
    }
    return names;
}

// A prefix test: rfind at position 0 returns 0 only when the name starts with "<root
// name>.pending.". For a root named R, "R.pending.7" and "R.pending." match, but "Other.pending.1"
// does not.
bool HasPendingSibling(const fs::path& root) {
    for (const fs::directory_entry& entry : fs::directory_iterator(root.parent_path())) {
        if (entry.path().filename().string().rfind(root.filename().string() + ".pending.", 0) == 0) {
            return true;
        }
    }
    return false;
}

class FirstInstallTest : public ::testing::Test {
protected:
    // Logging goes to memory and is emptied first, so LoggedMessages sees only what the current
    // test caused.
    void SetUp() override { Testing::UseInMemoryLogging(); Core::ClearInMemoryLogRecords(); }

    // Every other field keeps the struct defaults: channel "dev", no desktop shortcut, launch
    // after install, window mode. Tests change only what they check.
    SetupInstallRequest Request() const {
        SetupInstallRequest request;
        request.sourceRoot = box_.payload;
        request.installRoot = box_.installRoot;
        request.startMenuShortcutPath = box_.startMenuShortcut;
        request.desktopShortcutPath = box_.desktopShortcut;
        return request;
    }

    // Records each start instead of starting anything.
    Handoff::BootstrapperProcessLauncher Recorder(bool starts = true) {
        // Captures this, so the returned launcher must not outlive the fixture. Each call appends
        // to starts_ before answering.
        return [this, starts](const Handoff::BootstrapperProcessRequest& request) {
            starts_.push_back(request);
            Handoff::BootstrapperProcessResult result;
            result.started = starts;
            // The id 4242 is only a marker; the first test checks it in result.launcherProcess to
            // show the install keeps the launcher's own result.
            result.processId = starts ? 4242 : 0;
            result.message = starts ? "Verified process started." : "CreateProcessW failed with error 2.";
            return result;
        };
    }

    // Made fresh for each test, so installs never see one another's roots or shortcuts.
    Testing::SetupSandbox box_;
    std::vector<Handoff::BootstrapperProcessRequest> starts_;
};

TEST_F(FirstInstallTest, InstallsTheSignedPayloadVerifiedWithItsFilesShortcutsAndLauncherStart) {
    // Of these four, only openal.dll is taken into the install. The upper-case SDL2.DLL, the .txt
    // file and the folder named like a library are all left out, as the listing below shows.
    WriteFile(box_.payload / "openal.dll", "dll bytes");
    WriteFile(box_.payload / "SDL2.DLL", "upper-case extension");
    WriteFile(box_.payload / "notes.txt", "not payload");
    WriteFile(box_.payload / "plugins.dll" / "inner.dll", "a folder is not payload");
    SetupInstallRequest request = Request();
    request.createDesktopShortcut = true;
    request.channel = "beta_2";

    const SetupInstallResult result = SetupFirstInstall(request, Recorder(), {});

    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.status, SetupInstallStatus::Installed);
    EXPECT_EQ(result.message, "Gloamvale launcher foundation installed and verified.");
    EXPECT_EQ(FormatSetupInstallSummary(result),
              "Setup first install: installed (pending=ready, payload=verified, manifest=written, activated=yes, "
              "shortcut=created, launcher=started). Setup first install validated");
    // 8 = three programs + three signatures + openal.dll + config/launcher.json. The manifest does
    // not count itself.
    EXPECT_EQ(result.fileCount, 8u);
    EXPECT_EQ(result.manifestPath, box_.installRoot / "install_manifest.json");
    EXPECT_TRUE(result.desktopShortcutCreated);
    EXPECT_EQ(Listing(box_.installRoot),
              (std::set<std::string>{"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe",
                                     "GloamvaleLauncher.exe.sig", "GloamvaleBootstrapper.exe.sig",
                                     "GloamvaleUpdater.exe.sig", "openal.dll", "config", "config/launcher.json",
                                     "install_manifest.json"}));
    // The staging folder was renamed into place, so no "<root>.pending." sibling may remain.
    EXPECT_FALSE(HasPendingSibling(box_.installRoot));
    for (const char* program : {"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe"}) {
        EXPECT_EQ(ReadFile(box_.installRoot / program), ReadFile(box_.payload / program)) << program;
        // The copy must keep an execute bit for the current user, not only the same bytes.
        EXPECT_EQ(::access((box_.installRoot / program).c_str(), X_OK), 0) << program << " stays executable";
    }

    // The manifest lists what lies in the install, in payload order, the
    // configuration last, with sizes and digests taken independently.
    nlohmann::json manifest;
    ASSERT_TRUE(ReadJsonFile(result.manifestPath, manifest));
    const char* order[] = {"GloamvaleLauncher.exe",     "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe",
                           "openal.dll",                "GloamvaleLauncher.exe.sig", "GloamvaleBootstrapper.exe.sig",
                           "GloamvaleUpdater.exe.sig",  "config/launcher.json"};
    ASSERT_EQ(manifest["files"].size(), std::size(order));
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const nlohmann::json& entry = manifest["files"][i];
        EXPECT_EQ(entry["path"], order[i]);
        // Size and digest are computed here from the installed file, so the manifest must describe
        // the copy that actually lies in the root.
        EXPECT_EQ(entry["size"], fs::file_size(box_.installRoot / order[i])) << order[i];
        EXPECT_EQ(entry["sha256"], Testing::Sha256HexOfFile(box_.installRoot / order[i])) << order[i];
    }
    EXPECT_EQ(manifest["channel"], "beta_2");
    EXPECT_EQ(manifest["installRoot"], box_.installRoot.string());
    nlohmann::json config;
    ASSERT_TRUE(IsValidLauncherConfig(box_.installRoot / "config" / "launcher.json", config));
    EXPECT_EQ(config["installRoot"], box_.installRoot.string()) << "the final root, never the staging folder";

    for (const fs::path& shortcut : {box_.startMenuShortcut, box_.desktopShortcut}) {
        EXPECT_EQ(Testing::DesktopEntryComplaints(shortcut), "") << shortcut;
        const std::string text = ReadFile(shortcut);
        // Both the executable and its one argument are quoted. The shortcut always uses the window
        // option, even though this request's headless flag is off anyway.
        EXPECT_NE(text.find("\nExec=\"" + (box_.installRoot / "GloamvaleLauncher.exe").string() +
                            "\" \"--launcher-gui\"\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\nPath=" + box_.installRoot.string() + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nComment=Launch Gloamvale\n"), std::string::npos) << text;
    }

    // Exactly one start, from the installed root rather than the payload, and with the working
    // folder set to the root.
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].executable, box_.installRoot / "GloamvaleLauncher.exe");
    EXPECT_EQ(starts_[0].workingDirectory, box_.installRoot);
    EXPECT_EQ(starts_[0].arguments, std::vector<std::string>{"--launcher-gui"});
    // Setup neither waits for the launcher to exit nor hides its window.
    EXPECT_FALSE(starts_[0].waitForExit);
    EXPECT_FALSE(starts_[0].hideWindow);
    EXPECT_TRUE(result.launcherStarted);
    EXPECT_EQ(result.launcherProcess.processId, 4242u);
    // The success message is the only Info record in the launcher category. A launch failure logs
    // none (see ALauncherThatDoesNotStartKeepsTheInstall).
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Info),
              std::vector<std::string>{"Gloamvale launcher foundation installed and verified."});
}

// A first install whose step fails, whichever it is, reports the failure
// (the clean-ups after the install is complete excepted: it stays) and
// leaves what the next install completes.
TEST_F(FirstInstallTest, AFailedStepIsCompletedByTheNextInstall) {
    // These steps run after activation, so failing one still reports ok; every other injected
    // failure must report not ok.
    const std::set<InstallStep> afterCompletion = {InstallStep::RemoveLeftovers, InstallStep::RemoveUnfinishedMark,
                                                   InstallStep::RemoveLockFile};
    SetupInstallRequest request = Request();
    request.launchAfterInstall = false;
    request.createDesktopShortcut = true;
    // Resets the disk before each run, so every injected failure starts from the same state. The
    // planted ".pending.1" folder and the runtime "artifacts" folder make sure the clean-up and
    // root-clearing steps are reached.
    const auto install = [&] {
        fs::remove_all(box_.installRoot);
        fs::remove_all(box_.startMenuShortcut.parent_path());
        fs::remove(box_.desktopShortcut);
        // A leftover of an earlier install and a root only a launcher run
        // left reach the steps that clean them.
        WriteFile(box_.installRoot.parent_path() / (box_.installRoot.filename().string() + ".pending.1") / "x", "x");
        fs::create_directories(box_.installRoot / "artifacts");
        return SetupFirstInstall(request, {}, {});
    };
    // The callback receives the step that was made to fail, whether the install got that far, and
    // the result of that failed install.
    Testing::FailAtEveryStep<InstallStep>(install, [&](InstallStep step, bool reached,
                                                       const SetupInstallResult& failed) {
        ASSERT_TRUE(reached);
        EXPECT_EQ(failed.ok, afterCompletion.contains(step)) << failed.message;
        // No reset before this second run. After a post-activation failure the root already
        // exists, so AlreadyInstalled is accepted as well as ok. Either way the launcher copy and
        // both shortcuts must end up present.
        const SetupInstallResult next = SetupFirstInstall(request, {}, {});
        EXPECT_TRUE(next.ok || next.status == SetupInstallStatus::AlreadyInstalled) << next.message;
        EXPECT_EQ(ReadFile(box_.installRoot / "GloamvaleLauncher.exe"),
                  ReadFile(box_.payload / "GloamvaleLauncher.exe"));
        EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
        EXPECT_TRUE(fs::exists(box_.desktopShortcut));
    });
}

// The programs run whatever mode the payload carried; the rest is plain.
TEST_F(FirstInstallTest, ProgramsInstallWithMode0755) {
    WriteFile(box_.payload / "openal.dll", "dll");
    // Programs given 0644 or 0700 in the payload still end at 0755, and the 0750 library ends at
    // 0644. Install modes are set by the install, not copied from the source.
    fs::permissions(box_.payload / "GloamvaleLauncher.exe", static_cast<fs::perms>(0644));
    fs::permissions(box_.payload / "GloamvaleUpdater.exe", static_cast<fs::perms>(0700));
    fs::permissions(box_.payload / "openal.dll", static_cast<fs::perms>(0750));
    SetupInstallRequest request = Request();
    request.launchAfterInstall = false;
    ASSERT_TRUE(SetupFirstInstall(request, {}, {}).ok);
    for (const char* name : {"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe"}) {
        EXPECT_EQ(fs::status(box_.installRoot / name).permissions(), static_cast<fs::perms>(0755)) << name;
    }
    for (const char* name : {"openal.dll", "GloamvaleLauncher.exe.sig"}) {
        EXPECT_EQ(fs::status(box_.installRoot / name).permissions(), static_cast<fs::perms>(0644)) << name;
    }
}

// The staging folders of installs cut short are removed by the next install
// of the same root, whether or not it gets further; one that a running
// install holds, a link, and look-alike names stay.
TEST_F(FirstInstallTest, StagingLeftoversOfEarlierInstallsAreRemoved) {
    const fs::path parent = box_.installRoot.parent_path();
    const std::string root = box_.installRoot.filename().string();
    // Only the all-digit ".pending.123" and ".pending.456" may go. ".789" gets held by a lock,
    // ".12x" and ".pending." are look-alikes, and "Other" is a different root's name.
    for (const std::string& name : std::vector<std::string>{root + ".pending.123", root + ".pending.456", root + ".pending.789",
                                   root + ".pending.12x", root + ".pending.", "Other.pending.123"}) {
        WriteFile(parent / name / "GloamvaleLauncher.exe", "half an install");
    }
    // A link at a leftover's name that points into the payload; removing through it would delete
    // payload files (checked below).
    fs::create_directory_symlink(box_.dir / "payload", parent / (root + ".pending.999"));
    // Another account's folder and a file under a leftover's name stay.
    WriteFile(parent / (root + ".pending.321") / "GloamvaleLauncher.exe", "another account's");
    // Hands the folder to another account, so it fails the ownership test rather than the name
    // test.
    ASSERT_TRUE(Testing::GiveToOtherUser(parent / (root + ".pending.321")));
    WriteFile(parent / (root + ".pending.654"), "a file");
    // A running install holds the install lock in its pending root.
    std::optional<Core::Os::LockFile> held =
        Testing::TakeLockIn(parent / (root + ".pending.789"), Core::InstallFolderNames::kInstallLock);
    ASSERT_TRUE(held->held()) << held->refusal;

    SetupInstallRequest request = Request();
    request.channel = "bad channel";
    // A refused channel stops the install before any leftover clean-up, as the next check
    // confirms.
    EXPECT_EQ(SetupFirstInstall(request, {}, {}).status, SetupInstallStatus::InvalidRequest);
    EXPECT_TRUE(fs::exists(parent / (root + ".pending.123"))) << "a refused request touches nothing";

    request.channel = "dev";
    request.launchAfterInstall = false;
    // An existing root makes the install stop with AlreadyInstalled, yet the leftover clean-up
    // still ran: the listing below lacks ".123" and ".456".
    fs::create_directories(box_.installRoot);
    EXPECT_EQ(SetupFirstInstall(request, {}, {}).status, SetupInstallStatus::AlreadyInstalled);
    // The lock is released only after the install, so ".789" survived because a running install
    // held it.
    held.reset();
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{root, root + ".pending.789", root + ".pending.999", root + ".pending.321",
                                           root + ".pending.654", root + ".pending.12x", root + ".pending.",
                                           "Other.pending.123"}));
    EXPECT_TRUE(fs::exists(box_.payload / "GloamvaleLauncher.exe")) << "a link is never followed";
    EXPECT_EQ(ReadFile(parent / (root + ".pending.321") / "GloamvaleLauncher.exe"), "another account's");
    const std::string left321 = "First install left \"" + (parent / (root + ".pending.321")).string() + "\" in place: ";
    const std::string left654 = "First install left \"" + (parent / (root + ".pending.654")).string() + "\" in place: ";
    const std::string left999 = "First install left \"" + (parent / (root + ".pending.999")).string() + "\" in place: ";
    const std::vector<std::string> logged = Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Warning);
    // Compared as a set: one Warning per folder skipped for its owner, its type or being a link.
    // The held ".789" folder and the look-alike names add no warning.
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()),
              (std::set<std::string>{left321 + "it belongs to another account.", left654 + "it is not a folder.",
                                     left999 + "it is a link."}));
}

// The install root, the staging folder it was and everything below get the
// modes the code names, whatever the umask of the user who runs setup.
TEST_F(FirstInstallTest, ModesAreExactWhateverTheUmask) {
    WriteFile(box_.payload / "openal.dll", "dll");
    // A mask of 077 would turn a plain 0755 creation into 0700, yet every mask must give the table
    // below. The modes therefore cannot come from the umask.
    for (const mode_t mask : {mode_t{002}, mode_t{077}, mode_t{0}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        fs::remove_all(box_.dir / "local");
        SetupInstallRequest request = Request();
        request.launchAfterInstall = false;
        // The old mask is restored before any ASSERT, so a failing case cannot leave the test
        // process with a changed umask.
        const mode_t previous = ::umask(mask);
        const SetupInstallResult result = SetupFirstInstall(request, {}, {});
        ::umask(previous);
        ASSERT_TRUE(result.ok) << result.message;
        const std::pair<const char*, mode_t> expected[] = {
            {".", 0755},
            {"config", 0755},
            {"config/launcher.json", 0644},
            {"install_manifest.json", 0644},
            {"GloamvaleLauncher.exe", 0755},
            {"GloamvaleBootstrapper.exe", 0755},
            {"GloamvaleUpdater.exe", 0755},
            {"GloamvaleLauncher.exe.sig", 0644},
            {"openal.dll", 0644},
        };
        for (const auto& [name, mode] : expected) {
            struct stat info {};
            // lstat reports the entry itself, so a link at one of these names would not borrow its
            // target's mode.
            ASSERT_EQ(::lstat((box_.installRoot / name).c_str(), &info), 0) << name;
            // Masking with 07777 drops the file-type bits and keeps permission, setuid, setgid and
            // sticky bits, so a stray special bit also fails.
            EXPECT_EQ(info.st_mode & 07777, mode) << name;
        }
        struct stat parent {};
        ASSERT_EQ(::stat(box_.installRoot.parent_path().c_str(), &parent), 0);
        EXPECT_EQ(parent.st_mode & 07777, 0755u) << "the folder made to hold the root";
    }
}

// The folder that holds the install root must be closed to other accounts:
// one that could rename entries there would swap its own folder in for the
// staging folder while setup fills it, and own the installed launcher. A
// second process as another account tries exactly that throughout.
TEST_F(FirstInstallTest, AnotherAccountCannotTakeTheInstallOverAsItHappens) {
    // 4 << 20 = 4194304 bytes, which widens the window in which a staging folder exists for the
    // other account to find.
    WriteFile(box_.payload / "openal.dll", std::string(4 << 20, 'd'));  // a payload that takes a while to copy
    const fs::path parent = box_.installRoot.parent_path();
    const std::string prefix = box_.installRoot.filename().string() + ".pending.";
    // The sandbox folder is fixed at 0755, so the cases differ only in the mode and group of the
    // root's parent.
    fs::permissions(box_.dir.path(), static_cast<fs::perms>(0755));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool refused;
    } cases[] = {
        {"writable by others", [&] { fs::permissions(parent, static_cast<fs::perms>(0777)); }, true},
        {"writable by the other account's group",
         [&] {
             // Owner uid 0 and the other account's group; with 0775 that group may rename entries
             // in the folder. Needs privilege to chown.
             ASSERT_EQ(::chown(parent.c_str(), 0, Testing::ForeignFolderTaker::kGid), 0);
             fs::permissions(parent, static_cast<fs::perms>(0775));
         },
         true},
        // Others may add entries but never rename or remove the caller's.
        {"root-owned and sticky", [&] { fs::permissions(parent, static_cast<fs::perms>(01777)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parent is rebuilt for each case, so one case's owner and mode never carry into the
        // next.
        fs::remove_all(parent);
        fs::create_directories(parent);
        c.prepare();
        SetupInstallRequest request = Request();
        request.launchAfterInstall = false;
        // Rounds until the other account has seen a staging folder at least
        // once (a refused install never makes one).
        for (int round = 0; round < 20; ++round) {
            fs::remove_all(box_.installRoot);
            fs::remove(box_.startMenuShortcut);
            // A fresh taker watches each round and is stopped right after the install. Its tally
            // says whether it found a staging folder and whether it managed a swap.
            Testing::ForeignFolderTaker taker(parent, prefix);
            const SetupInstallResult result = SetupFirstInstall(request, {}, {});
            const Testing::ForeignFolderTaker::Tally tally = taker.Stop();
            // No case may allow a swap: refused installs never make a staging folder, and in the
            // sticky parent the other account cannot rename setup's folder.
            EXPECT_EQ(tally.swapped, 0);
            if (c.refused) {
                EXPECT_EQ(result.status, SetupInstallStatus::StagingFailed);
                EXPECT_EQ(result.message,
                          "First install refused the folder \"" + parent.string() + "\": " +
                              Core::Os::make_error_code(Core::Os::FolderChainError::OpenToOthers).message() + ".");
                EXPECT_FALSE(result.pendingCreated);
                EXPECT_FALSE(fs::exists(box_.installRoot));
                EXPECT_FALSE(HasPendingSibling(box_.installRoot));
                break;
            }
            ASSERT_TRUE(result.ok) << result.message;
            struct stat root {};
            ASSERT_EQ(::lstat(box_.installRoot.c_str(), &root), 0);
            // The activated root belongs to the effective user running the install, not to the
            // other account.
            EXPECT_EQ(root.st_uid, ::geteuid());
            EXPECT_EQ(ReadFile(box_.installRoot / "GloamvaleLauncher.exe"),
                      ReadFile(box_.payload / "GloamvaleLauncher.exe"));
            if (tally.found) {
                break;
            }
        }
    }
}

// What a launcher run before setup leaves (its empty runtime folders) does
// not block the first install; anything else in the root does.
// Every folder from "/" down to the install root is judged, not only the one
// that holds it: whoever may write a grandparent can rename the parent away
// after setup and plant a launcher that the menu entry then starts.
TEST_F(FirstInstallTest, EveryFolderAboveTheRootMustBeClosedToOthers) {
    // chown to another uid or group needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another account's group needs root";
    }
    const fs::path shared = box_.dir / "shared";
    const struct {
        const char* name;
        const char* acl;  // set with setfacl on the shared folder, if any
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string why;
    } cases[] = {
        {"a grandparent another account's group may write", nullptr, 0, Testing::ForeignFolderTaker::kGid, 0775,
         "writable by another account"},
        {"a grandparent whose ACL lets a named group write", "g:nogroup:rwx", 0, 0, 0755,
         "writable by another account"},
        {"a grandparent of another account", nullptr, Testing::ForeignFolderTaker::kUid,
         Testing::ForeignFolderTaker::kGid, 0755, "belongs to another account (54321)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(shared);
        fs::create_directories(shared / "games");
        // The judged folder is "shared", two levels above the install root "shared/games/<root>",
        // not the root's direct parent "games".
        ASSERT_EQ(::chown(shared.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        if (c.acl != nullptr &&
            ::system(("setfacl -m '" + std::string(c.acl) + "' '" + shared.string() + "' 2>/dev/null").c_str()) != 0) {
            // setfacl failing (for instance, not installed) skips only the ACL case.
            continue;  // package acl not installed
        }
        SetupInstallRequest request = Request();
        request.installRoot = shared / "games" / "Gloamvale";
        const SetupInstallResult result = SetupFirstInstall(request, Recorder(), {});
        EXPECT_EQ(result.status, SetupInstallStatus::StagingFailed);
        // The message names the grandparent that was refused, with the reason from the case table.
        EXPECT_EQ(result.message, "First install refused the folder \"" + shared.string() + "\": " + c.why + ".");
        EXPECT_FALSE(result.pendingCreated);
        // "games" stays empty: the refusal comes before any staging folder or root is made, and
        // before any shortcut or launcher start.
        EXPECT_TRUE(fs::is_empty(shared / "games"));
        EXPECT_FALSE(fs::exists(box_.startMenuShortcut));
        EXPECT_TRUE(starts_.empty());
    }
}

// What launcher runs leave in a root before setup (empty runtime folders,
// their lock files) is installed into; anything else keeps the root as it is.
TEST_F(FirstInstallTest, ARootHoldingOnlyWhatLauncherRunsLeaveIsInstalledInto) {
    // Drawn from the table: only empty runtime folders plus empty, 0600, correctly named lock
    // files still allow an install. A file anywhere, another folder, a runtime name used as a
    // file, lock bytes, a 0644 lock or an unknown lock name give AlreadyInstalled. A lock still
    // held gives ActivationFailed.
    struct Case {
        const char* name;
        std::vector<const char*> folders;
        std::vector<const char*> files;
        SetupInstallStatus status;
        std::vector<const char*> lockFiles = {};  // empty, 0600
        mode_t lockMode = 0600;
        bool lockHeld = false;  // a run still holds the first lock file
    } cases[] = {
        {"session handoff folder", {"SessionHandoff"}, {}, SetupInstallStatus::Installed},
        {"empty folders below",
         {"Updates/Staging/launcher", "artifacts/logs", "Cache"},
         {},
         SetupInstallStatus::Installed},
        {"a file in a runtime folder",
         {"SessionHandoff"},
         {"SessionHandoff/game-session.token"},
         SetupInstallStatus::AlreadyInstalled},
        {"another folder beside", {"SessionHandoff", "mods"}, {}, SetupInstallStatus::AlreadyInstalled},
        {"a runtime name that is a file", {}, {"Game"}, SetupInstallStatus::AlreadyInstalled},
        {"a file of the suite", {"Packages"}, {"install_state.json"}, SetupInstallStatus::AlreadyInstalled},
        {"the lock files of launcher runs",
         {"Updates/Staging"},
         {},
         SetupInstallStatus::Installed,
         {"gloamvale_install.lock", "gloamvale_window.lock"}},
        {"the lock files alone", {}, {}, SetupInstallStatus::Installed, {"gloamvale_window.lock"}},
        {"a lock file with bytes", {}, {"gloamvale_install.lock"}, SetupInstallStatus::AlreadyInstalled},
        {"a lock file others may read", {}, {}, SetupInstallStatus::AlreadyInstalled, {"gloamvale_install.lock"}, 0644},
        {"another file named as a lock", {}, {}, SetupInstallStatus::AlreadyInstalled, {"gloamvale_download.lock"}},
        {"a lock file a run still holds",
         {},
         {},
         SetupInstallStatus::ActivationFailed,
         {"gloamvale_install.lock"},
         0600,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(box_.installRoot);
        for (const char* folder : c.folders) {
            fs::create_directories(box_.installRoot / folder);
        }
        for (const char* file : c.files) {
            WriteFile(box_.installRoot / file, "kept");
        }
        // Makes the root for the cases that list no folders, before their lock files are written
        // into it.
        fs::create_directories(box_.installRoot);
        for (const char* file : c.lockFiles) {
            WriteFile(box_.installRoot / file, "");
            // perm_options::replace sets exactly lockMode, whatever the umask gave WriteFile.
            fs::permissions(box_.installRoot / file, static_cast<fs::perms>(c.lockMode), fs::perm_options::replace);
        }
        std::optional<Core::Os::LockFile> run;
        if (c.lockHeld) {
            // The lock lives in an optional declared inside the loop, so it is held through the
            // install and released when the iteration ends.
            run = Testing::TakeLockIn(box_.installRoot, c.lockFiles.front());
            ASSERT_TRUE(run->held()) << run->refusal;
        }
        // Snapshot taken before the install, so a refused case can prove the root was left
        // untouched.
        const std::set<std::string> before = Listing(box_.installRoot);
        SetupInstallRequest request = Request();
        request.launchAfterInstall = false;
        const SetupInstallResult result = SetupFirstInstall(request, {}, {});
        EXPECT_EQ(result.status, c.status) << result.message;
        if (c.status == SetupInstallStatus::Installed) {
            // A successful install replaces the runtime folders and lock files; none of them
            // remain beside the payload.
            EXPECT_EQ(Listing(box_.installRoot),
                      (std::set<std::string>{"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe",
                                             "GloamvaleUpdater.exe", "GloamvaleLauncher.exe.sig",
                                             "GloamvaleBootstrapper.exe.sig", "GloamvaleUpdater.exe.sig", "config",
                                             "config/launcher.json", "install_manifest.json"}));
        } else {
            EXPECT_EQ(Listing(box_.installRoot), before);
        }
        EXPECT_FALSE(HasPendingSibling(box_.installRoot));
    }
}

// The root the install clears (it held only a launcher's empty runtime
// folders) is the one the walk judged and holds: a folder put at its name
// after the open is neither cleared nor removed, and the install is not
// moved in over it.
TEST_F(FirstInstallTest, AFolderPutInPlaceOfTheJudgedRootIsLeftAlone) {
    // A root holding only an empty runtime folder qualifies for clearing and installing into.
    fs::create_directories(box_.installRoot / "SessionHandoff");
    struct Swap {
        fs::path root;
        fs::path aside;
    } swap{box_.installRoot, box_.dir / "moved-away"};
    // The unary + turns the captureless lambda into a plain function pointer, which the step hook
    // takes with a void* context that carries the swap plan.
    const auto swapBeforeClearing = +[](InstallStep step, void* context) {
        const auto* plan = static_cast<const Swap*>(context);
        if (step == InstallStep::ClearRoot) {
            // At ClearRoot the judged root is moved aside and a new empty folder is made under its
            // name.
            fs::rename(plan->root, plan->aside);
            fs::create_directory(plan->root);
        }
        return false;
    };
    SetupInstallRequest request = Request();
    request.launchAfterInstall = false;
    Core::SetStepHook<InstallStep>(swapBeforeClearing, &swap);
    const SetupInstallResult result = SetupFirstInstall(request, {}, {});
    // The hook is cleared straight after the install, so later tests run without it.
    Core::SetStepHook<InstallStep>(nullptr, nullptr);
    EXPECT_EQ(result.status, SetupInstallStatus::ActivationFailed);
    EXPECT_EQ(result.message, "Pending install could not be atomically activated.");
    // The new folder is left empty and not replaced, and the judged root sits aside uncleared. No
    // staging folder or shortcut remains.
    EXPECT_TRUE(fs::is_directory(box_.installRoot));
    EXPECT_TRUE(fs::is_empty(box_.installRoot)) << "the folder put in its place";
    EXPECT_TRUE(fs::is_directory(swap.aside)) << "the root the install judged";
    EXPECT_FALSE(HasPendingSibling(box_.installRoot));
    EXPECT_FALSE(fs::exists(box_.startMenuShortcut));
}

TEST_F(FirstInstallTest, StartOptions) {
    struct Case {
        const char* name;
        bool launch;
        bool headless;
        // One argument list per recorded start; empty when the install must start nothing.
        std::vector<std::vector<std::string>> starts;
        const char* launcherWord;
    } cases[] = {
        {"window", true, false, {{"--launcher-gui"}}, "started"},
        {"headless", true, true, {{"--launcher-gui-headless"}}, "started"},
        {"no launch", false, true, {}, "not-started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        starts_.clear();
        fs::remove_all(box_.installRoot);
        SetupInstallRequest request = Request();
        request.launchAfterInstall = c.launch;
        // The "no launch" case also sets headless, which shows that the headless flag alone never
        // causes a start.
        request.launcherHeadless = c.headless;
        const SetupInstallResult result = SetupFirstInstall(request, Recorder(), {});
        EXPECT_TRUE(result.ok);
        // The summary ends with "launcher=started)." or "launcher=not-started).".
        EXPECT_NE(FormatSetupInstallSummary(result).find(std::string("launcher=") + c.launcherWord + ")."),
                  std::string::npos);
        std::vector<std::vector<std::string>> arguments;
        for (const Handoff::BootstrapperProcessRequest& start : starts_) {
            arguments.push_back(start.arguments);
        }
        EXPECT_EQ(arguments, c.starts);
        // The shortcut always starts the window.
        EXPECT_NE(ReadFile(box_.startMenuShortcut).find("\" \"--launcher-gui\"\n"), std::string::npos);
    }
}

TEST_F(FirstInstallTest, ALauncherThatDoesNotStartKeepsTheInstall) {
    // A start that reports failure keeps the completed install, but ok stays false and the status
    // names the launch failure.
    const SetupInstallResult result = SetupFirstInstall(Request(), Recorder(false), {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, SetupInstallStatus::InstalledLaunchFailed);
    EXPECT_EQ(result.message, "Install completed, but the launcher did not start.");
    // With no validation token, the summary below has no " Setup first install validated" suffix.
    EXPECT_EQ(result.validationToken, "");
    EXPECT_EQ(result.launcherProcess.message, "CreateProcessW failed with error 2.");
    EXPECT_EQ(FormatSetupInstallSummary(result),
              "Setup first install: installed-launch-failed (pending=ready, payload=verified, manifest=written, "
              "activated=yes, shortcut=created, launcher=not-started).");
    EXPECT_TRUE(fs::exists(box_.installRoot / "install_manifest.json"));
    EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
    // No Info message is logged when the launcher failed to start.
    EXPECT_TRUE(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Info).empty());
}

TEST_F(FirstInstallTest, RefusedRequestsTouchNothing) {
    struct Case {
        const char* name;
        std::function<void(SetupInstallRequest&)> change;
        SetupInstallStatus status;
        const char* message;
    } cases[] = {
        {"relative source", [](auto& r) { r.sourceRoot = "payload"; }, SetupInstallStatus::InvalidRequest,
         "Setup source, install, shortcut, or channel values are invalid."},
        {"empty root", [](auto& r) { r.installRoot.clear(); }, SetupInstallStatus::InvalidRequest, nullptr},
        {"relative root", [](auto& r) { r.installRoot = "Gloamvale"; }, SetupInstallStatus::InvalidRequest, nullptr},
        {"root is the source", [this](auto& r) { r.installRoot = box_.payload; }, SetupInstallStatus::InvalidRequest,
         nullptr},
        {"root inside the source", [this](auto& r) { r.installRoot = box_.payload / "Gloamvale"; },
         SetupInstallStatus::InvalidRequest, nullptr},
        {"relative start menu", [](auto& r) { r.startMenuShortcutPath = "Gloamvale.desktop"; },
         SetupInstallStatus::InvalidRequest, nullptr},
        {"bad channel", [](auto& r) { r.channel = "dev/../x"; }, SetupInstallStatus::InvalidRequest, nullptr},
        {"desktop without path",
         [](auto& r) {
             r.createDesktopShortcut = true;
             r.desktopShortcutPath.clear();
         },
         SetupInstallStatus::InvalidRequest, nullptr},
        {"existing empty root", [this](auto&) { fs::create_directories(box_.installRoot); },
         SetupInstallStatus::AlreadyInstalled, "First install refused an existing install root; use repair or uninstall."},
        {"dangling link at the root",
         [this](auto&) { fs::create_symlink(box_.dir / "nowhere", box_.installRoot); },
         SetupInstallStatus::AlreadyInstalled, nullptr},
        {"no bootstrapper", [this](auto&) { fs::remove(box_.payload / "GloamvaleBootstrapper.exe"); },
         SetupInstallStatus::PayloadUnavailable, "Setup source is missing launcher, updater, or bootstrapper payload."},
    };
    // The parent exists in every case, so the before/after listings can only differ by what the
    // install itself would add.
    fs::create_directories(box_.installRoot.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupInstallRequest request = Request();
        c.change(request);
        // The whole sandbox is listed, so any file or folder the refused install made anywhere
        // would show up.
        const std::set<std::string> before = Listing(box_.dir.path());
        const SetupInstallResult result = SetupFirstInstall(request, Recorder(), {});
        EXPECT_EQ(result.status, c.status);
        // A null message means only the status is checked for that case.
        if (c.message != nullptr) {
            EXPECT_EQ(result.message, c.message);
        }
        EXPECT_FALSE(result.pendingCreated);
        EXPECT_EQ(Listing(box_.dir.path()), before);
        EXPECT_TRUE(starts_.empty());
        // Removes the root that the existing-root cases made. The bootstrapper removal is the last
        // case, so earlier cases still see a complete payload.
        fs::remove_all(box_.installRoot);
    }
}

TEST_F(FirstInstallTest, AShortcutFailureRemovesTheNewInstallAndTheShortcutsMadeBefore) {
    struct Case {
        const char* name;
        bool desktop;
        const char* failing;
    } cases[] = {
        {"start menu", false, "Gloamvale.desktop"},
        {"desktop", true, "Desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupInstallRequest request = Request();
        request.createDesktopShortcut = c.desktop;
        const std::string failing = c.failing;
        // Fails the first shortcut whose path holds the case's text. The extra test on
        // "<root>.desktop" limits that case to the start menu entry, whose name may also appear in
        // the desktop path.
        const ShortcutCreator creator = [&](const SetupShortcutRequest& shortcut, std::string& message) {
            if (shortcut.shortcutPath.string().find(failing) != std::string::npos &&
                (failing != "Gloamvale.desktop" || shortcut.shortcutPath == box_.startMenuShortcut)) {
                message = "Shortcut parent directory could not be created.";
                return false;
            }
            // All other shortcuts are really written, so a desktop failure leaves a real start
            // menu entry that the rollback must delete.
            return CreateDesktopEntryShortcut(shortcut, message);
        };
        const SetupInstallResult result = SetupFirstInstall(request, Recorder(), creator);
        EXPECT_EQ(result.status, SetupInstallStatus::ShortcutFailed);
        EXPECT_EQ(result.message, "Shortcut parent directory could not be created.");
        // The summary still shows activated=yes, yet the root is gone: a shortcut failure after
        // activation removes the activated root as well.
        EXPECT_NE(FormatSetupInstallSummary(result).find("activated=yes"), std::string::npos);
        EXPECT_FALSE(fs::exists(box_.installRoot));
        EXPECT_FALSE(fs::exists(box_.startMenuShortcut));
        EXPECT_FALSE(fs::exists(box_.desktopShortcut));
        EXPECT_FALSE(HasPendingSibling(box_.installRoot));
        EXPECT_TRUE(starts_.empty());
    }
}

TEST(CopyVerifiedPayloadFileTest, CopiesAndRecordsOrRefuses) {
    const Testing::TempDir dir;
    WriteFile(dir / "a.dll", "dll bytes");
    SetupFileRecord record{"a.dll"};
    // The "out" folder does not exist yet; the copy creates it.
    ASSERT_TRUE(CopyVerifiedPayloadFile(dir / "a.dll", dir / "out" / "a.dll", record));
    EXPECT_EQ(ReadFile(dir / "out" / "a.dll"), "dll bytes");
    // 9 is the byte length of "dll bytes".
    EXPECT_EQ(record.size, 9u);
    EXPECT_EQ(record.sha256, Testing::Sha256HexOfFile(dir / "a.dll"));

    // A missing source gives false.
    EXPECT_FALSE(CopyVerifiedPayloadFile(dir / "missing.dll", dir / "out" / "missing.dll", record));

    // As the install copies into its held staging folder: a link planted at
    // the target is not written through.
    fs::create_symlink(dir / "elsewhere", dir / "out" / "b.dll");
    const Core::Os::UniqueFd source(::open((dir / "a.dll").c_str(), O_RDONLY | O_CLOEXEC));
    const Core::Os::UniqueFd out = Testing::HoldFolder(dir / "out");
    ASSERT_TRUE(source && out);
    // Creating with O_CREAT|O_EXCL|O_NOFOLLOW fails on the planted link, so nothing is created at
    // its target.
    EXPECT_FALSE(CopyVerifiedPayloadFileAt(source.get(), out.get(), "b.dll", record));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    // The same source descriptor is reused for the next copy, rewound to its start first.
    ASSERT_EQ(::lseek(source.get(), 0, SEEK_SET), 0);
    ASSERT_TRUE(CopyVerifiedPayloadFileAt(source.get(), out.get(), "c.dll", record));
    EXPECT_EQ(ReadFile(dir / "out" / "c.dll"), "dll bytes");
    // The record from the failed copy is reused; a successful copy overwrites its size again with
    // 9.
    EXPECT_EQ(record.size, 9u);
}

}  // namespace
}  // namespace Gloamvale::Setup

namespace Gloamvale::Setup {
namespace {

// The built-in plain start runs the installed launcher for real: in the
// install root, with the window option, without waiting for it.
TEST(FirstInstallStartTest, TheInstalledLauncherRunsInTheInstallRoot) {
    // Runs without the fixture and passes empty function objects, so the built-in plain start runs
    // the installed script for real.
    Testing::SetupSandbox box;
    const fs::path record = box.dir / "record.txt";
    // A launcher that writes down where and how it was started.
    WriteFile(box.payload / "GloamvaleLauncher.exe",
              "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; } > '" + record.string() + ".tmp'\nmv '" + record.string() +
                  ".tmp' '" + record.string() + "'\n");
    // The payload script must be executable to run at all; the install gives the copy 0755 in any
    // case.
    fs::permissions(box.payload / "GloamvaleLauncher.exe", fs::perms::owner_all);
    // Fields in declaration order: no desktop shortcut path, channel "dev", no desktop shortcut,
    // launch after install, headless mode.
    const SetupInstallResult result = SetupFirstInstall(
        {box.payload, box.installRoot, box.startMenuShortcut, {}, "dev", false, true, true}, {}, {});
    ASSERT_TRUE(result.ok) << result.message << " / " << result.launcherProcess.message;
    EXPECT_TRUE(result.launcherStarted);
    EXPECT_NE(result.launcherProcess.processId, 0u);
    // Setup does not wait, so the started process has not been reaped as exited.
    EXPECT_FALSE(result.launcherProcess.exited);
    // Polls every 20 ms for up to 60 seconds, because the launcher runs on its own after setup
    // returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The working folder is the install root, and the only argument is the headless option the
    // request asked for.
    EXPECT_EQ(ReadFile(record), box.installRoot.string() + "\n--launcher-gui-headless\n");
}

}  // namespace
}  // namespace Gloamvale::Setup
