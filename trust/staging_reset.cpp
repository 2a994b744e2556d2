#include "trust/staging_reset.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/install_folder_names.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_tree.h"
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
    // The copy of the verified manifest an earlier version of the game update
    // left for the signature gate: still cleared away.
    {".vdp.manifest.json", Names::kTemporarySuffix},
    // The launcher's self-update stages below "launcher".
    {".staged.exe", Names::kPartialSuffix},
    {"_restart_proof.json", Names::kPendingSuffix},
    {"_self_update_result.json", Names::kPendingSuffix},
}};

// The download's lock file at the top of the staging folder: emptying the
// folder keeps it, so a run that holds it never shares the lock with a new one.
bool IsDownloadLock(const Core::Os::FolderTreeEntry& entry) {
    return entry.depth == 0 && entry.name == Core::InstallFolderNames::kDownloadLock;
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

// True when everything below the held root is a real folder or a regular
// file of a staging name. Symbolic links are not followed and never
// accepted: the launcher writes none, and one could lead the removal
// elsewhere.
bool HoldsOnlyStagingFiles(int rootFd) {
    std::error_code error;
    return Core::Os::VisitFolderTree(
        rootFd,
        [](const Core::Os::FolderTreeEntry& entry) {
            if (S_ISDIR(entry.info.st_mode)) {
                return true;
            }
            return S_ISREG(entry.info.st_mode) && (IsStagingFileName(entry.name) || IsDownloadLock(entry));
        },
        error);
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

namespace {

// The emptying in the staging folder held open (which stays): the check and
// every removal work below that descriptor, so a folder swapped for a link
// meanwhile is never followed.
bool ResetStagingFolderAt(int folderFd) {
    if (!HoldsOnlyStagingFiles(folderFd)) {
        return false;
    }
    std::error_code listError;
    for (const std::string& name : Core::Os::ListFolder(folderFd, listError)) {
        std::error_code error;
        if (name != Core::InstallFolderNames::kDownloadLock) {
            Core::Os::RemoveTreeAt(folderFd, name, error);
        }
        if (error) {
            return false;
        }
    }
    return !listError;
}

}  // namespace

bool ResetStagingDirectory(const std::filesystem::path& stagingRoot,
                           const std::vector<std::filesystem::path>& protectedPaths) {
    const std::filesystem::path root = CheckedStagingRoot(stagingRoot, protectedPaths);
    if (root.empty()) {
        return false;
    }
    try {
        // Opened (made when missing) once by the owner rule of the folders a
        // program writes for its caller, its own name never a link (a link
        // would lead the removal elsewhere); everything after works below it.
        std::error_code error;
        const Core::Os::UniqueFd folder = Core::Os::OpenFolderChain(
            root.parent_path(), root.filename(), {.createMode = 0755, .checkBase = true, .callersOwn = true}, error);
        return folder && ResetStagingFolderAt(folder.get());
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Gloamvale::Trust
