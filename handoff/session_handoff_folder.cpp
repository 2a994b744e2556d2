#include "handoff/session_handoff_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os/owner_private_file.h"
#include "core/os/unique_fd.h"
#include "core/os/user_folders.h"

namespace Gloamvale::Launcher {

std::filesystem::path SessionHandoffDirectory() {
    std::filesystem::path base = Core::Os::LocalAppDataFolder();
    if (base.empty()) {
        // Never the shared /tmp: the private per-user stand-in, or nothing.
        base = Core::Os::PrivateTempFolder();
    }
    return base / "Gloamvale" / "SessionHandoff";
}

bool ApplyOwnerPrivateAcl(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        return !Core::Os::MakeOwnerPrivateDirectory(path);
    }
    if (!S_ISREG(info.st_mode)) {
        return false;
    }
    const Core::Os::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           ::fchmod(file.get(), 0600) == 0;
}

bool WriteOwnerPrivateFile(const std::filesystem::path& path, std::string_view text) {
    return !Core::Os::WriteOwnerPrivateFile(path, text, ".tmp");
}

}  // namespace Gloamvale::Launcher
