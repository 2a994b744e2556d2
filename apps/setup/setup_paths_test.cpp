/*
 * Table-driven tests of the path rules: .dll detection, usable roots, containment that follows
 * links, and file and descriptor digests.
 */
#include "apps/setup/setup_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/os/unique_fd.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;
using Testing::WriteFile;

// The match is case-sensitive, a name that is only ".dll" has no extension, and a trailing slash
// leaves no file name at all.
TEST(SetupPathsTest, DllPayloadNames) {
    struct Case {
        const char* path;
        bool dll;
    } cases[] = {
        {"/p/openal.dll", true}, {"sdl.dll", true},        {"/p/SDL.DLL", false},   {"/p/x.Dll", false},
        {"/p/.dll", false},      {"/p/x.dll.sig", false}, {"/p/x.dll/", false},    {"/p/xdll", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDllPayloadFile(c.path), c.dll) << c.path;
    }
}

// Roots whose normal form is only "/", such as "//", "/home/.." and "/./", are unusable, as are
// empty and relative paths.
TEST(SetupPathsTest, UsableRoots) {
    struct Case {
        const char* path;
        bool usable;
    } cases[] = {
        {"/home/p/Gloamvale", true}, {"/home/p/Gloamvale/", true}, {"/", false},       {"//", false},
        {"/home/..", false},         {"/./", false},               {"", false},        {"relative/Gloamvale", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUsableRootPath(c.path), c.usable) << c.path;
    }
}

TEST(SetupPathsTest, PathInsideRootResolvesLinks) {
    const TempDir dir;
    fs::create_directories(dir / "root" / "sub");
    fs::create_directories(dir / "elsewhere");
    // root/out leads outside and alias leads into root, so the cases show containment following
    // links: "root/out/file" is outside, "alias/sub" inside.
    fs::create_directory_symlink(dir / "elsewhere", dir / "root" / "out");
    fs::create_directory_symlink(dir / "root", dir / "alias");
    struct Case {
        fs::path path;
        fs::path root;
        bool inside;
    } cases[] = {
        {dir / "root", dir / "root", true},
        {dir / "root/sub/../", dir / "root/", true},
        {dir / "root/sub/new/file", dir / "root", true},
        {dir / "rootless", dir / "root", false},
        {dir / "root/../elsewhere", dir / "root", false},
        {dir / "root/out/file", dir / "root", false},
        {dir / "alias/sub", dir / "root", true},
        {"relative/x", "/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPathInsideRoot(c.path, c.root), c.inside) << c.path << " in " << c.root;
    }
}

TEST(SetupPathsTest, FileDigests) {
    const TempDir dir;
    WriteFile(dir / "empty", "");
    EXPECT_EQ(ComputeFileSha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Larger than one read buffer, so the digest spans several chunks.
    std::string big(3 * 1048576 + 17, '\0');
    // The i * 31 + 7 pattern, truncated to char, gives varied bytes, so the digest depends on
    // every chunk's contents.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 + 7);
    }
    WriteFile(dir / "big", big);
    // As setup digests a file it holds open.
    const Core::Os::UniqueFd file(::open((dir / "big").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    // The descriptor digest is compared with the test helper's own file digest rather than a fixed
    // value.
    EXPECT_EQ(ComputeDescriptorSha256(file.get()), Testing::Sha256HexOfFile(dir / "big"));
    EXPECT_EQ(ComputeFileSha256(dir / "missing"), "");
    // A missing file and a folder both give the empty text.
    EXPECT_EQ(ComputeFileSha256(dir.path()), "");
}

}  // namespace
}  // namespace Gloamvale::Setup
