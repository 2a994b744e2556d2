/*
 * Unit tests for the path rules: which relative package paths are accepted, how paths are made
 * absolute, and how containment and file identity behave with symlinks, ".." and missing files.
 */
#include "trust/activation_paths.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Trust {
namespace {

namespace fs = std::filesystem;

TEST(ActivationPaths, SafeVdpPackagePaths) {
    struct Case {
        std::string_view path;
        bool safe;
    };
    // Each rejected case breaks one rule: a leading separator, a drive prefix, a ".." or "."
    // segment, an empty segment, a wrong-case or longer extension, no extension, a bare ".vdp"
    // name, or a control byte. The NUL case passes an explicit length of 20 so the view keeps the
    // bytes after the zero. The DEL literal is split so the hex escape ends after 7f instead of
    // also taking the "e".
    const Case cases[] = {
        {"Packages/gloamvale_client.vdp", true},
        {"client.vdp", true},
        {"Packages\\client.vdp", true},
        {"a.b/c.d.vdp", true},
        {"", false},
        {"/Packages/client.vdp", false},
        {"\\Packages\\client.vdp", false},
        {"C:Packages/client.vdp", false},
        {"c:/client.vdp", false},
        {"Packages/../client.vdp", false},
        {"./client.vdp", false},
        {"Packages//client.vdp", false},
        {"Packages/client.vdp/", false},
        {"Packages/client.VDP", false},
        {"Packages/client.vdpx", false},
        {"Packages/client", false},
        {"Packages/.vdp", false},
        {"Packages/cli\nent.vdp", false},
        {std::string_view("Packages/cli\0ent.vdp", 20), false},
        {"Packages/cli\x7f"
         "ent.vdp",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeVdpPackagePath(c.path), c.safe) << '"' << c.path << '"';
    }
}

TEST(ActivationPaths, NormalizeAbsolutePath) {
    Testing::TempDir dir;
    // Relative inputs resolve against a temporary folder made current for this test.
    Testing::ScopedCurrentDirectory cwd(dir.path());
    const fs::path here = fs::current_path();
    struct Case {
        const char* input;
        fs::path expected;
    };
    // "/tmp/.." is reduced lexically to "/". The "/a/b/" case checks that the empty last component
    // is dropped, while "/" itself keeps its root.
    const Case cases[] = {
        {"install", here / "install"},
        {"install/./Packages/../", here / "install"},
        {"/tmp/..", "/"},
        {"/a/b/", "/a/b"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        std::error_code error;
        EXPECT_EQ(NormalizeAbsolutePath(c.input, error), c.expected) << c.input;
        EXPECT_FALSE(error);
    }
    std::error_code error;
    EXPECT_TRUE(NormalizeAbsolutePath("", error).empty());
    EXPECT_TRUE(error);
}

TEST(ActivationPaths, WithinRootResolvesLinksAndDotDot) {
    Testing::TempDir dir;
    const fs::path root = dir / "install";
    fs::create_directories(root / "Packages");
    fs::create_directories(dir / "outside");
    // The symlink gives a path that looks as if it is inside the root but resolves outside it.
    fs::create_directory_symlink(dir / "outside", root / "escape");

    EXPECT_TRUE(IsPathWithinRoot(root, root));
    EXPECT_TRUE(IsPathWithinRoot(root, root / "Packages" / "client.vdp"));
    // root / "" has a trailing separator and the rest of the path does not exist, so this covers
    // both the empty last root component and the lexically resolved tail.
    EXPECT_TRUE(IsPathWithinRoot(root / "", root / "not-yet" / "client.vdp"));
    EXPECT_FALSE(IsPathWithinRoot(root, root / ".." / "outside" / "client.vdp"));
    EXPECT_FALSE(IsPathWithinRoot(root, root / "escape" / "client.vdp"));
    EXPECT_FALSE(IsPathWithinRoot(root, dir / "install-other" / "client.vdp"));
    EXPECT_FALSE(IsPathWithinRoot(root / "Packages", root));
}

TEST(ActivationPaths, EquivalenceNeedsOneExistingFile) {
    Testing::TempDir dir;
    Testing::WriteFile(dir / "a" / "file.vdp", "x");
    Testing::WriteFile(dir / "b" / "file.vdp", "x");
    fs::create_symlink(dir / "a" / "file.vdp", dir / "link.vdp");

    EXPECT_TRUE(PathsEquivalent(dir / "a" / "file.vdp", dir / "b" / ".." / "a" / "file.vdp"));
    EXPECT_TRUE(PathsEquivalent(dir / "a" / "file.vdp", dir / "link.vdp"));
    EXPECT_FALSE(PathsEquivalent(dir / "a" / "file.vdp", dir / "b" / "file.vdp"));
    // Two missing paths are not equivalent, even though their text is identical.
    EXPECT_FALSE(PathsEquivalent(dir / "missing", dir / "missing"));
    EXPECT_FALSE(PathsEquivalent("", dir / "a" / "file.vdp"));
}

}  // namespace
}  // namespace Gloamvale::Trust
