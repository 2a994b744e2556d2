#include "core/os/install_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/os/closed_to_others.h"
#include "core/os/folder_chain.h"
#include "core/path_output.h"

namespace Gloamvale::Core::Os {

InstallPathCheck CheckInstallPath(const std::filesystem::path& installRoot) {
    InstallPathCheck check;
    std::error_code error;
    std::filesystem::path failed;
    const UniqueFd root = OpenClosedPath(installRoot, error, &failed);
    if (!root) {
        if (IsFolderChainRefusal(error)) {
            check.refused = true;
            check.folder = failed;
            check.why = FolderErrorText(error, failed);
        }
        return check;
    }
    struct stat info {};
    if (::fstat(root.get(), &info) == 0 && info.st_uid != ::geteuid()) {
        check.refused = true;
        check.folder = installRoot;
        check.why = RefusalText(Refusal::AnotherAccount, info.st_uid);
    }
    return check;
}

std::string InstallPathRefusalMessage(std::string_view action, const InstallPathCheck& check) {
    return std::string(action) + " refused the folder " + FormatQuotedPath(check.folder) + ": " + check.why + ".";
}

bool InstallOfAnotherAccount(const std::filesystem::path& installFolder) {
    struct stat info {};
    return !installFolder.empty() && ::stat(installFolder.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

}  // namespace Gloamvale::Core::Os
