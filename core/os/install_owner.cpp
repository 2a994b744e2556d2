#include "core/os/install_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/closed_to_others.h"
#include "core/os/folder_chain.h"
#include "core/path_output.h"

namespace Gloamvale::Core::Os {

OpenedInstall OpenInstallRoot(const std::filesystem::path& installRoot, const InstallRootOptions& options) {
    OpenedInstall opened;
    std::filesystem::path failed;
    UniqueFd root = OpenClosedPath(installRoot, opened.error, &failed, &opened.resolved,
                                   {.refuseSharedFolders = options.refuseSharedFolders});
    if (!root) {
        if (IsFolderChainRefusal(opened.error)) {
            opened.check = {true, failed, FolderErrorText(opened.error, failed)};
        }
        return opened;
    }
    struct stat info {};
    if (::fstat(root.get(), &info) != 0) {
        opened.error = std::error_code(errno, std::generic_category());
        return opened;
    }
    if (info.st_uid != ::geteuid()) {
        opened.check = {true, installRoot, RefusalText(Refusal::AnotherAccount, info.st_uid)};
        opened.error = make_error_code(FolderChainError::ForeignOwner);
        return opened;
    }
    opened.root = std::move(root);
    return opened;
}

InstallPathCheck CheckInstallPath(const std::filesystem::path& installRoot, const InstallRootOptions& options) {
    return OpenInstallRoot(installRoot, options).check;
}

std::string InstallPathRefusalMessage(std::string_view action, const InstallPathCheck& check) {
    return std::string(action) + " refused the folder " + FormatQuotedPath(check.folder) + ": " + check.why + ".";
}

std::string OpenInstallFailureMessage(std::string_view action, const std::filesystem::path& installRoot,
                                      const OpenedInstall& opened) {
    if (opened.check.refused) {
        return InstallPathRefusalMessage(action, opened.check);
    }
    return std::string(action) + " could not open the folder " + FormatQuotedPath(installRoot) + ": " +
           opened.error.message() + ".";
}

}  // namespace Gloamvale::Core::Os
