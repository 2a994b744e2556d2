#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "trust/activation_files.h"
#include "trust/hash_gate.h"
#include "trust/package_activation_result.h"
#include "trust/signature_gate.h"
#include "trust/vdp_file_mount.h"
#include "update/install_state.h"

// Replaces the install's active package with a staged package that passed the
// hash and signature gates, and records it in the install state, as one
// transaction: afterwards either the new package is active, mounts and is
// named by the install state, or the previous package and state are back.
// A rollback snapshot of the previous package, with its install state beside
// it, is kept for the startup recovery. Writes no log lines.
namespace Gloamvale::Trust {

struct PackageActivationRequest {
    std::filesystem::path stagedPackagePath;
    std::filesystem::path installRoot;
    // The install root as the caller holds it, once judged; the package's
    // folder is then walked below it, and `installRoot` is only compared with
    // the install state's. -1: opened by `installRoot` as named.
    int installRootFd = -1;
    std::filesystem::path activeRelativePath;  // e.g. "Packages/gloamvale_client.vdp"
    std::filesystem::path installStatePath;
    std::filesystem::path rollbackRoot;
    // The folders the transaction reads and writes outside the install root,
    // as the caller holds them once judged: the staged package's (named by
    // the file name of `stagedPackagePath` in it), the install state's (named
    // by that of `installStatePath`), the rollback root, and the manifest
    // snapshot's (named by that of the next state's `manifestSnapshotPath`).
    // Nothing is then looked up by those paths, which only name the files in
    // the result. -1: opened by the path as named.
    int stagedFolderFd = -1;
    // The active package's folder below the install root, when the caller
    // holds it already (-1: walked below the root).
    int activeFolderFd = -1;
    int installStateFolderFd = -1;
    int rollbackFolderFd = -1;
    int manifestSnapshotFolderFd = -1;
    bool completeStaging = false;
    PackageHashVerificationResult hashResult;
    PackageSignatureVerificationResult signatureResult;
    // Committed once the new package is active; its manifestSnapshotPath names
    // the exact-byte snapshot of the signed manifest.
    Update::LocalInstallState nextInstallState;
};

// An empty committer saves with SaveLocalInstallStateAt. The committer is
// called at most once, with the held install state folder, the state file's
// name in it and the final state.
PackageActivationResult ActivateVerifiedPackage(const PackageActivationRequest& request,
                                                const Update::InstallStateCommitter& committer = {});

// Renames the backup over the target (an atomic replace: a failed rename
// leaves the target as it was) and checks that the target mounts.
bool RestoreFileFromBackup(const std::filesystem::path& target, const std::filesystem::path& backup);

// Renames the backup over the state file and checks that it loads.
bool RestoreInstallStateFromBackup(const std::filesystem::path& statePath, const std::filesystem::path& backup);

// Erases every entry whose path equals the text exactly, keeping the order of
// the others; returns how many were erased.
std::size_t RemoveInstalledFileEntries(std::vector<Update::InstalledFile>& files, std::string_view relativePath);

}  // namespace Gloamvale::Trust
