#include "handoff/atomic_text_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

TEST(WriteTextFileAtomically, CreatesMissingFoldersAndLeavesExactlyTheBytes) {
    const TempDir dir;
    const fs::path target = dir / "launcher" / "deeper" / "result.json";
    ASSERT_TRUE(WriteTextFileAtomically(target, "abc"));
    EXPECT_EQ(ReadFile(target), "abc");
    EXPECT_FALSE(fs::exists(target.string() + ".pending"));

    ASSERT_TRUE(WriteTextFileAtomically(target, std::string("\r\n\0raw", 6)));
    EXPECT_EQ(ReadFile(target), std::string("\r\n\0raw", 6));
    ASSERT_TRUE(WriteTextFileAtomically(target, ""));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(WriteTextFileAtomically, AFailureLeavesTheTargetAndNoPendingFile) {
    const TempDir dir;
    // A folder in the way of the target cannot be replaced by a file.
    WriteFile(dir / "target" / "kept", "kept");
    EXPECT_FALSE(WriteTextFileAtomically(dir / "target", "new"));
    EXPECT_EQ(ReadFile(dir / "target" / "kept"), "kept");
    EXPECT_FALSE(fs::exists(dir / "target.pending"));

    // A file in the way of the parent folder.
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(WriteTextFileAtomically(dir / "file" / "child.json", "new"));
    EXPECT_EQ(ReadFile(dir / "file"), "x");

    // A symlink at the pending name is never followed: it is removed and the
    // pending file made new.
    WriteFile(dir / "proof.json", "old");
    fs::create_symlink(dir / "elsewhere", dir / "proof.json.pending");
    EXPECT_TRUE(WriteTextFileAtomically(dir / "proof.json", "new"));
    EXPECT_EQ(ReadFile(dir / "proof.json"), "new");
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "proof.json.pending")));
}

TEST(WriteSignatureSidecar, WritesTheHexAndOneLineFeedBesideTheFile) {
    const TempDir dir;
    const std::string hex(128, 'e');
    ASSERT_TRUE(WriteSignatureSidecar(dir / "GloamvaleLauncher.exe", hex));
    EXPECT_EQ(ReadFile(dir / "GloamvaleLauncher.exe.sig"), hex + "\n");
    EXPECT_FALSE(fs::exists(dir / "GloamvaleLauncher.exe.sig.pending"));
    EXPECT_FALSE(fs::exists(dir / "GloamvaleLauncher.sig"));
}

}  // namespace
}  // namespace Gloamvale::Launcher
