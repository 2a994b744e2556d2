#include "update/install_owner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Gloamvale::Launcher {

bool InstallFolderOfAnotherUser(const std::filesystem::path& installFolder) {
    struct stat info {};
    return !installFolder.empty() && ::stat(installFolder.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

}  // namespace Gloamvale::Launcher
