/*
 * Checks the unpacking of game packages. Each fixture test packs files into a package under a
 * temporary folder, holds that folder and the install folder open, and calls the held-folder entry
 * point. It then reads back what landed in "Game" and confirms that "Game.pending" and
 * "Game.previous" are gone. Refusals, a checked read against a recorded size and SHA-256, mounts
 * placed at fixed steps through the update step hook, and entries that collide as file and folder
 * must all leave the installed game byte for byte as it was. Free tests cover the lexical root
 * check, removal under a root and writing through a link.
 */
#include "apps/launcher/services/game_files_extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "apps/launcher/services/game_update_steps.h"
#include "core/path_output.h"
#include "tests/support/held_folder.h"
#include "tests/support/player_account.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/hex_text.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::VdpSourceFile;
using Testing::WriteFile;

// Every test gets a fresh temporary folder that is also the install root, so packages written
// below "Packages" sit beside the "Game" folders they unpack into.
class GameFilesExtractionTest : public ::testing::Test {
protected:
    // Writes a package of `files` as "Packages/<name>" and returns its path; tests pass another
    // name when an earlier package must stay on disk. It uses EXPECT rather than ASSERT because a
    // fatal gtest assertion cannot be used in a function that returns a value.
    fs::path Package(const std::vector<VdpSourceFile>& files, const std::string& name = "gloamvale_client.vdp") {
        const fs::path path = dir_ / "Packages" / name;
        EXPECT_TRUE(Testing::WriteVdpPackage(path, Testing::MakeVdpPackage(files)));
        return path;
    }

    // Unpacks into root_, shown by its own path, and records the outcome in clientPath_ and error_
    // for the test body to check.
    bool Extract(const fs::path& package) { return ExtractHeld(package, root_, clientPath_, error_); }

    // Unpacks `package` as the update does: its folder and the install folder
    // held; `shownRoot` is the path the install folder is shown by.
    bool ExtractHeld(const fs::path& package, const fs::path& shownRoot, std::string& clientPath, std::string& error) {
        // The descriptors stay open until the call returns. A package path with a trailing slash,
        // such as dir_/"Packages/", has an empty filename(), which is how the refusal table passes
        // an empty package name.
        const Core::Os::UniqueFd packageFolder = Testing::HoldFolder(package.parent_path());
        // The real root_ is always the held folder; only the shown path varies, so an empty
        // `shownRoot` reaches the empty-path refusal while the held folder itself is valid.
        const Core::Os::UniqueFd root = Testing::HoldFolder(root_);
        return ExtractVerifiedGamePackageAt({packageFolder.get(), package.filename().string(), root.get(), shownRoot},
                                            clientPath, error);
    }

    Testing::TempDir dir_;
    // Initialised from dir_, so dir_ must stay declared before it.
    fs::path root_ = dir_.path();
    std::string clientPath_;
    std::string error_;
};

TEST_F(GameFilesExtractionTest, FirstExtractionWritesEveryEntryAndAnExecutableClient) {
    const fs::path package = Package({{"GloamvaleClient.exe", "#!/bin/sh\necho client\n"},
                                      {"data/sectors/alpha.txt", "alpha"},
                                      {"data/empty.bin", ""}});
    // A failed unpacking stops here and shows its error, instead of failing every read below.
    ASSERT_TRUE(Extract(package)) << error_;
    EXPECT_EQ(clientPath_, (root_ / "Game" / "GloamvaleClient.exe").string());
    EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "#!/bin/sh\necho client\n");
    EXPECT_EQ(ReadFile(root_ / "Game/data/sectors/alpha.txt"), "alpha");
    EXPECT_TRUE(fs::is_regular_file(root_ / "Game/data/empty.bin"));
    // An entry with no bytes still becomes a regular file, of size zero.
    EXPECT_EQ(fs::file_size(root_ / "Game/data/empty.bin"), 0u);
    // The staging and set-aside names are both gone after a successful swap, even on a first
    // install with no earlier "Game".
    EXPECT_FALSE(fs::exists(root_ / "Game.pending"));
    EXPECT_FALSE(fs::exists(root_ / "Game.previous"));

    struct stat info {};
    ASSERT_EQ(::stat(clientPath_.c_str(), &info), 0);
    // Only the client gets execute bits, and it gets all three: 0111 masks the user, group and
    // other execute bits.
    EXPECT_EQ(info.st_mode & 0111, 0111u) << "the client must be startable";
    ASSERT_EQ(::stat((root_ / "Game/data/sectors/alpha.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u) << "data files are not executables";
}

TEST_F(GameFilesExtractionTest, NewExtractionReplacesTheOldGameAndStaleLeftovers) {
    ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "v1"}, {"old-only.txt", "old"}}))) << error_;
    // Leftovers planted under the staging and set-aside names stand for an interrupted run; the
    // next unpacking must clear them rather than merge them in.
    WriteFile(root_ / "Game.pending/stale.txt", "from a failed run");
    WriteFile(root_ / "Game.previous/stale.txt", "from a failed run");

    ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "v2"}, {"new-only.txt", "new"}}, "second.vdp"))) << error_;
    EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "v2");
    EXPECT_TRUE(fs::exists(root_ / "Game/new-only.txt"));
    // The old folder is replaced whole, not overwritten entry by entry, so a file that only the
    // first package had is gone.
    EXPECT_FALSE(fs::exists(root_ / "Game/old-only.txt")) << "nothing of the old extraction survives";
    EXPECT_FALSE(fs::exists(root_ / "Game/stale.txt"));
    EXPECT_FALSE(fs::exists(root_ / "Game.pending"));
    EXPECT_FALSE(fs::exists(root_ / "Game.previous"));
}

TEST_F(GameFilesExtractionTest, RefusalsLeaveTheInstalledGameAlone) {
    ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "installed"}}))) << error_;
    struct Case {
        const char* name;
        fs::path package;
        fs::path root;
        std::string error;
    };
    // This file is outside "Packages" and its text is no package, so it gets past the read and
    // fails at the mount.
    const fs::path garbage = dir_ / "garbage.vdp";
    WriteFile(garbage, "not a package at all");
    const Case cases[] = {
        {"empty package name", dir_ / "Packages/", root_, "Game package extraction paths were empty."},
        {"empty install root", Package({{"GloamvaleClient.exe", "x"}}, "a.vdp"), fs::path(),
         "Game package extraction paths were empty."},
        {
            "missing package",
            dir_ / "missing.vdp",
            root_,
            "Could not read the verified game package for extraction.",
        },
        {
            "package is a folder",
            dir_ / "Packages",
            root_,
            "Could not read the verified game package for extraction.",
        },
        {"not a package", garbage, root_, "The verified game package did not mount for extraction."},
        {"no client", Package({{"bin/GloamvaleClient.exe", "nested"}, {"data.txt", "d"}}, "b.vdp"), root_,
         "The verified game package does not contain GloamvaleClient.exe."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset so the check below proves that a refusal never writes `clientPath`.
        std::string clientPath = "unchanged";
        std::string error;
        EXPECT_FALSE(ExtractHeld(c.package, c.root, clientPath, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(clientPath, "unchanged");
        EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "installed");
        // Every refusal comes before the staging folder is made.
        EXPECT_FALSE(fs::exists(root_ / "Game.pending")) << "refused before any folder is touched";
    }
}

// The form by path opens both folders by their names and unpacks the same.
TEST_F(GameFilesExtractionTest, ThePathFormUnpacksIntoTheNamedInstallFolder) {
    std::string clientPath;
    std::string error;
    ASSERT_TRUE(ExtractVerifiedGamePackage(Package({{"GloamvaleClient.exe", "by path"}}), root_, clientPath, error))
        << error;
    EXPECT_EQ(clientPath, (root_ / "Game" / "GloamvaleClient.exe").string());
    EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "by path");
    EXPECT_FALSE(fs::exists(root_ / "Game.pending"));

    // Reset so the failing call below is seen to leave it alone.
    clientPath = "unchanged";
    EXPECT_FALSE(ExtractVerifiedGamePackage(dir_ / "missing.vdp", root_, clientPath, error));
    EXPECT_EQ(error, "Could not read the verified game package for extraction.");
    EXPECT_EQ(clientPath, "unchanged");
    EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "by path");
}

TEST_F(GameFilesExtractionTest, AFolderWhereTheClientShouldBeFailsAndPublishesNothing) {
    ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "installed"}}))) << error_;
    // An entry below "GloamvaleClient.exe/" turns the client's name into a
    // folder before the client entry itself is written.
    const fs::path package = Package({{"GloamvaleClient.exe/x", "inside"}, {"GloamvaleClient.exe", "client"}}, "d.vdp");
    std::string clientPath;
    std::string error;
    EXPECT_FALSE(ExtractHeld(package, root_, clientPath, error));
    EXPECT_EQ(error, "Could not open a game extraction file for writing.");
    // Never preset here, so an empty value shows the failing call wrote nothing to it.
    EXPECT_TRUE(clientPath.empty());
    EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "installed");
    // The failure comes while the staging folder is being filled, before the installed "Game" is
    // moved aside.
    EXPECT_FALSE(fs::exists(root_ / "Game.previous"));
}

// The checked unpacking digests every byte of the package in the read that
// unpacks it, whatever the layout: entries out of file order, pieces larger
// than one read, bytes no entry covers. Only a package whose size and digest
// match is swapped in.
TEST_F(GameFilesExtractionTest, ACheckedUnpackingIsSwappedInOnlyForTheRecordedBytes) {
    ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "installed"}}))) << error_;
    // About nine MiB, with an odd size. Its bytes vary with their position, so a piece written at
    // the wrong offset would not compare equal.
    std::string large(9 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 31 + i / 65536);
    }
    struct Layout {
        const char* name;
        // Changes the package image before it is serialised, giving each layout its own
        // arrangement of index and data.
        std::function<void(Testing::VdpPackageImage&)> shape;
    };
    const Layout layouts[] = {
        {"packer order", [](Testing::VdpPackageImage&) {}},
        {"index in reverse file order",
         [](Testing::VdpPackageImage& image) { std::reverse(image.entries.begin(), image.entries.end()); }},
        {"bytes between the data and the index", [](Testing::VdpPackageImage& image) { image.gapBeforeIndex = "filler"; }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Testing::VdpPackageImage image =
            Testing::MakeVdpPackage({{"GloamvaleClient.exe", "checked"}, {"data/large.bin", large}, {"e.txt", ""}});
        layout.shape(image);
        // Appended for every layout, so each package has at least one gap byte that no entry
        // covers. For "packer order" the gap is "x"; for the filler layout it is "fillerx".
        image.gapBeforeIndex += "x";
        const std::vector<std::uint8_t> bytes = Testing::SerializeVdpPackage(image);
        const std::string text(bytes.begin(), bytes.end());
        const fs::path package = dir_ / "checked.vdp";
        WriteFile(package, text);
        ExpectedGamePackage expected;
        expected.sizeBytes = text.size();
        // This is the record the checked call must match: the exact size and the SHA-256 of the
        // untampered bytes.
        ASSERT_TRUE(Trust::ParseHexDigest(Testing::Sha256Hex(text), expected.sha256));

        // One byte that no entry holds differs from the record: nothing is
        // swapped in and nothing of the unpacking stays.
        std::string tampered = text;
        // Flips the last gap byte, taking the data as starting at byte 64. With gap "x" the offset
        // is 64 + data.size(); with "fillerx" it is 64 + data.size() + 6. The size stays equal, so
        // only the digest can catch the change.
        tampered[64 + image.data.size() + image.gapBeforeIndex.size() - 1] ^= 0x01;
        WriteFile(package, tampered);
        // Held as the update holds them: the package's folder and the install
        // folder (here one folder).
        const Core::Os::UniqueFd held = Testing::HoldFolder(dir_.path());
        const GameExtractionPlace place{held.get(), "checked.vdp", held.get(), root_};
        // Reused across the three calls. The last call expects it false again, so a successful
        // checked unpacking must clear it.
        bool mismatch = false;
        std::string clientPath;
        std::string error;
        EXPECT_FALSE(ExtractCheckedGamePackageAt(place, expected, clientPath, error, mismatch));
        EXPECT_TRUE(mismatch);
        EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "installed");
        EXPECT_FALSE(fs::exists(root_ / "Game.pending"));

        // One byte longer with every recorded byte intact: only the size check can refuse this
        // package.
        WriteFile(package, text + "!");
        EXPECT_FALSE(ExtractCheckedGamePackageAt(place, expected, clientPath, error, mismatch));
        EXPECT_TRUE(mismatch) << "another size";
        EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "installed");

        WriteFile(package, text);
        ASSERT_TRUE(ExtractCheckedGamePackageAt(place, expected, clientPath, error, mismatch)) << error;
        EXPECT_FALSE(mismatch);
        EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "checked");
        EXPECT_EQ(ReadFile(root_ / "Game/data/large.bin"), large);
        EXPECT_TRUE(fs::is_regular_file(root_ / "Game/e.txt"));

        // Puts the "installed" client back so that the next layout starts from the same game.
        ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "installed"}}))) << error_;
    }
}

// A folder or a file of the player's that root mounts into the game's
// folders while an extraction runs (through the extraction's own step hook,
// so the mount comes at a fixed point), or that an earlier mount left there:
// the extraction writes nothing of the package into it and changes none of
// its bytes, stops with one line naming the entry and saying to unmount it,
// and leaves the installed game as it was. Once unmounted, the next
// extraction goes through.
TEST_F(GameFilesExtractionTest, AMountInTheGameFoldersStopsTheExtractionAndNamesIt) {
    Testing::PrivateMounts probe;  // first: the namespace is entered while the test has one thread
    // Without usable private mounts the whole test is skipped, with the reason the probe gives.
    if (!probe.usable()) {
        GTEST_SKIP() << probe.why();
    }
    // Before mounts ahead of the unpacking. FolderMade mounts at the first file write after the
    // target path appears. AfterLastWrite mounts once the write count reaches the number of
    // package entries.
    enum class When { FolderMade, AfterLastWrite, Before };
    struct Case {
        const char* name;
        When when;
        const char* at;      // where the player's entry is mounted, below the install folder
        bool file;           // a file of the player's bound over a file, else a folder
        const char* prefix;  // of the line naming it
    };
    const Case cases[] = {
        {"a folder onto the mods folder just made", When::FolderMade, "Game.pending/mods", false,
         "Could not unpack the game files"},
        {"a folder onto the pending folder just made", When::FolderMade, "Game.pending", false,
         "Could not unpack the game files"},
        {"a file over a file just written", When::AfterLastWrite, "Game.pending/mods/f0001", true,
         "Could not unpack the game files"},
        {"a file over a file of the installed game", When::AfterLastWrite, "Game/build.txt", true,
         "Could not unpack the game files"},
        {"a folder left in an earlier extraction", When::Before, "Game.previous/mods", false,
         "Could not clean a previous game extraction"},
    };
    // One client plus 3000 entries, f0001 to f3000, below "mods". A mount made mid-run therefore
    // lands while many writes are still to come, and the player's f2999 and f3000 share names with
    // package files.
    std::vector<VdpSourceFile> files = {{"GloamvaleClient.exe", "client of build 181"}};
    for (int i = 1; i <= 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mods/f%04d", i);
        files.push_back({name, "package file " + std::to_string(i)});
    }
    const fs::path update = Package(files, "update.vdp");
    // The build 180 game that each case starts from; its build.txt is the file one case binds over
    // inside the installed "Game".
    const fs::path installed = Package({{"GloamvaleClient.exe", "client of build 180"}, {"build.txt", "180"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case begins from a freshly unpacked build 180, whatever the previous case left.
        fs::remove_all(root_ / "Game");
        ASSERT_TRUE(Extract(installed)) << error_;
        // The player's own: a folder with two names the package also has,
        // or one file.
        const fs::path players = dir_ / "home" / c.name;
        fs::create_directories(players / "MODS");
        WriteFile(players / "MODS" / "f2999", "the player's f2999");
        WriteFile(players / "MODS" / "f3000", "the player's f3000");
        WriteFile(players / "MODS" / "player.txt", "the player's notes");
        WriteFile(players / "save.txt", "the player's save");
        for (const fs::path& entry : fs::recursive_directory_iterator(players)) {
            ASSERT_TRUE(Testing::GiveToPlayer(entry, fs::is_directory(entry) ? 0755 : 0644)) << entry;
        }
        // A bound file covers a file. A bound folder covers a folder, here the player's "MODS"
        // with its three entries.
        const fs::path from = c.file ? players / "save.txt" : players / "MODS";
        const fs::path at = root_ / c.at;
        Testing::PrivateMounts mounts;
        // The earlier-extraction case mounts before any unpacking, making the target folder first
        // so the bind has somewhere to land.
        if (c.when == When::Before) {
            fs::create_directories(at);
            ASSERT_TRUE(mounts.Bind(from, at));
        }
        bool mounted = c.when == When::Before;
        std::size_t writes = 0;
        // Called at each update step, it acts only on WriteGameFile steps and stops once a bind
        // has succeeded. For AfterLastWrite, `writes` reaches files.size(), which is 3001, at the
        // last file.
        std::function<bool(GameUpdateStep)> hook = [&](GameUpdateStep step) {
            if (step != GameUpdateStep::WriteGameFile || mounted) {
                return false;
            }
            ++writes;
            const bool due = c.when == When::FolderMade ? fs::exists(at) : writes == files.size();
            if (due) {
                mounted = mounts.Bind(from, at);
            }
            return false;
        };
        // SetStepHook takes a plain function and a context pointer. The captureless lambda
        // converts to that function and forwards each step to `hook`, which must stay alive until
        // the hook is cleared below.
        Core::SetStepHook<GameUpdateStep>(
            [](GameUpdateStep step, void* context) {
                return (*static_cast<std::function<bool(GameUpdateStep)>*>(context))(step);
            },
            &hook);
        std::string clientPath;
        std::string error;
        const bool extracted = ExtractHeld(update, root_, clientPath, error);
        // Cleared straight after the call, so nothing reaches `hook` once it goes out of scope.
        Core::SetStepHook<GameUpdateStep>(nullptr, nullptr);
        // Without the mount the case would check nothing, so the test stops here.
        ASSERT_TRUE(mounted);

        EXPECT_FALSE(extracted);
        // rfind at position 0 can match only at the start, so this checks that the message begins
        // with the prefix, the quoted mount point and the advice to unmount.
        EXPECT_EQ(error.rfind(std::string(c.prefix) + ": " + Core::FormatQuotedPath(at) +
                                  ": another file system is mounted there; unmount it",
                              0),
                  0u)
            << error;
        EXPECT_TRUE(clientPath.empty());
        EXPECT_EQ(ReadFile(players / "MODS" / "f2999"), "the player's f2999");
        EXPECT_EQ(ReadFile(players / "MODS" / "f3000"), "the player's f3000");
        EXPECT_EQ(ReadFile(players / "MODS" / "player.txt"), "the player's notes");
        EXPECT_EQ(ReadFile(players / "save.txt"), "the player's save");
        // Exactly the three entries put there, so nothing of the package was added into the bound
        // folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(players / "MODS"), fs::directory_iterator()), 3);
        EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "client of build 180") << "the game stays";
        // Build 180 has no "mods", so this shows that none of the update reached the installed
        // game.
        EXPECT_FALSE(fs::exists(root_ / "Game/mods"));
        EXPECT_FALSE(fs::exists(root_ / "Game.previous/GloamvaleClient.exe")) << "nothing was moved aside";
    }
    // The mounts are gone: what they left is cleared and the update goes in.
    ASSERT_TRUE(Extract(update)) << error_;
    // The package's own f3000 is in place, not the player's.
    EXPECT_EQ(ReadFile(root_ / "Game/mods/f3000"), "package file 3000");
    EXPECT_FALSE(fs::exists(root_ / "Game.pending"));
    EXPECT_FALSE(fs::exists(root_ / "Game.previous"));
}

// A package that names a file and then a folder by one name makes no folder
// through the file.
TEST_F(GameFilesExtractionTest, AFileWhereAFolderShouldBeFailsAndPublishesNothing) {
    ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "installed"}}))) << error_;
    // The file "data" comes before "data/x", so making the folder for "x" meets the file and fails
    // with the system's text for EEXIST.
    const fs::path package = Package({{"GloamvaleClient.exe", "client"}, {"data", "a file"}, {"data/x", "x"}}, "e.vdp");
    std::string clientPath;
    std::string error;
    EXPECT_FALSE(ExtractHeld(package, root_, clientPath, error));
    EXPECT_EQ(error, "Could not create a game extraction directory: File exists");
    EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "installed");
}

// Checks element by element, not by string prefix. "/srv/gameplay" shares characters with
// "/srv/game", but its element "gameplay" differs, and "/srv/game/../other" normalises to
// "/srv/other". Elements compare case-sensitively, so "Game" is outside. Relative paths are made
// absolute against the same working folder, so "relative/x" falls outside "relative/root".
TEST(LexicalRootTest, ElementsOfTheRootMustLeadTheCandidate) {
    struct Case {
        const char* root;
        const char* candidate;
        bool inside;
    };
    const Case cases[] = {
        {"/srv/game", "/srv/game/data/a.txt", true},
        {"/srv/game", "/srv/game", true},
        {"/srv/game/", "/srv/game/a", true},
        {"/srv/game", "/srv/game/./data/../a", true},
        {"/srv/game", "/srv/gameplay/a"},
        {"/srv/game", "/srv/game/../other"},
        {"/srv/game", "/srv/Game/a"},
        {"/srv/game", "/srv"},
        {"/srv/game", "/etc/passwd"},
        {"relative/root", "relative/root/x", true},
        {"relative/root", "relative/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " | " + c.candidate);
        EXPECT_EQ(IsLexicallyWithinRoot(c.root, c.candidate), c.inside);
    }
}

TEST(LexicalRootTest, RemovalOutsideTheRootIsRefusedAndMissingFoldersAreFine) {
    Testing::TempDir dir;
    WriteFile(dir / "outside/keep.txt", "keep");
    WriteFile(dir / "root/Game.pending/x.txt", "x");
    std::string error;
    // "root/../outside" normalises to a folder beside the root, so the removal is refused and the
    // file there stays.
    EXPECT_FALSE(RemoveTreeUnderRoot(dir / "root", dir / "root/../outside", error));
    EXPECT_EQ(error, "Refused to remove a path outside the install root.");
    EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));

    error.clear();
    EXPECT_TRUE(RemoveTreeUnderRoot(dir / "root", dir / "root/Game.pending", error)) << error;
    EXPECT_FALSE(fs::exists(dir / "root/Game.pending"));
    // A folder that was never there counts as removed.
    EXPECT_TRUE(RemoveTreeUnderRoot(dir / "root", dir / "root/never-there", error)) << error;
}

TEST(ExtractedFileTest, NeverWritesThroughALinkAtTheTarget) {
    Testing::TempDir dir;
    WriteFile(dir / "victim.txt", "precious");
    // The target name is a symbolic link to a file that has content.
    fs::create_symlink(dir / "victim.txt", dir / "link.txt");
    const std::string bytes = "overwrite";
    std::string error;
    // Opening through the link fails, so the linked file keeps its bytes.
    EXPECT_FALSE(WriteExtractedFile(dir / "link.txt",
                                    {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, error));
    EXPECT_EQ(error, "Could not open a game extraction file for writing.");
    EXPECT_EQ(ReadFile(dir / "victim.txt"), "precious");
}

}  // namespace
}  // namespace Gloamvale::Launcher
