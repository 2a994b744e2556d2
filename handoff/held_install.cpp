#include "handoff/held_install.h"

#include "core/os/install_owner.h"
#include "core/os/root_folder.h"
#include "core/path_output.h"

namespace Gloamvale::Handoff {

std::optional<std::string> HoldInstall(const std::filesystem::path& folder, std::string_view action,
                                       HeldInstall& install) {
    Core::Os::OpenedInstall opened = Core::Os::OpenInstallRoot(folder);
    if (opened.check.refused) {
        return Core::Os::InstallPathRefusalMessage(action, opened.check);
    }
    if (!opened.root) {
        return std::string(action) + " could not open the folder " + Core::FormatQuotedPath(folder) + ": " +
               opened.error.message() + ".";
    }
    install.named = folder.lexically_normal();
    if (!install.named.has_filename() && install.named.has_relative_path()) {
        install.named = install.named.parent_path();  // no trailing separator
    }
    install.held = Core::Os::HeldFolderPath(opened.root.get());
    install.root = std::move(opened.root);
    return std::nullopt;
}

std::filesystem::path BelowHeldInstall(const HeldInstall& install, const std::filesystem::path& path) {
    if (!install.root || path.empty()) {
        return path;
    }
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(install.named);
    if (relative.empty() || *relative.begin() == "..") {
        return path;
    }
    return relative == "." ? install.held : install.held / relative;
}

}  // namespace Gloamvale::Handoff
