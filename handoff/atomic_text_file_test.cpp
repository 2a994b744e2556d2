#include "handoff/atomic_text_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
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
}

TEST(WriteTextFileAtomically, WhatLiesAtThePendingNameIsReplacedNeverOpened) {
    const TempDir dir;
    // A symlink at the pending name is never followed; a FIFO there is never
    // waited on (opening it for writing would block without a reader).
    WriteFile(dir / "proof.json", "old");
    fs::create_symlink(dir / "elsewhere", dir / "proof.json.pending");
    ASSERT_EQ(::mkfifo((dir / "result.json.pending").c_str(), 0600), 0);
    WriteFile(dir / "left.json.pending", "half a file from a killed run");
    for (const char* name : {"proof.json", "result.json", "left.json"}) {
        EXPECT_TRUE(WriteTextFileAtomically(dir / name, "new")) << name;
        EXPECT_EQ(ReadFile(dir / name), "new") << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (std::string(name) + ".pending")))) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    // Neither is the target opened: a FIFO there is replaced.
    ASSERT_EQ(::mkfifo((dir / "target.json").c_str(), 0600), 0);
    EXPECT_TRUE(WriteTextFileAtomically(dir / "target.json", "new"));
    EXPECT_TRUE(fs::is_regular_file(dir / "target.json"));
}

TEST(WriteSignatureSidecar, WritesTheHexAndOneLineFeedBesideTheFile) {
    const TempDir dir;
    const std::string hex(128, 'e');
    ASSERT_TRUE(WriteSignatureSidecar(dir / "GloamvaleLauncher.exe", hex));
    EXPECT_EQ(ReadFile(dir / "GloamvaleLauncher.exe.sig"), hex + "\n");
}

}  // namespace
}  // namespace Gloamvale::Handoff
