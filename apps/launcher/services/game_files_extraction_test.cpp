#include "apps/launcher/services/game_files_extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/held_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/hex_text.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::VdpSourceFile;
using Testing::WriteFile;

class GameFilesExtractionTest : public ::testing::Test {
protected:
    fs::path Package(const std::vector<VdpSourceFile>& files, const std::string& name = "gloamvale_client.vdp") {
        const fs::path path = dir_ / "Packages" / name;
        EXPECT_TRUE(Testing::WriteVdpPackage(path, Testing::MakeVdpPackage(files)));
        return path;
    }

    bool Extract(const fs::path& package) { return ExtractHeld(package, root_, clientPath_, error_); }

    // Unpacks `package` as the update does: its folder and the install folder
    // held; `shownRoot` is the path the install folder is shown by.
    bool ExtractHeld(const fs::path& package, const fs::path& shownRoot, std::string& clientPath, std::string& error) {
        const Core::Os::UniqueFd packageFolder = Testing::HoldFolder(package.parent_path());
        const Core::Os::UniqueFd root = Testing::HoldFolder(root_);
        return ExtractVerifiedGamePackageAt({packageFolder.get(), package.filename().string(), root.get(), shownRoot},
                                            clientPath, error);
    }

    Testing::TempDir dir_;
    fs::path root_ = dir_.path();
    std::string clientPath_;
    std::string error_;
};

TEST_F(GameFilesExtractionTest, FirstExtractionWritesEveryEntryAndAnExecutableClient) {
    const fs::path package = Package({{"GloamvaleClient.exe", "#!/bin/sh\necho client\n"},
                                      {"data/sectors/alpha.txt", "alpha"},
                                      {"data/empty.bin", ""}});
    ASSERT_TRUE(Extract(package)) << error_;
    EXPECT_EQ(clientPath_, (root_ / "Game" / "GloamvaleClient.exe").string());
    EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "#!/bin/sh\necho client\n");
    EXPECT_EQ(ReadFile(root_ / "Game/data/sectors/alpha.txt"), "alpha");
    EXPECT_TRUE(fs::is_regular_file(root_ / "Game/data/empty.bin"));
    EXPECT_EQ(fs::file_size(root_ / "Game/data/empty.bin"), 0u);
    EXPECT_FALSE(fs::exists(root_ / "Game.pending"));
    EXPECT_FALSE(fs::exists(root_ / "Game.previous"));

    struct stat info {};
    ASSERT_EQ(::stat(clientPath_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0111u) << "the client must be startable";
    ASSERT_EQ(::stat((root_ / "Game/data/sectors/alpha.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u) << "data files are not executables";
}

TEST_F(GameFilesExtractionTest, NewExtractionReplacesTheOldGameAndStaleLeftovers) {
    ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "v1"}, {"old-only.txt", "old"}}))) << error_;
    WriteFile(root_ / "Game.pending/stale.txt", "from a failed run");
    WriteFile(root_ / "Game.previous/stale.txt", "from a failed run");

    ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "v2"}, {"new-only.txt", "new"}}, "second.vdp"))) << error_;
    EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "v2");
    EXPECT_TRUE(fs::exists(root_ / "Game/new-only.txt"));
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
        std::string clientPath = "unchanged";
        std::string error;
        EXPECT_FALSE(ExtractHeld(c.package, c.root, clientPath, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(clientPath, "unchanged");
        EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "installed");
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
    EXPECT_TRUE(clientPath.empty());
    EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "installed");
    EXPECT_FALSE(fs::exists(root_ / "Game.previous"));
}

// The checked unpacking digests every byte of the package in the read that
// unpacks it, whatever the layout: entries out of file order, pieces larger
// than one read, bytes no entry covers. Only a package whose size and digest
// match is swapped in.
TEST_F(GameFilesExtractionTest, ACheckedUnpackingIsSwappedInOnlyForTheRecordedBytes) {
    ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "installed"}}))) << error_;
    std::string large(9 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 31 + i / 65536);
    }
    struct Layout {
        const char* name;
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
        image.gapBeforeIndex += "x";
        const std::vector<std::uint8_t> bytes = Testing::SerializeVdpPackage(image);
        const std::string text(bytes.begin(), bytes.end());
        const fs::path package = dir_ / "checked.vdp";
        WriteFile(package, text);
        ExpectedGamePackage expected;
        expected.sizeBytes = text.size();
        ASSERT_TRUE(Trust::ParseHexDigest(Testing::Sha256Hex(text), expected.sha256));

        // One byte that no entry holds differs from the record: nothing is
        // swapped in and nothing of the unpacking stays.
        std::string tampered = text;
        tampered[64 + image.data.size() + image.gapBeforeIndex.size() - 1] ^= 0x01;
        WriteFile(package, tampered);
        // Held as the update holds them: the package's folder and the install
        // folder (here one folder).
        const Core::Os::UniqueFd held = Testing::HoldFolder(dir_.path());
        const GameExtractionPlace place{held.get(), "checked.vdp", held.get(), root_};
        bool mismatch = false;
        std::string clientPath;
        std::string error;
        EXPECT_FALSE(ExtractCheckedGamePackageAt(place, expected, clientPath, error, mismatch));
        EXPECT_TRUE(mismatch);
        EXPECT_EQ(ReadFile(root_ / "Game/GloamvaleClient.exe"), "installed");
        EXPECT_FALSE(fs::exists(root_ / "Game.pending"));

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

        ASSERT_TRUE(Extract(Package({{"GloamvaleClient.exe", "installed"}}))) << error_;
    }
}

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
    EXPECT_FALSE(RemoveTreeUnderRoot(dir / "root", dir / "root/../outside", error));
    EXPECT_EQ(error, "Refused to remove a path outside the install root.");
    EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));

    error.clear();
    EXPECT_TRUE(RemoveTreeUnderRoot(dir / "root", dir / "root/Game.pending", error)) << error;
    EXPECT_FALSE(fs::exists(dir / "root/Game.pending"));
    EXPECT_TRUE(RemoveTreeUnderRoot(dir / "root", dir / "root/never-there", error)) << error;
}

TEST(ExtractedFileTest, NeverWritesThroughALinkAtTheTarget) {
    Testing::TempDir dir;
    WriteFile(dir / "victim.txt", "precious");
    fs::create_symlink(dir / "victim.txt", dir / "link.txt");
    const std::string bytes = "overwrite";
    std::string error;
    EXPECT_FALSE(WriteExtractedFile(dir / "link.txt",
                                    {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, error));
    EXPECT_EQ(error, "Could not open a game extraction file for writing.");
    EXPECT_EQ(ReadFile(dir / "victim.txt"), "precious");
}

}  // namespace
}  // namespace Gloamvale::Launcher
