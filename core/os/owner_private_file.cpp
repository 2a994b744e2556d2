#include "core/os/owner_private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os/atomic_file.h"
#include "core/os/unique_fd.h"

namespace Gloamvale::Core::Os {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Opens the folder without following a symlink at its own name, checks the
// opened folder's owner and tightens its mode through the descriptor.
std::error_code OpenOwnerPrivateDirectory(const std::filesystem::path& dir, UniqueFd& opened) {
    opened = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
        // ELOOP/ENOTDIR: a symlink or something else in the folder's place.
        return LastError();
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) {
        return LastError();
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    if (info.st_uid != ::geteuid()) {
        return std::make_error_code(std::errc::permission_denied);
    }
    if ((info.st_mode & 07777) != 0700 && ::fchmod(opened.get(), 0700) != 0) {
        return LastError();
    }
    return {};
}

std::error_code CreateDirectory(const std::filesystem::path& dir) {
    std::error_code error;
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, error);
        if (error) {
            return error;
        }
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return LastError();
    }
    return {};
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::error_code MakeOwnerPrivateDirectory(const std::filesystem::path& dir) {
    if (std::error_code error = CreateDirectory(dir)) {
        return error;
    }
    UniqueFd opened;
    return OpenOwnerPrivateDirectory(dir, opened);
}

std::error_code WriteOwnerPrivateFile(const std::filesystem::path& target, std::string_view bytes,
                                      std::string_view tempSuffix) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == ".." || tempSuffix.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const std::filesystem::path folder = FolderOf(target);
    if (std::error_code error = CreateDirectory(folder)) {
        return error;
    }
    UniqueFd dir;
    if (std::error_code error = OpenOwnerPrivateDirectory(folder, dir)) {
        return error;
    }

    const std::string tempName = name + std::string(tempSuffix);
    const UniqueFd file(::openat(dir.get(), tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                 0600));
    if (!file) {
        return LastError();
    }
    std::error_code error;
    // fchmod as well: the umask applies at creation, and an earlier temporary
    // file of that name keeps its mode through O_TRUNC.
    if (::fchmod(file.get(), 0600) != 0) {
        error = LastError();
    }
    if (!error) {
        error = WriteAll(file.get(), bytes);
    }
    if (!error && ::fsync(file.get()) != 0) {
        error = LastError();
    }
    if (!error && ::renameat(dir.get(), tempName.c_str(), dir.get(), name.c_str()) != 0) {
        error = LastError();
    }
    if (error) {
        ::unlinkat(dir.get(), tempName.c_str(), 0);
        return error;
    }
    // Some file systems refuse fsync on folders; the rename happened.
    ::fsync(dir.get());
    return {};
}

}  // namespace Gloamvale::Core::Os
