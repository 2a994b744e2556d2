/*
 * Runs the built launcher as a child process and checks its output, exit code and files for the
 * package-install and rollback-smoke commands. The fixture seeds an install at "release 41", an
 * install state that records that file's size and digest, a staged "release 42" package in a
 * downloads folder and a partial download in staging. Install tests build a manifest, its snapshot
 * and both signatures through InstallArgs, then run Launcher. They check either that a refusal
 * leaves the active package, the state file and the metadata sidecar untouched, or that an
 * activation replaces the package and records the builds. Rollback-smoke tests damage the active
 * package and check which recovery outcome is reported and what is left in staging.
 */
#include "apps/launcher/package_install_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

#include "tests/support/manifest_text.h"
#include "tests/support/planted.h"
#include "tests/support/run_program.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "update/install_state.h"
#include "update/installed_build.h"

// The two commands run in the built launcher, with the product folder pinned
// below a temporary LOCALAPPDATA.
namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// Serializes a one-file package whose only entry is bin/GloamvaleClient.exe with the given
// content, returned as raw bytes so it can be written with WriteFile and compared with ReadFile.
// Different content gives a different digest, which is how "release 41" and "release 42" are told
// apart throughout.
std::string PackageBytes(std::string_view content) {
    const std::vector<std::uint8_t> bytes =
        Testing::SerializeVdpPackage(Testing::MakeVdpPackage({{"bin/GloamvaleClient.exe", std::string(content)}}));
    return std::string(bytes.begin(), bytes.end());
}

// Every path helper derives from dir_, and productRoot must be the folder the launcher picks under
// the temporary LOCALAPPDATA, or its default state, staging and rollback locations would not line
// up with the ones the tests inspect.
class LauncherPackageCommands : public testing::Test {
protected:
    // The active package is written first because the state's file entry is built from the bytes
    // read back from disk; writing the state before the package would leave a size and digest that
    // match nothing.
    LauncherPackageCommands() {
        WriteFile(activePath(), PackageBytes("release 41"));
        Update::LocalInstallState state;
        state.installedLauncherBuild = 172;
        state.installedGameBuild = 41;
        state.channel = "dev";
        state.platform = "linux-x86_64";
        state.configuration = "Dev";
        // The state names the install root as an absolute path, and the install command finds the
        // active package from it plus the relative file name below.
        state.installRoot = installRoot().string();
        // As the install-state command leaves it: the signed manifest's snapshot recorded.
        state.installedManifestVersion = 1;
        state.manifestSnapshotPath = snapshot().string();
        const std::string active = ReadFile(activePath());
        // The relative name matches activePath() under installRoot(), and the recorded digest is
        // what makes the default rollback smoke report the current package as valid.
        state.files = {
            Update::InstalledFile{"Packages/gloamvale_client.vdp", active.size(), Testing::Sha256Hex(active)}};
        EXPECT_TRUE(SaveLocalInstallState(statePath(), state).ok);

        WriteFile(staged(), PackageBytes("release 42"));
        // This partial download is what the staging checks later look for:
        // fs::is_empty(stagingRoot()) only holds once the launcher has cleared it.
        WriteFile(stagingRoot() / "Packages" / "gloamvale_client.vdp.part", "partial");
    }

    fs::path installRoot() const { return dir_ / "install"; }
    fs::path activePath() const { return installRoot() / "Packages" / "gloamvale_client.vdp"; }
    fs::path productRoot() const { return dir_ / "local" / "Gloamvale"; }
    fs::path statePath() const { return productRoot() / "install_state.json"; }
    fs::path stagingRoot() const { return productRoot() / "Updates" / "Staging"; }
    fs::path rollbackRoot() const { return productRoot() / "Updates" / "Rollback"; }
    fs::path staged() const { return dir_ / "downloads" / "release42.vdp"; }
    fs::path manifest() const { return dir_ / "downloads" / "manifest.json"; }
    // The file name carries manifest version 1, matching installedManifestVersion above;
    // InstallArgs rewrites this file with each test's manifest text.
    fs::path snapshot() const { return productRoot() / "Updates" / "ManifestSnapshots" / "manifest_v1_build42.json"; }

    // The manifest's entry for the staged package signed with `key`.
    Testing::TestManifestPackage Entry(const Testing::SigningKey& key, const std::string& build = "42") const {
        // Size and digest are read from the staged file, and the signature is made over it, so an
        // unchanged entry matches the staged package exactly; the refusal tests alter one field at
        // a time to break that match.
        Testing::TestManifestPackage entry;
        entry.platform = std::string(Update::CurrentPlatformName());
        entry.buildNumber = build;
        entry.sizeBytes = fs::file_size(staged());
        entry.sha256 = Testing::Sha256HexOfFile(staged());
        entry.signature = Testing::SignFile(key, staged());
        return entry;
    }

    // Writes the manifest with `entries` (and its snapshot, as the install
    // state records it) and returns the command line that installs the
    // staged package with signatures made with `key`.
    std::vector<std::string> InstallArgs(const Testing::SigningKey& key,
                                         std::optional<std::vector<Testing::TestManifestPackage>> entries = {},
                                         bool rollbackAllowed = false) const {
        // A disengaged optional gives one matching entry; an engaged but empty vector (the "no
        // packages" case) gives a manifest that lists nothing.
        std::string text = Testing::BuildManifestJson(entries ? *entries : std::vector{Entry(key)}, "42");
        if (rollbackAllowed) {
            // Relies on the built JSON containing exactly this text; 24 is its length
            // ("rollbackAllowed" is 15 characters, plus two quotes, the colon, a space and
            // "false"). If the text were absent, find would return npos and replace would throw
            // std::out_of_range.
            text.replace(text.find("\"rollbackAllowed\": false"), 24, "\"rollbackAllowed\": true");
        }
        WriteFile(manifest(), text);
        // The snapshot is given the same text so the manifest the state records agrees with the
        // one on the command line.
        WriteFile(snapshot(), text);
        // Both signatures are computed over the files as they are now, so any later change to the
        // staged package or the manifest invalidates them. The manifest-signature pair is last,
        // which lets a test drop it by trimming two elements.
        return {"--package-install",
                "--staged-file",
                staged().string(),
                "--sha256",
                Testing::Sha256HexOfFile(staged()),
                "--package-signature",
                Testing::SignFile(key, staged()),
                "--manifest-file",
                manifest().string(),
                "--manifest-signature",
                Testing::SignFile(key, manifest())};
    }

    // The working directory is dir_, so relative option values resolve inside the temporary
    // folder. GLOAMVALE_PRODUCT_NAME is unset so a value in the environment running the tests does
    // not reach the launcher.
    Testing::ProgramRun Launcher(const std::vector<std::string>& args) const {
        Testing::ProgramOptions options;
        options.workingDirectory = dir_.path();
        options.setEnv = {"LOCALAPPDATA=" + (dir_ / "local").string(), "HOME=" + (dir_ / "home").string()};
        options.unsetEnv = {"GLOAMVALE_PRODUCT_NAME"};
        return Testing::RunProgram(Testing::BuiltProgram("GloamvaleLauncher.exe"), args, options);
    }

    Testing::TempDir dir_{"gloamvale-launcher-install"};
};

// An incomplete command prints usage and still exits 0; the checks after it show that no state,
// sidecar or package was written.
TEST_F(LauncherPackageCommands, InstallWithoutAllRequiredOptionsPrintsUsage) {
    std::vector<std::string> args = InstallArgs(Testing::TestSigningKey());
    args.resize(args.size() - 2);  // no manifest signature
    const std::string state = ReadFile(statePath());

    const Testing::ProgramRun run = Launcher(args);

    // Exit 0 here is expected: a missing option is treated as "nothing to install", not as a
    // failed install.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "package-install usage: --package-install --staged-file <verified.vdp> --sha256 <64-hex>"
              " --package-signature <128-hex> --manifest-file <signed-manifest.json>"
              " --manifest-signature <128-hex> [--install-state-file <path>]"
              " [--active-relative <Packages/client.vdp>] [--rollback-root <path>]"
              " [--target-game-build <number>] [--target-launcher-build <number>] [--public-key <64-hex>]\n"
              "No complete signed package transaction was supplied; active install is unchanged.\n"
              "Atomic package install validated\n");
    EXPECT_EQ(ReadFile(statePath()), state);
    EXPECT_FALSE(fs::exists(staged().string() + ".metadata.json"));
}

// Without a state file the command stops after one status line with exit 1 and does not create the
// state.
TEST_F(LauncherPackageCommands, InstallNeedsAnExistingInstallState) {
    fs::remove(statePath());
    const Testing::ProgramRun run = Launcher(InstallArgs(Testing::TestSigningKey()));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "Local install state: missing (launcher-build=0, game-build=0, channel=none, files=0, issues=0).\n");
    EXPECT_FALSE(fs::exists(statePath()));
    EXPECT_FALSE(fs::exists(staged().string() + ".metadata.json"));
}

// The install root the state names is judged before anything is written:
// one that another account may write (an ACL, or a folder on the way anyone
// may write) is refused in one line naming the folder; the gates do not run
// and the install and its state stay as they were. A folder on the way to
// the state file itself is found first, with the state file it holds.
TEST_F(LauncherPackageCommands, InstallRefusesAnInstallRootOthersMayWrite) {
    // The arguments and the state bytes are captured once, before any case changes permissions, so
    // each case sends the same command and is compared against the same state.
    const std::vector<std::string> args = InstallArgs(Testing::TestSigningKey());
    const std::string state = ReadFile(statePath());
    struct Case {
        const char* name;
        std::string open;
        std::string close;
        std::string line;
    };
    const Case cases[] = {
        {"an ACL that lets another account write", "setfacl -m u:65534:rwx '" + installRoot().string() + "'",
         "setfacl -b '" + installRoot().string() + "'",
         "Package install refused the folder \"" + installRoot().string() + "\": writable by another account."},
        {"a folder on the way anyone may write", "chmod 0777 '" + dir_.path().string() + "'",
         "chmod 0700 '" + dir_.path().string() + "'",
         "Package install refused the install state file \"" + statePath().string() + "\": the folder \"" +
             dir_.path().string() + "\" is writable by another account."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT stops the test if the folder could not be opened up, since the case would then
        // prove nothing.
        ASSERT_EQ(std::system(c.open.c_str()), 0);
        const Testing::ProgramRun run = Launcher(args);
        // The folder is closed again right after the run, before any expectation, so the next case
        // and the temporary directory's removal see the original permissions.
        std::system(c.close.c_str());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, c.line + "\n");
        EXPECT_EQ(ReadFile(activePath()), PackageBytes("release 41"));
        EXPECT_EQ(ReadFile(statePath()), state);
        EXPECT_FALSE(fs::exists(staged().string() + ".metadata.json"));
        // No rollback folder at all shows the refusal came before any snapshot was taken.
        EXPECT_FALSE(fs::exists(rollbackRoot()));
    }
}

// The files the command line names are opened without following a link and
// judged by the owner rule before any is read: an install state in a folder
// another account owns (it would name the install root to change), a staged
// package that is a link, a manifest of another account's. One line names
// the file and why; the gates do not run and the install stays as it was.
TEST_F(LauncherPackageCommands, InstallRefusesNamedFilesThatAreLinksOrAnotherAccounts) {
    // Handing files to another account (GiveToOtherUser) needs root, so the test is skipped
    // otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another account need root";
    }
    const std::vector<std::string> args = InstallArgs(Testing::TestSigningKey());
    // Mode 0755 lets other accounts read and traverse dir_ but not write it.
    fs::permissions(dir_.path(), fs::perms(0755));
    const fs::path theirs = dir_ / "theirs";
    fs::create_directories(theirs);
    fs::copy_file(statePath(), theirs / "install_state.json");
    ASSERT_TRUE(Testing::GiveToOtherUser(theirs));
    const fs::path stagedLink = dir_ / "downloads" / "linked.vdp";
    fs::create_symlink(staged(), stagedLink);
    const fs::path friendsManifest = dir_ / "downloads" / "friends_manifest.json";
    fs::copy_file(manifest(), friendsManifest);
    ASSERT_TRUE(Testing::GiveToOtherUser(friendsManifest));

    // Replaces the value after an option already on the command line, or appends the pair;
    // --install-state-file is not among the InstallArgs options, so that case appends it, while
    // the other two replace an existing value.
    const auto with = [&](const std::string& option, const fs::path& value) {
        std::vector<std::string> changed = args;
        const auto at = std::find(changed.begin(), changed.end(), option);
        if (at == changed.end()) {
            changed.insert(changed.end(), {option, value.string()});
        } else {
            *(at + 1) = value.string();
        }
        return changed;
    };
    const auto quoted = [](const fs::path& path) { return "\"" + path.string() + "\""; };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"a state in a folder another account owns", with("--install-state-file", theirs / "install_state.json"),
         "Package install refused the install state file " + quoted(theirs / "install_state.json") + ": the folder " +
             quoted(theirs) + " belongs to another account (nobody)."},
        {"a staged package that is a link", with("--staged-file", stagedLink),
         "Package install refused the staged package " + quoted(stagedLink) + ": a link."},
        {"a manifest of another account's", with("--manifest-file", friendsManifest),
         "Package install refused the manifest file " + quoted(friendsManifest) +
             ": belongs to another account (nobody)."},
    };
    // Read after the copies are made; only the copy under theirs was handed to another account, so
    // this file stays the caller's.
    const std::string state = ReadFile(statePath());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Testing::ProgramRun run = Launcher(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, c.line + "\n");
        EXPECT_EQ(ReadFile(activePath()), PackageBytes("release 41"));
        EXPECT_EQ(ReadFile(statePath()), state);
        EXPECT_FALSE(fs::exists(staged().string() + ".metadata.json"));
        EXPECT_FALSE(fs::exists(stagedLink.string() + ".metadata.json"));
    }
    // The same commands with the caller's own files install.
    EXPECT_EQ(Launcher(args).exitCode, 0);
    EXPECT_EQ(ReadFile(activePath()), PackageBytes("release 42"));
}

TEST_F(LauncherPackageCommands, InstallActivatesAndRecordsTheTargetBuilds) {
    std::vector<std::string> args = InstallArgs(Testing::TestSigningKey());
    // Target builds given on the command line are what the state records afterwards, as checked
    // below.
    args.insert(args.end(), {"--target-game-build", "42", "--target-launcher-build", "173"});

    const Testing::ProgramRun run = Launcher(args);

    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0].rfind("Package hash: verified", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Package signatures: verified", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2],
              "Atomic package install: activated (gates=pass, pending-hash=pass, pending-mount=pass, "
              "rollback=ready, active-mount=pass, state=updated, restored=no). Atomic package install validated");
    EXPECT_EQ(lines[3], "active-path=" + activePath().string());
    // The snapshot of the replaced package is named after the build it held, 41, and is kept in
    // the default rollback folder.
    EXPECT_EQ(lines[4].rfind("rollback-snapshot=" + (rollbackRoot() / "gloamvale_client.build41.").string(), 0), 0u)
        << lines[4];
    EXPECT_EQ(ReadFile(activePath()), PackageBytes("release 42"));
    const Update::LocalInstallStateResult loaded = Update::LoadLocalInstallState(statePath());
    EXPECT_EQ(loaded.state.installedGameBuild, 42);
    EXPECT_EQ(loaded.state.installedLauncherBuild, 173);
    // Staging metadata was written beside the staged file, nothing was quarantined.
    EXPECT_TRUE(fs::exists(staged().string() + ".metadata.json"));
    EXPECT_TRUE(fs::exists(staged()));
}

// With no --target-game-build, the game build recorded is the one in the package's manifest entry
// (57), not the content of the package.
TEST_F(LauncherPackageCommands, InstallRecordsTheBuildTheManifestListsForThePackage) {
    const Testing::ProgramRun run =
        Launcher(InstallArgs(Testing::TestSigningKey(), {{Entry(Testing::TestSigningKey(), "57")}}));

    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Update::LoadLocalInstallState(statePath()).state.installedGameBuild, 57);
    EXPECT_EQ(ReadFile(activePath()), PackageBytes("release 42"));
}

// A manifest whose own signature verifies still has to name this very
// package, as a game package for this program, at an acceptable build.
TEST_F(LauncherPackageCommands, InstallRefusesAPackageTheSignedManifestDoesNotList) {
    const Testing::SigningKey& key = Testing::TestSigningKey();
    // Builds a one-entry list from the matching entry with one field changed, so each case differs
    // from a valid manifest in exactly that field.
    const auto with = [&](const std::function<void(Testing::TestManifestPackage&)>& change) {
        Testing::TestManifestPackage entry = Entry(key);
        change(entry);
        return std::vector{entry};
    };
    constexpr std::string_view kNotListed =
        "The signed manifest does not list this package for this platform, configuration and channel.";
    struct Case {
        const char* name;
        std::vector<Testing::TestManifestPackage> entries;
        std::vector<std::string> extraArgs;
        std::string_view message;
    };
    // In every case the manifest's signature verifies (checked below), so the third line of output
    // comes from the listing checks. "another signature" is a valid signature, but made over the
    // active file rather than the staged package.
    const Case cases[] = {
        {"another build's digest",
         with([](auto& e) { e.sha256 = Testing::Sha256Hex(PackageBytes("release 43")); }),
         {},
         kNotListed},
        {"another signature",
         with([&](auto& e) { e.signature = Testing::SignFile(key, activePath()); }),
         {},
         kNotListed},
        {"a launcher package", with([](auto& e) { e.artifactType = "launcher"; }), {}, kNotListed},
        {"another platform", with([](auto& e) { e.platform = "windows-x86_64"; }), {}, kNotListed},
        {"another configuration", with([](auto& e) { e.configuration = "Release"; }), {}, kNotListed},
        {"no packages", {}, {}, kNotListed},
        {"another target build",
         {Entry(key)},
         {"--target-game-build", "43"},
         "The target game build differs from the build the signed manifest lists for this package."},
        {"an older build",
         with([](auto& e) { e.buildNumber = "40"; }),
         {},
         "The signed manifest lists a build below the installed one and does not allow a rollback."},
    };
    const std::string state = ReadFile(statePath());
    for (const Case& c : cases) {
        std::vector<std::string> args = InstallArgs(key, c.entries);
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());

        const Testing::ProgramRun run = Launcher(args);

        EXPECT_EQ(run.exitCode, 1) << c.name;
        const std::vector<std::string> lines = Testing::SplitLines(run.out);
        ASSERT_EQ(lines.size(), 3u) << c.name << ": " << run.out;
        // The third line of output is the refusal, so both the hash and signature checks passed
        // before the manifest's listing was judged.
        EXPECT_EQ(lines[1].rfind("Package signatures: verified", 0), 0u) << c.name << ": " << lines[1];
        EXPECT_EQ(lines[2], c.message) << c.name;
        EXPECT_EQ(ReadFile(statePath()), state) << c.name;
        EXPECT_EQ(ReadFile(activePath()), PackageBytes("release 41")) << c.name;
    }
}

// The same older entry is accepted once the manifest allows a rollback; the recorded build becomes
// 40 although the package bytes are "release 42".
TEST_F(LauncherPackageCommands, InstallGoesBackToAnOlderBuildOnlyWhenTheManifestAllowsIt) {
    const Testing::SigningKey& key = Testing::TestSigningKey();
    const Testing::ProgramRun run = Launcher(InstallArgs(key, {{Entry(key, "40")}}, true));

    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Update::LoadLocalInstallState(statePath()).state.installedGameBuild, 40);
    EXPECT_EQ(ReadFile(activePath()), PackageBytes("release 42"));
}

TEST_F(LauncherPackageCommands, InstallRefusesBadTargetBuildsAfterBothChecks) {
    // A negative number and a number followed by other characters are both refused. The refusal is
    // the third line, after both verification lines, and nothing is changed.
    for (const char* bad : {"-1", "42abc"}) {
        std::vector<std::string> args = InstallArgs(Testing::TestSigningKey());
        args.insert(args.end(), {"--target-game-build", bad});
        const std::string state = ReadFile(statePath());

        const Testing::ProgramRun run = Launcher(args);

        EXPECT_EQ(run.exitCode, 1) << bad;
        const std::vector<std::string> lines = Testing::SplitLines(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[2], "Target build values must be non-negative integers.");
        EXPECT_EQ(ReadFile(statePath()), state);
        EXPECT_EQ(ReadFile(activePath()), PackageBytes("release 41"));
    }
}

// Signatures made with a fresh key fail against the embedded key: the run stops after two lines
// and leaves the staged file in place. The same signatures pass once that key's public half is
// passed with --public-key.
TEST_F(LauncherPackageCommands, PublicKeyOptionReplacesTheEmbeddedKey) {
    const Testing::SigningKey other = Testing::GenerateSigningKey();

    Testing::ProgramRun run = Launcher(InstallArgs(other));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Testing::SplitLines(run.out).size(), 2u) << run.out;
    EXPECT_TRUE(fs::exists(staged()));

    std::vector<std::string> args = InstallArgs(other);
    args.insert(args.end(), {"--public-key", Testing::PublicKeyHex(other)});
    run = Launcher(args);
    EXPECT_EQ(run.exitCode, 0) << run.out;
}

// A relative --rollback-root resolves against the working directory, which is dir_ here.
TEST_F(LauncherPackageCommands, RelativeRollbackRootIsMadeAbsolute) {
    std::vector<std::string> args = InstallArgs(Testing::TestSigningKey());
    args.insert(args.end(), {"--rollback-root", "snapshots"});

    const Testing::ProgramRun run = Launcher(args);

    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("rollback-snapshot=" + (dir_ / "snapshots").string() + "/"), std::string::npos) << run.out;
}

TEST_F(LauncherPackageCommands, RollbackSmokeChecksTheDefaultInstall) {
    // On the untouched fixture install there is no rollback snapshot, so the rollback-snapshot
    // line has nothing after the equals sign.
    Testing::ProgramRun run = Launcher({"--rollback-smoke"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out,
              "Rollback recovery: healthy (current=valid, rollback=none, active-restored=no, state-restored=no, "
              "staging-cleared=no, refetch=no, diagnostic=none). Rollback and recovery validated\n"
              "active-path=" +
                  activePath().string() +
                  "\n"
                  "rollback-snapshot=\n"
                  "Active package matches install state and mounts successfully.\n");

    // After an activation and damage, the snapshot comes back.
    ASSERT_EQ(Launcher(InstallArgs(Testing::TestSigningKey())).exitCode, 0);
    WriteFile(activePath(), "damaged");
    run = Launcher({"--rollback-smoke"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0].rfind("Rollback recovery: restored-rollback", 0), 0u) << lines[0];
    EXPECT_EQ(lines[2].rfind("rollback-snapshot=" + rollbackRoot().string() + "/", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "Corrupted active package was replaced by the newest verified rollback snapshot.");
    EXPECT_EQ(ReadFile(activePath()), PackageBytes("release 41"));
    EXPECT_TRUE(fs::is_empty(stagingRoot()));
}

TEST_F(LauncherPackageCommands, RollbackSmokeMakesOptionPathsAbsolute) {
    // Only the active package is damaged; the state and staging options below point at the
    // fixture's real files.
    WriteFile(activePath(), "damaged");
    // Relative options resolve against the working directory; nothing restores.
    const Testing::ProgramRun run =
        Launcher({"--rollback-smoke", "--install-state-file", "local/Gloamvale/install_state.json", "--rollback-root",
                  "empty-rollback", "--staging-root", "local/Gloamvale/Updates/Staging"});
    // "empty-rollback" does not exist under dir_, so there is no snapshot to restore; the outcome
    // is refetch-required with exit 1, and staging, found through the relative option, is emptied.
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0],
              "Rollback recovery: refetch-required (current=invalid, rollback=none, active-restored=no, "
              "state-restored=no, staging-cleared=yes, refetch=required, diagnostic=recorded).");
    EXPECT_EQ(lines[3], "Current and rollback packages are invalid; staging was cleared for manifest re-fetch.");
    EXPECT_TRUE(fs::is_empty(stagingRoot()));
}

TEST_F(LauncherPackageCommands, RollbackSmokeLeavesAStagingRootWithOtherFilesAlone) {
    // A folder that is not a staging folder, named by mistake (or by someone
    // hoping the launcher runs with more rights than they have).
    const fs::path notStaging = dir_ / "documents";
    WriteFile(notStaging / "letter.txt", "keep");
    WriteFile(notStaging / "Packages" / "gloamvale_client.vdp.part", "partial");
    const std::vector<fs::path> before = Testing::ListTree(notStaging);
    WriteFile(activePath(), "damaged");

    // The named folder holds a file that is not a partial download. The launcher reports a failed
    // cleanup instead of clearing it, and the checks below show every file is left as it was.
    const Testing::ProgramRun run = Launcher({"--rollback-smoke", "--staging-root", notStaging.string()});

    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0],
              "Rollback recovery: staging-cleanup-failed (current=invalid, rollback=none, active-restored=no, "
              "state-restored=no, staging-cleared=no, refetch=no, diagnostic=recorded).");
    EXPECT_EQ(lines[3], "Current and rollback packages are invalid, and staging cleanup failed.");
    EXPECT_EQ(Testing::ListTree(notStaging), before);
    EXPECT_EQ(ReadFile(notStaging / "letter.txt"), "keep");
}

}  // namespace
}  // namespace Gloamvale::Launcher
