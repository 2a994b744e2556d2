/*
 * Works out the per-user folders of the product by choosing one base folder from a chain of
 * fallbacks and joining the fixed layout below it. Nothing touches the disk except the directory
 * check on the temporary-folder fallback and reading the current folder.
 */
#include "update/product_paths.h"

#include <system_error>

#include "core/environment.h"
#include "core/install_folder_names.h"
#include "core/os/user_folders.h"

namespace Gloamvale::Update {

std::string ReadEnvString(const char* name) { return Core::ReadEnvironmentVariable(name); }

LocalProductPaths GetLocalProductPaths() {
    std::filesystem::path base = Core::Os::LocalAppDataFolder();
    if (base.empty()) {
        // Never the shared /tmp: the private per-user stand-in, when it exists.
        std::error_code error;
        std::filesystem::path temp = Core::Os::PrivateTempFolder();
        // The error_code overload keeps a failed check from throwing; a failure then reads as not
        // a directory.
        if (!temp.empty() && std::filesystem::is_directory(temp, error)) {
            base = std::move(temp);
        }
    }
    if (base.empty()) {
        std::error_code error;
        base = std::filesystem::current_path(error);
        // On failure base stays empty, and joining below an empty path yields relative paths such
        // as "Gloamvale/install_state.json".
        if (error) {
            base.clear();
        }
    }
    return BuildLocalProductPaths(base);
}

LocalProductPaths BuildLocalProductPaths(const std::filesystem::path& root) {
    std::string name = ReadEnvString("GLOAMVALE_PRODUCT_NAME");
    if (name.empty()) {
        name = "Gloamvale";
    }
    LocalProductPaths paths;
    // operator/ replaces the root when name is absolute, so "/elsewhere/Product" gives that path
    // itself.
    paths.productRoot = root / name;
    namespace Names = Core::InstallFolderNames;
    paths.stateFile = paths.productRoot / Names::kInstallState;
    paths.snapshotsDir = paths.productRoot / Names::kUpdates / "ManifestSnapshots";
    paths.stagingDir = paths.productRoot / Names::kUpdates / "Staging";
    paths.rollbackDir = paths.productRoot / Names::kUpdates / "Rollback";
    return paths;
}

std::filesystem::path RememberEmailPath() {
    std::filesystem::path base = Core::Os::LocalAppDataFolder();
    if (base.empty()) {
        base = Core::Os::UserProfileFolder();
    }
    if (base.empty()) {
        base = ".";
    }
    // Uses the fixed "Gloamvale", not the product-name variable, so this path stays put when the
    // layout is renamed.
    return base / "Gloamvale" / Core::InstallFolderNames::kRememberEmail;
}

}  // namespace Gloamvale::Update
