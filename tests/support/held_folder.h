#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "core/os/root_folder.h"

namespace Gloamvale::Testing {

// The folder at `path` held open as a program holds a folder it works below
// (OpenRootFolder); a folder that cannot be opened fails the test.
inline Core::Os::UniqueFd HoldFolder(const std::filesystem::path& path) {
    std::error_code error;
    Core::Os::UniqueFd folder = Core::Os::OpenRootFolder(path, error);
    EXPECT_TRUE(folder) << path << ": " << error.message();
    return folder;
}

}  // namespace Gloamvale::Testing
