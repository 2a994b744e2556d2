#pragma once

#include <sys/types.h>

#include <filesystem>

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

}  // namespace Gloamvale::Testing
