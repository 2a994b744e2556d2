/*
 * Exercises manifest snapshot recording together with the UTC stamp and atomic write helpers it
 * relies on. Snapshot tests check that bytes are kept exactly, that names never collide with
 * anything already present, that the descriptor form works below its open folder, that invalid
 * manifests write nothing, and that a blocked folder reports a write failure. The atomic write
 * tests cover whole-file replacement, leftover temporary names and refusal to write into a folder
 * owned by another account. Several checks depend on the current second, so they compare stamps
 * taken before and after the call and skip name assertions when the second changed.
 */
#include "update/manifest_snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "core/os/unique_fd.h"
#include "tests/support/player_account.h"
#include "tests/support/temp_dir.h"
#include "update/atomic_write.h"
#include "update/utc_stamp.h"

namespace Gloamvale::Update {
namespace {

using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

// Carriage returns, an indentation of its own and no final newline: the
// snapshot must keep every byte.
const std::string kManifest =
    "{\r\n\t\"schemaVersion\": 1, \"manifestVersion\": 1, \"channel\": \"dev\",\r\n"
    "\t\"generatedAtUtc\": \"2026-12-01T00:00:00Z\", \"productVersion\": \"0.1.0-dev\",\r\n"
    "\t\"buildNumber\": \"0180\", \"minimumLauncherManifestVersion\": 1, \"packages\": [],\r\n"
    "\t\"rollback\": {\"previousManifestVersion\": 1, \"previousBuildNumber\": \"172\", "
    "\"rollbackAllowed\": false, \"notes\": \"\"}}";

// Two calls with the same text must produce two files, with the first left intact, since a
// snapshot is never replaced.
TEST(ManifestSnapshotTest, RecordsExactBytesUnderANewName) {
    TempDir dir;
    const std::filesystem::path snapshots = dir / "Updates" / "ManifestSnapshots";
    const LocalInstallStateResult first = RecordManifestSnapshot(kManifest, snapshots);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.status, LocalInstallStateStatus::SnapshotWritten);
    EXPECT_EQ(first.message, "Validated exact-byte manifest snapshot recorded.");
    EXPECT_EQ(first.evidence, "Local install state validated");
    // With no occupant, the name has no counter, and the build number keeps its leading zero.
    EXPECT_TRUE(std::regex_match(std::filesystem::path(first.snapshotPath).filename().string(),
                                 std::regex("manifest_v1_build0180_[0-9]{8}T[0-9]{6}Z\\.json")))
        << first.snapshotPath;
    EXPECT_EQ(std::filesystem::path(first.snapshotPath).parent_path(), snapshots);
    EXPECT_EQ(ReadFile(first.snapshotPath), kManifest);
    EXPECT_EQ(first.state.manifestSnapshotPath, first.snapshotPath);
    EXPECT_EQ(first.state.installedManifestVersion, 1);
    // A snapshot alone writes no install state, so the state and backup paths stay empty and no
    // errors are listed.
    EXPECT_TRUE(first.statePath.empty());
    EXPECT_TRUE(first.backupPath.empty());
    EXPECT_TRUE(first.errors.empty());
    // The summary shows zero builds, no channel and no files because the result's state carries
    // only the manifest version and the snapshot path.
    EXPECT_EQ(FormatLocalInstallStateSummary(first),
              "Local install state: snapshot-written (launcher-build=0, game-build=0, channel=none, files=0, "
              "issues=0). Local install state validated");

    const LocalInstallStateResult second = RecordManifestSnapshot(kManifest, snapshots);
    ASSERT_TRUE(second.ok);
    EXPECT_NE(second.snapshotPath, first.snapshotPath);
    EXPECT_EQ(ReadFile(second.snapshotPath), kManifest);
    EXPECT_EQ(ReadFile(first.snapshotPath), kManifest);
}

// A folder at the _1 name must count as taken just like a file, so the search goes on to counter
// 2.
TEST(ManifestSnapshotTest, TakenNamesGetACounter) {
    TempDir dir;
    // Occupy the plain name and counter 1 of every stamp this test can meet,
    // with a file and a folder, so the search must reach counter 2.
    const std::string stamp = UtcStampForFileName();
    const std::string base = (dir / ("manifest_v1_build0180_" + stamp)).string();
    WriteFile(base + ".json", "taken");
    std::filesystem::create_directory(base + "_1.json");
    const LocalInstallStateResult result = RecordManifestSnapshot(kManifest, dir.path());
    ASSERT_TRUE(result.ok);
    // If the second changed during the call, the fresh stamp's plain name is free and no counter
    // is needed, so the name is checked only when the stamp stayed the same.
    if (UtcStampForFileName() == stamp) {
        EXPECT_TRUE(std::regex_match(std::filesystem::path(result.snapshotPath).filename().string(),
                                     std::regex("manifest_v1_build0180_[0-9]{8}T[0-9]{6}Z_2\\.json")))
            << result.snapshotPath;
    }
    // The occupying file is left untouched; the snapshot went elsewhere.
    EXPECT_EQ(ReadFile(base + ".json"), "taken");
    EXPECT_EQ(ReadFile(result.snapshotPath), kManifest);
}

// The held form chooses the name and writes below the folder it was given
// open, though another folder now stands at the name the path records.
TEST(ManifestSnapshotTest, TheHeldFormWritesBelowItsFolder) {
    TempDir dir;
    const std::filesystem::path snapshots = dir / "snapshots";
    std::filesystem::create_directory(snapshots);
    // The descriptor is opened before the rename, so it keeps referring to the folder that is then
    // moved to "moved".
    const Core::Os::UniqueFd held(::open(snapshots.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    std::filesystem::rename(snapshots, dir / "moved");
    std::filesystem::create_directory(snapshots);
    const std::string stamp = UtcStampForFileName();
    // The plain name is occupied only in the moved folder. A counter therefore proves the name
    // check went through the descriptor, because the new empty folder at the old path would have
    // reported it free.
    WriteFile(dir / "moved" / ("manifest_v1_build0180_" + stamp + ".json"), "taken");

    const LocalInstallStateResult result = RecordManifestSnapshotAt(held.get(), snapshots, kManifest);
    ASSERT_TRUE(result.ok) << result.message;
    const std::filesystem::path name = std::filesystem::path(result.snapshotPath).filename();
    EXPECT_EQ(std::filesystem::path(result.snapshotPath).parent_path(), snapshots);
    EXPECT_EQ(result.state.manifestSnapshotPath, result.snapshotPath);
    EXPECT_EQ(ReadFile(dir / "moved" / name), kManifest);
    // Nothing lands in the new folder at the recorded path, even though the recorded path points
    // there.
    EXPECT_TRUE(std::filesystem::is_empty(snapshots));
    if (UtcStampForFileName() == stamp) {
        EXPECT_NE(name.string(), "manifest_v1_build0180_" + stamp + ".json");
    }
}

// Cases: empty text, a manifest for the "live" channel when "dev" is requested, an object missing
// every field, and 1048577 blanks. None of them may create the snapshots folder.
TEST(ManifestSnapshotTest, InvalidManifestsWriteNothing) {
    const std::string otherChannel = std::regex_replace(kManifest, std::regex("\"dev\""), "\"live\"");
    for (const std::string& text : {std::string(), otherChannel, std::string("{}"), std::string(1048577, ' ')}) {
        TempDir dir;
        const std::filesystem::path snapshots = dir / "snapshots";
        const LocalInstallStateResult result = RecordManifestSnapshot(text, snapshots);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, LocalInstallStateStatus::SnapshotInvalidManifest);
        EXPECT_EQ(result.message, "Manifest snapshot was rejected because validation failed.");
        EXPECT_TRUE(result.errors.empty());
        EXPECT_TRUE(result.snapshotPath.empty());
        EXPECT_FALSE(std::filesystem::exists(snapshots));
    }
}

// A regular file where the folder should be passes validation but fails the write, so the status
// is WriteFailed, not an invalid manifest.
TEST(ManifestSnapshotTest, UnwritableFolder) {
    TempDir dir;
    WriteFile(dir / "snapshots", "a file where the folder should be");
    const LocalInstallStateResult result = RecordManifestSnapshot(kManifest, dir / "snapshots");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, LocalInstallStateStatus::WriteFailed);
    EXPECT_EQ(result.message, "Validated manifest snapshot could not be written.");
}

// The pattern checks the digit layout and coarse digit ranges only, not a real calendar date or
// time.
TEST(UtcStampTest, Format) {
    EXPECT_TRUE(std::regex_match(UtcStampForFileName(),
                                 std::regex("20[0-9]{2}[01][0-9][0-3][0-9]T[0-2][0-9][0-5][0-9][0-6][0-9]Z")));
}

// The two helpers report success in opposite ways: WriteFileAtomically returns true on success,
// while WriteUserFileAtomically returns a value that is false on success and true when something
// went wrong.
TEST(AtomicWriteTest, ReplacesWholeFilesAndKeepsTheOldOnFailure) {
    TempDir dir;
    const std::filesystem::path target = dir / "deep" / "er" / "file.txt";
    // The explicit length of 7 keeps the embedded NUL, so the write must handle binary content
    // rather than stopping at the first zero byte.
    ASSERT_TRUE(WriteFileAtomically(target, std::string("one\0two", 7)));
    EXPECT_EQ(ReadFile(target), std::string("one\0two", 7));
    // Empty content still replaces the file completely.
    ASSERT_FALSE(WriteUserFileAtomically(target, ""));
    EXPECT_EQ(ReadFile(target), "");
    // The temporary file, named as the target plus ".tmp", is gone after a successful write.
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));

    ASSERT_FALSE(WriteUserFileAtomically(target, "old"));
    // A folder at the temporary name makes the write fail before the target is touched, so the old
    // content survives.
    std::filesystem::create_directory(target.string() + ".tmp");
    EXPECT_FALSE(WriteFileAtomically(target, "new"));
    EXPECT_EQ(ReadFile(target), "old");

    // A folder at the target is not replaced.
    std::filesystem::create_directories(dir / "folder" / "inside");
    // A target that is a folder yields an error, and the folder with its contents is left as it
    // was.
    EXPECT_TRUE(WriteUserFileAtomically(dir / "folder", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder" / "inside"));
}

// Per-user data goes only into a folder of the caller's own: root writes
// nothing into a player's folder, the player nothing into one root left
// there, and each refusal says whose folder it is.
TEST(AtomicWriteTest, AFolderOfAnotherAccountIsNotWritten) {
    // A second account can only be switched to by root, so without root the test is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a second account needs root";
    }
    TempDir dir;
    // The temporary folder is opened up to mode 0755 so the player account can reach the folders
    // below it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::filesystem::path players = dir / "players";
    std::filesystem::create_directory(players);
    ASSERT_TRUE(Testing::GiveToPlayer(players, 0775));
    std::string refusal;
    // The missing Gloamvale folder is not created inside the player's folder; the refusal text
    // names the owner's numeric uid.
    EXPECT_TRUE(WriteUserFileAtomically(players / "Gloamvale" / "install_state.json", "root's", &refusal));
    EXPECT_EQ(refusal, "The folder \"" + players.string() + "\" belongs to another account (" +
                           std::to_string(Testing::kPlayerUid) + "); nothing was written there.");
    EXPECT_TRUE(std::filesystem::is_empty(players));

    const std::filesystem::path roots = players / "Gloamvale";
    std::filesystem::create_directory(roots);
    ASSERT_EQ(::chmod(roots.c_str(), 0755), 0);
    // Each return code marks a different failure, matching the legend printed at the check below;
    // 0 means every step behaved.
    const int result = Testing::RunAsPlayer(002, [&] {
        std::string line;
        if (!WriteUserFileAtomically(roots / "install_state.json", "player's", &line)) {
            return 1;
        }
        if (line != "The folder \"" + roots.string() +
                        "\" belongs to another account (root); nothing was written there.") {
            return 2;
        }
        // players belongs to the player, so the player may create Own inside it and write there.
        return WriteUserFileAtomically(players / "Own" / "install_state.json", "player's") ? 3 : 0;
    });
    EXPECT_EQ(result, 0) << "1: written into root's folder, 2: another line, 3: the player's own folder refused";
    // The player's refused write left nothing in root's folder.
    EXPECT_TRUE(std::filesystem::is_empty(roots));
    EXPECT_EQ(ReadFile(players / "Own" / "install_state.json"), "player's");
}

}  // namespace
}  // namespace Gloamvale::Update
