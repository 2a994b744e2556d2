#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_paths.h"

namespace Gloamvale::Testing {

namespace {

// A fresh folder named `prefix` and six random characters in `parent`.
std::filesystem::path MakeFreshFolder(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return {};
    }
    return pattern;
}

// The build tree's folder for temporary folders: 0755, so that the second
// accounts of the tests reach what a test gives them below it.
std::filesystem::path TestTempRoot() {
    const std::filesystem::path root(kTestTempRoot);
    if (::mkdir(root.c_str(), 0755) == 0) {
        ::chmod(root.c_str(), 0755);
    }
    return root;
}

}  // namespace

TempDir::TempDir(std::string_view prefix) : path_(MakeFreshFolder(TestTempRoot(), prefix)) {}

TempDir::TempDir(InSharedTmp, std::string_view prefix) : path_(MakeFreshFolder("/tmp", prefix)) {}

TempDir::TempDir(OutsideBuildTree, std::string_view prefix) {
    const std::filesystem::path srv = "/srv";
    if (::mkdir(srv.c_str(), 0755) == 0) {
        ::chmod(srv.c_str(), 0755);
    }
    path_ = MakeFreshFolder(srv, prefix);
}

TempDir::~TempDir() {
    if (path_.empty()) {
        return;
    }
    std::error_code error;
    // Tests may leave read-only folders behind; open them up before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, error);
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    std::error_code error;
    std::filesystem::current_path(previous_, error);
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

// In blocks, not a character at a time: tests read whole program files, and
// a byte-wise read of those takes most of a test's time in unoptimised and
// sanitizer builds.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in.is_open()) {
        bytes << in.rdbuf();
    }
    return std::move(bytes).str();
}

std::vector<std::filesystem::path> ListTree(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        paths.push_back(it->path().lexically_relative(root));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> ListTreeWithOwners(const std::filesystem::path& root) {
    std::vector<std::string> entries;
    for (const std::filesystem::path& relative : ListTree(root)) {
        struct stat info {};
        ::lstat((root / relative).c_str(), &info);
        entries.push_back(relative.string() + " uid=" + std::to_string(info.st_uid) +
                          " mode=" + std::to_string(info.st_mode) + " size=" + std::to_string(info.st_size));
    }
    return entries;
}

}  // namespace Gloamvale::Testing
