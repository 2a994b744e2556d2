#include "trust/staging_reset.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/install_folder_names.h"
#include "core/os/folder_chain.h"
#include "core/os/user_folders.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Trust {
namespace {

// What the launcher writes into a staging folder: staged packages, the
// download's partial file, and the metadata and quarantine files the trust
// gates leave beside a package (with the metadata writer's temporary name).
// Folders the download creates for them hold only the same.
namespace Names = Core::InstallFolderNames;

struct StagingFile {
    std::string_view suffix;     // the end of the file's name
    std::string_view temporary;  // the suffix of its temporary sibling while written, if any
};

constexpr std::array<StagingFile, 8> kStagingFiles = {{
    {".vdp", Names::kPartialSuffix},
    {".vdp.metadata.json", Names::kTemporarySuffix},
    {".vdp.quarantine.hash-mismatch", {}},
    {".vdp.quarantine.signature-failure", {}},
    // The game update's copy of the verified manifest for the signature gate.
    {".vdp.manifest.json", Names::kTemporarySuffix},
    // The launcher's self-update stages below "launcher".
    {".staged.exe", Names::kPartialSuffix},
    {"_restart_proof.json", Names::kPendingSuffix},
    {"_self_update_result.json", Names::kPendingSuffix},
}};

// The download's lock file at the top of the staging folder: emptying the
// folder keeps it, so a run that holds it never shares the lock with a new one.
bool IsDownloadLock(const std::filesystem::path& root, const std::filesystem::path& entry) {
    return entry.parent_path() == root && entry.filename() == Core::InstallFolderNames::kDownloadLock;
}

bool EndsWithMoreThan(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() && name.ends_with(suffix);
}

bool IsStagingFileName(std::string_view name) {
    return std::any_of(kStagingFiles.begin(), kStagingFiles.end(), [name](const StagingFile& file) {
        return EndsWithMoreThan(name, file.suffix) ||
               (!file.temporary.empty() && name.ends_with(file.temporary) &&
                EndsWithMoreThan(name.substr(0, name.size() - file.temporary.size()), file.suffix));
    });
}

// True when everything below the root is a real folder or a regular file of
// a staging name. Symbolic links are not followed and never accepted: the
// launcher writes none, and one could lead the removal elsewhere.
bool HoldsOnlyStagingFiles(const std::filesystem::path& root) {
    std::error_code error;
    const std::filesystem::file_status rootStatus = std::filesystem::symlink_status(root, error);
    if (rootStatus.type() == std::filesystem::file_type::not_found) {
        return true;
    }
    if (error || !std::filesystem::is_directory(rootStatus)) {
        return false;
    }
    std::filesystem::recursive_directory_iterator it(root, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        const std::filesystem::file_status status = it->symlink_status(entryError);
        if (entryError) {
            return false;
        }
        if (std::filesystem::is_directory(status)) {
            continue;
        }
        if (!std::filesystem::is_regular_file(status) ||
            (!IsStagingFileName(it->path().filename().native()) && !IsDownloadLock(root, it->path()))) {
            return false;
        }
    }
    return !error;
}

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
        if (!HoldsOnlyStagingFiles(root)) {
            return false;
        }
        std::error_code error;
        std::error_code missing;
        if (std::filesystem::exists(std::filesystem::symlink_status(root, missing))) {
            for (std::filesystem::directory_iterator it(root, error); !error && it != std::filesystem::directory_iterator();
                 it.increment(error)) {
                if (!IsDownloadLock(root, it->path())) {
                    std::filesystem::remove_all(it->path(), error);
                }
            }
        }
        if (error) {
            return false;
        }
        error = Core::Os::CreateFoldersWithMode(root);
        return !error && std::filesystem::is_directory(root, error) && !error;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Gloamvale::Trust
