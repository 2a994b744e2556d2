#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/os/lock_file.h"
#include "core/os/root_folder.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {

// The folder at `path` held open as a program holds a folder it works below
// (OpenFolder with FolderRule::NoLinkAtEnd); a folder that cannot be opened fails the test.
inline Core::Os::UniqueFd HoldFolder(const std::filesystem::path& path) {
    std::error_code error;
    Core::Os::UniqueFd folder = Core::Os::OpenFolder(path, Core::Os::FolderRule::NoLinkAtEnd, error);
    EXPECT_TRUE(folder) << path << ": " << error.message();
    return folder;
}

// The lock file `name` in the folder at `folder`, taken as the programs take
// their locks: at that folder held open (HoldFolder), the path naming it in
// texts. For a test that plays another holder of a program's lock.
inline Core::Os::LockFile TakeLockIn(const std::filesystem::path& folder, std::string_view name,
                                     std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                                     Core::Os::LockMode mode = Core::Os::LockMode::Exclusive) {
    const Core::Os::UniqueFd held = HoldFolder(folder);
    return Core::Os::TakeLockFileAt(held.get(), folder, name, wait, mode);
}

// A temporary folder, `root_`, that a test holds as a program would (after
// planting what it needs, by `Hold`), and a folder elsewhere that a planted
// link may lead to: what is there must be untouched whatever the program does.
class HeldFolderTest : public ::testing::Test {
protected:
    void Hold() { fd_ = HoldFolder(root_); }

    TempDir dir_;
    std::filesystem::path root_ = dir_ / "root";
    std::filesystem::path elsewhere_ = dir_ / "elsewhere";
    Core::Os::UniqueFd fd_;
};

}  // namespace Gloamvale::Testing
