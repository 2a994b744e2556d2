#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace Gloamvale::Testing {

// A second process that, until the object goes away, swaps the folder at
// `place` for a link to `elsewhere` and back as fast as it can, as another
// user racing a program that works below `place`'s parent would. On its end
// (the process is killed by its id and reaped) the real folder is back at
// `place`.
class FolderSwapper {
public:
    FolderSwapper(const std::filesystem::path& place, const std::filesystem::path& elsewhere);
    ~FolderSwapper();
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

private:
    std::filesystem::path place_;
    std::filesystem::path aside_;
    pid_t pid_ = -1;
};

// A second process running as the account `uid`/`gid` that, until the
// object goes away, puts a link to `target` at `place` and removes it again
// as fast as it can: another account racing a program that makes a missing
// folder `place` (in a shared sticky folder, as /tmp) and folders below it.
class LinkFlipper {
public:
    LinkFlipper(uid_t uid, gid_t gid, const std::filesystem::path& place, const std::filesystem::path& target);
    ~LinkFlipper();
    LinkFlipper(const LinkFlipper&) = delete;
    LinkFlipper& operator=(const LinkFlipper&) = delete;

private:
    std::filesystem::path place_;
    pid_t pid_ = -1;
};

// A second process running as another account (an id pair no account uses,
// no supplementary groups) that, until the object goes away, watches
// `folder` for entries whose names start with `prefix` and swaps a folder of
// its own in for each: the entry is renamed aside (its name followed by
// ".taken") and a new folder, open to all, takes its name. Stop() ends the
// process and tells whether it found any such entry and how many it swapped.
class ForeignFolderTaker {
public:
    static constexpr uid_t kUid = 54321;
    static constexpr gid_t kGid = 54321;

    ForeignFolderTaker(const std::filesystem::path& folder, const std::string& prefix);
    ~ForeignFolderTaker();
    ForeignFolderTaker(const ForeignFolderTaker&) = delete;
    ForeignFolderTaker& operator=(const ForeignFolderTaker&) = delete;

    struct Tally {
        bool found = false;
        int swapped = 0;
    };
    Tally Stop();

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
};

}  // namespace Gloamvale::Testing
