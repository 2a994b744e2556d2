/*
 * Hands the launcher's other-owner test for an install folder straight to the core owner rule.
 */
#include "update/install_owner.h"

#include "core/os/install_owner.h"

namespace Gloamvale::Launcher {

bool InstallFolderOfAnotherUser(const std::filesystem::path& installFolder) {
    return Core::Os::InstallOfAnotherAccount(installFolder);
}

}  // namespace Gloamvale::Launcher
