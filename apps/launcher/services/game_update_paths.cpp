#include "apps/launcher/services/game_update_paths.h"

#include <system_error>

#include "apps/launcher/services/game_files_extraction.h"
#include "core/os/install_owner.h"
#include "core/os/root_folder.h"
#include "core/program_names.h"
#include "trust/activation_paths.h"
#include "update/package_download.h"

namespace Gloamvale::Launcher {

namespace {

constexpr std::string_view kGameUpdateAction = "Game update";

}  // namespace

std::optional<GameUpdatePaths> OpenGameUpdatePaths(const std::filesystem::path& installRoot, std::string& refusal) {
    Core::Os::OpenedInstall opened = Core::Os::OpenInstallRoot(installRoot);
    if (!opened.root) {
        refusal = Core::Os::OpenInstallFailureMessage(kGameUpdateAction, installRoot, opened);
        return std::nullopt;
    }
    GameUpdatePaths paths;
    paths.installRoot = installRoot;
    paths.heldRoot = Core::Os::HeldFolderPath(opened.root.get());
    paths.root = std::move(opened.root);
    paths.activePackage = paths.heldRoot / kActivePackageRelativePath;
    paths.client = installRoot / kGameFolderName / Core::ProgramNames::kClientExe;
    paths.product = Update::GetLocalProductPaths();
    paths.stagingRoot = Update::ResolveUpdateStagingRoot();
    // The per-user folders every install of the account shares (state,
    // snapshots, rollback, staging) lie in the product folder: another
    // install's run judges it as its own root is judged, since another
    // account that may change it could lead the run's writes elsewhere.
    if (const Core::Os::InstallPathCheck shared = Core::Os::CheckInstallPath(paths.product.productRoot);
        shared.refused) {
        refusal = Core::Os::InstallPathRefusalMessage(kGameUpdateAction, shared);
        return std::nullopt;
    }
    return paths;
}

bool StateOfThisInstall(const Update::LocalInstallStateResult& state, const GameUpdatePaths& paths) {
    if (!state.ok) {
        return false;
    }
    std::error_code error;
    const std::filesystem::path recorded = Trust::NormalizeAbsolutePath(state.state.installRoot, error);
    const std::filesystem::path own = Trust::NormalizeAbsolutePath(paths.installRoot, error);
    return !error && Trust::PathsEqual(recorded, own);
}

}  // namespace Gloamvale::Launcher
