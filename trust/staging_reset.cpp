#include "trust/staging_reset.h"

#include "core/os/user_folders.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Launcher {
namespace {

bool IsFileSystemRoot(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return path == path.root_path() || error || resolved.empty() || resolved == resolved.root_path();
}

// True when `folder` equals `inner` or lies above it, by text and through
// symbolic links.
bool EqualsOrContains(const std::filesystem::path& folder, const std::filesystem::path& inner) {
    std::error_code error;
    const std::filesystem::path normalInner = NormalizeAbsolutePath(inner, error);
    if (error) {
        return false;
    }
    const std::filesystem::path relative = normalInner.lexically_relative(folder);
    const bool lexicallyInside = !relative.empty() && *relative.begin() != "..";
    return lexicallyInside || IsPathWithinRoot(folder, normalInner);
}

}  // namespace

std::filesystem::path CheckedStagingRoot(const std::filesystem::path& stagingRoot,
                                         const std::vector<std::filesystem::path>& protectedPaths) {
    // A relative root would depend on the current folder.
    if (!stagingRoot.is_absolute()) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path root = NormalizeAbsolutePath(stagingRoot, error);
    if (error || root.empty() || !root.is_absolute() || IsFileSystemRoot(root)) {
        return {};
    }
    // Only a folder is emptied; a file at the name (an install state, a
    // snapshot, a package) would be deleted outright.
    const std::filesystem::file_status status = std::filesystem::status(root, error);
    const bool missing = status.type() == std::filesystem::file_type::not_found;
    if (!missing && (error || !std::filesystem::is_directory(status))) {
        return {};
    }
    const std::filesystem::path home = Core::Os::HomeFolder();
    if (!home.empty() && EqualsOrContains(root, home)) {
        return {};
    }
    for (const std::filesystem::path& kept : protectedPaths) {
        if (!kept.empty() && EqualsOrContains(root, kept)) {
            return {};
        }
    }
    return root;
}

bool ResetStagingDirectory(const std::filesystem::path& stagingRoot,
                           const std::vector<std::filesystem::path>& protectedPaths) {
    const std::filesystem::path root = CheckedStagingRoot(stagingRoot, protectedPaths);
    if (root.empty()) {
        return false;
    }
    try {
        std::error_code error;
        std::filesystem::remove_all(root, error);
        if (error) {
            return false;
        }
        std::filesystem::create_directories(root, error);
        return !error && std::filesystem::is_directory(root, error) && !error;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Gloamvale::Launcher
