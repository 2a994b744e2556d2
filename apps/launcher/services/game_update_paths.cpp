#include "apps/launcher/services/game_update_paths.h"

#include <sys/stat.h>

#include <system_error>

#include "apps/launcher/services/game_files_extraction.h"
#include "core/install_folder_names.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_rules.h"
#include "core/os/folder_tree.h"
#include "core/os/folder_walk.h"
#include "core/os/install_owner.h"
#include "core/os/root_folder.h"
#include "core/program_names.h"
#include "trust/activation_paths.h"
#include "update/package_download.h"

namespace Gloamvale::Launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGameUpdateAction = "Game update";

// Each folder a run writes: made with mode 0755 when missing, and judged by
// the rule of the folders below an install root.
constexpr Core::Os::FolderStep kRunFolderStep = [] {
    Core::Os::FolderStep step = Core::Os::kBelowInstallRootStep;
    step.create = true;
    step.createMode = 0755;
    return step;
}();

// A folder a run writes: `relative` below a held folder named `base`.
struct RunFolder {
    int baseFd;
    fs::path base;
    fs::path relative;
    Core::Os::UniqueFd GameUpdatePaths::*held;
    // False for a folder the run only ever puts in place whole (the game's,
    // renamed from a pending folder it made): judged when it is there.
    bool madeWhenMissing = true;
};

// The line for a folder that failed, in the shape of the install root's.
std::string RunFolderRefusal(const fs::path& folder, const std::error_code& error) {
    return Core::Os::InstallFolderFailureMessage(kGameUpdateAction, folder, error);
}

// Opens `folder.relative` below its held base one name at a time. The base
// itself is no folder of the run's own (a staging root set to the product
// folder is refused).
bool OpenRunFolder(GameUpdatePaths& paths, const RunFolder& folder, std::string& refusal) {
    if (folder.relative.empty() || folder.relative.lexically_normal() == ".") {
        refusal = RunFolderRefusal(folder.base / folder.relative, std::make_error_code(std::errc::invalid_argument));
        return false;
    }
    Core::Os::FolderStep step = kRunFolderStep;
    step.create = folder.madeWhenMissing;
    std::error_code error;
    fs::path failed = folder.base;
    paths.*folder.held = Core::Os::OpenFolderBelow(folder.baseFd, folder.relative, step, error, &failed);
    if (!(paths.*folder.held)) {
        if (!folder.madeWhenMissing && error == std::errc::no_such_file_or_directory) {
            return true;
        }
        refusal = RunFolderRefusal(failed, error);
        return false;
    }
    return true;
}

// A folder of the per-user product folder, walked from the nearest folder
// the run already holds (its Updates folder, for the snapshots, rollback and
// staging folders in it), so that each folder is opened once from its parent.
RunFolder ProductRunFolder(const GameUpdatePaths& paths, const fs::path& folder,
                           Core::Os::UniqueFd GameUpdatePaths::*held) {
    const fs::path& product = paths.product.productRoot;
    const fs::path updates = product / Core::InstallFolderNames::kUpdates;
    const fs::path belowUpdates = folder.lexically_normal().lexically_relative(updates.lexically_normal());
    if (paths.updatesFolder && !belowUpdates.empty() && belowUpdates != "." && *belowUpdates.begin() != "..") {
        return {paths.updatesFolder.get(), updates, belowUpdates, held};
    }
    return {paths.productFolder.get(), product, folder.lexically_normal().lexically_relative(product.lexically_normal()),
            held};
}

// The staging root the downloads use: below the per-user folder as a rule,
// else (another product name, or a staging folder set for the run) judged
// from "/" as every folder written for the caller is.
bool OpenStagingFolder(GameUpdatePaths& paths, std::string& refusal) {
    const fs::path below = paths.stagingRoot.lexically_normal().lexically_relative(
        paths.product.productRoot.lexically_normal());
    if (!below.empty() && *below.begin() != ".." && paths.stagingRoot.is_absolute()) {
        return OpenRunFolder(paths, ProductRunFolder(paths, paths.stagingRoot, &GameUpdatePaths::stagingFolder),
                             refusal);
    }
    std::error_code error;
    fs::path failed;
    paths.stagingFolder = Core::Os::OpenFolderChain(
        paths.stagingRoot, {}, {.createMode = 0755, .checkBase = true, .callersOwn = true}, error, &failed);
    if (!paths.stagingFolder) {
        refusal = RunFolderRefusal(failed.empty() ? paths.stagingRoot : failed, error);
        return false;
    }
    return true;
}

// The install root is the product folder (a default install) or lies below
// it, named as the run named it or as the walk reached it.
bool InstallRootAtOrBelow(const fs::path& folder, const fs::path& installRoot, const fs::path& resolved) {
    const auto within = [&folder](const fs::path& root) {
        if (root.empty()) {
            return false;
        }
        const fs::path below = root.lexically_normal().lexically_relative(folder.lexically_normal());
        return !below.empty() && *below.begin() != "..";
    };
    return within(installRoot) || within(resolved);
}

// The install root is the product folder itself.
bool IsSameFolder(const fs::path& folder, const fs::path& installRoot, const fs::path& resolved) {
    const fs::path normal = folder.lexically_normal();
    return normal == installRoot.lexically_normal() || (!resolved.empty() && normal == resolved.lexically_normal());
}

// The folders an extraction clears, the game in place (moved aside, then
// removed) and what an earlier run left, are walked whole before anything is
// fetched: an entry where another file system is mounted (a mods folder of
// the player's, or a file of the player's bound over a game file) would be
// emptied or moved with them, so it stops the run in one line naming it.
bool JudgeClearedFolders(const GameUpdatePaths& paths, std::string& refusal) {
    namespace Names = Core::InstallFolderNames;
    for (const std::string_view name : {Names::kGame, Names::kGamePending, Names::kGamePrevious}) {
        fs::path failed;
        std::error_code error;
        if (!Core::Os::JudgeFolderTree(paths.root.get(), std::string(name), {.check = Core::Os::FolderCheck::None},
                                       failed, error, Core::Os::MountedFolder::Refuse)) {
            refusal = Core::Os::InstallEntryFailureMessage(kGameUpdateAction, paths.root.get(), paths.installRoot,
                                                           failed, error);
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<GameUpdatePaths> OpenGameUpdatePaths(Core::Os::OpenedInstall opened,
                                                   const std::filesystem::path& installRoot, std::string& refusal) {
    if (!opened.root) {
        refusal = Core::Os::OpenInstallFailureMessage(kGameUpdateAction, installRoot, opened);
        return std::nullopt;
    }
    GameUpdatePaths paths;
    paths.installRoot = installRoot;
    paths.root = std::move(opened.root);
    paths.client = installRoot / kGameFolderName / Core::ProgramNames::kClientExe;
    paths.product = Update::GetLocalProductPaths();
    paths.stagingRoot = Update::ResolveUpdateStagingRoot();
    // The per-user folders every install of the account shares (state,
    // snapshots, rollback, staging) lie in the product folder: it is held
    // once here, every folder on its way closed to others and itself the
    // caller's, since another account that may change it could lead the
    // run's writes elsewhere. No run makes the install root, or a folder
    // above it, again once it is gone.
    fs::path failed;
    const bool holdsRoot = InstallRootAtOrBelow(paths.product.productRoot, installRoot, opened.resolved);
    if (IsSameFolder(paths.product.productRoot, installRoot, opened.resolved)) {
        // A default install: the walk to the root judged every folder on the
        // way; the root itself is judged again by the owner rule.
        paths.productFolder = Core::Os::OpenFolderStep(
            paths.root.get(), ".", {.check = Core::Os::FolderCheck::WrittenForCaller}, paths.productError);
    } else {
        paths.productFolder = Core::Os::OpenFolderChain(
            paths.product.productRoot, {},
            {.createMode = 0755, .checkBase = true, .callersOwn = true, .createMissing = !holdsRoot},
            paths.productError, &failed);
    }
    if (!paths.productFolder && Core::Os::IsFolderChainRefusal(paths.productError)) {
        refusal = RunFolderRefusal(failed.empty() ? paths.product.productRoot : failed, paths.productError);
        return std::nullopt;
    }
    return paths;
}

bool OpenWrittenFolders(GameUpdatePaths& paths, std::string& refusal) {
    namespace Names = Core::InstallFolderNames;
    const fs::path& product = paths.product.productRoot;
    const fs::path activeFolder = fs::path(kActivePackageRelativePath).parent_path();
    const RunFolder belowRoots[] = {
        {paths.root.get(), paths.installRoot, activeFolder, &GameUpdatePaths::packagesFolder},
        {paths.root.get(), paths.installRoot, Names::kGame, &GameUpdatePaths::gameFolder, false},
        {paths.productFolder.get(), product, Names::kUpdates, &GameUpdatePaths::updatesFolder},
    };
    for (const RunFolder& folder : belowRoots) {
        if (!OpenRunFolder(paths, folder, refusal)) {
            return false;
        }
    }
    if (!JudgeClearedFolders(paths, refusal)) {
        return false;
    }
    // Below the Updates folder just held.
    if (!OpenRunFolder(paths, ProductRunFolder(paths, paths.product.snapshotsDir, &GameUpdatePaths::snapshotsFolder),
                       refusal) ||
        !OpenRunFolder(paths, ProductRunFolder(paths, paths.product.rollbackDir, &GameUpdatePaths::rollbackFolder),
                       refusal)) {
        return false;
    }
    if (!OpenStagingFolder(paths, refusal)) {
        return false;
    }
    // The download stages the package at its install path below the root.
    return OpenRunFolder(
        paths, {paths.stagingFolder.get(), paths.stagingRoot, activeFolder, &GameUpdatePaths::stagedPackagesFolder},
        refusal);
}

int OpenStagedPackageFolder(GameUpdatePaths& paths, const std::filesystem::path& stagedPath, std::string& refusal) {
    const fs::path below =
        stagedPath.parent_path().lexically_normal().lexically_relative(paths.stagingRoot.lexically_normal());
    if (below == fs::path(kActivePackageRelativePath).parent_path()) {
        // A recovery that cleared staging meanwhile removed the folder
        // judged at the start: it is made again below the held root.
        struct stat info {};
        if (::fstat(paths.stagedPackagesFolder.get(), &info) == 0 && info.st_nlink == 0 &&
            !OpenRunFolder(
                paths, {paths.stagingFolder.get(), paths.stagingRoot, below, &GameUpdatePaths::stagedPackagesFolder},
                refusal)) {
            return -1;
        }
        return paths.stagedPackagesFolder.get();
    }
    if (below == ".") {
        return paths.stagingFolder.get();
    }
    if (!OpenRunFolder(paths,
                       {paths.stagingFolder.get(), paths.stagingRoot, below, &GameUpdatePaths::stagedOtherFolder},
                       refusal)) {
        return -1;
    }
    return paths.stagedOtherFolder.get();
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
