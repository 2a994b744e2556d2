#include "core/os/held_entries.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "core/os/last_error.h"

namespace Gloamvale::Core::Os {

bool StatEntryAt(int folderFd, const std::string& name, bool followLink, struct stat& info, std::error_code& error) {
    if (::fstatat(folderFd, name.c_str(), &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        error = LastError();
        return false;
    }
    error.clear();
    return true;
}

bool EntryExistsAt(int folderFd, const std::string& name) {
    struct stat info {};
    std::error_code ignored;
    return StatEntryAt(folderFd, name, false, info, ignored);
}

bool IsRegularFileAt(int folderFd, const std::string& name, bool followLink) {
    struct stat info {};
    std::error_code ignored;
    return StatEntryAt(folderFd, name, followLink, info, ignored) && S_ISREG(info.st_mode);
}

EntryBelow OpenEntryFolder(const std::filesystem::path& path, std::error_code& error) {
    EntryBelow entry;
    entry.name = path.filename().string();
    if (entry.name.empty() || entry.name == "." || entry.name == "..") {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    const std::filesystem::path parent = path.parent_path();
    entry.folder = OpenNamedFolder(parent.empty() ? std::filesystem::path(".") : parent, error);
    return entry;
}

std::error_code MoveEntryAt(int fromFd, const std::string& from, int toFd, const std::string& to, MoveRule rule) {
    const int moved = rule == MoveRule::Replace
                          ? ::renameat(fromFd, from.c_str(), toFd, to.c_str())
                          : ::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        return LastError();
    }
    ::fsync(toFd);
    return {};
}

}  // namespace Gloamvale::Core::Os
