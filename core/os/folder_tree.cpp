#include "core/os/folder_tree.h"

#include <fcntl.h>

#include "core/os/folder_walk.h"
#include "core/os/last_error.h"
#include "core/os/root_folder.h"

namespace Gloamvale::Core::Os {
namespace {

bool VisitBelow(int folderFd, const std::filesystem::path& relative, std::size_t depth, const FolderTreeVisit& visit,
                std::error_code& error) {
    const std::vector<std::string> names = ListFolder(folderFd, error);
    if (error) {
        return false;
    }
    for (const std::string& name : names) {
        FolderTreeEntry entry{relative / name, name, depth, {}};
        if (::fstatat(folderFd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = LastError();
            return false;
        }
        if (!visit(entry)) {
            return false;
        }
        if (!S_ISDIR(entry.info.st_mode)) {
            continue;
        }
        const UniqueFd folder = OpenFolderStep(folderFd, name, {}, error);
        if (!folder || !VisitBelow(folder.get(), entry.relative, depth + 1, visit, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool VisitFolderTree(int folderFd, const FolderTreeVisit& visit, std::error_code& error) {
    error.clear();
    return VisitBelow(folderFd, {}, 0, visit, error);
}

}  // namespace Gloamvale::Core::Os
