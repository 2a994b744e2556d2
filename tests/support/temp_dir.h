#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Gloamvale::Testing {

// A fresh folder (0700) below the build tree's test-tmp folder (0755, made
// here), not the system's shared /tmp: setup installs into these folders,
// and it installs nothing below a folder shared with other accounts but in
// the build tree the test configuration exempts. Removed with everything in
// it when the object goes away.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "gloamvale-test");
    // The same directly in the system's /tmp, a folder shared with every
    // account, for tests of what the programs make of such a place.
    struct InSharedTmp {};
    TempDir(InSharedTmp, std::string_view prefix);
    // The same in /srv (root's, 0755, made when missing; needs root), outside
    // the build tree that the test configuration exempts from the rule for
    // an install's place: for tests of a share such as /srv/games.
    struct OutsideBuildTree {};
    TempDir(OutsideBuildTree, std::string_view prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

// Changes the current folder for the object's lifetime.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& dir);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// Writes bytes to a file, creating parent folders.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file as bytes (empty when missing).
std::string ReadFile(const std::filesystem::path& path);
// Every path below `root` (symbolic links not followed), relative to it and
// sorted; empty when the folder is missing.
std::vector<std::filesystem::path> ListTree(const std::filesystem::path& root);
// ListTree with each entry's owner, mode and size ("<path> uid=.. mode=..
// size=.."), so that a comparison sees a file rewritten or given away too.
std::vector<std::string> ListTreeWithOwners(const std::filesystem::path& root);

}  // namespace Gloamvale::Testing
