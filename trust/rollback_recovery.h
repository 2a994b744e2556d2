#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/rollback_recovery_result.h"
#include "trust/rollback_snapshots.h"
#include "update/install_state.h"

// Startup check of the install's active package against the install state.
// A damaged package is replaced by the newest rollback snapshot that still
// verifies, together with that snapshot's install state; when none verifies,
// the staging folder is emptied so that the next update fetches everything
// again. Once the active package verifies, leftovers of an interrupted
// activation are removed so that the next update can run.
namespace Gloamvale::Trust {

struct RollbackRecoveryRequest {
    std::filesystem::path installStatePath;  // absolute
    std::filesystem::path rollbackRoot;      // absolute
    std::filesystem::path stagingRoot;       // absolute, emptied on a restore or a re-fetch
    std::filesystem::path activeRelativePath;
    // The install root as the caller holds it, once judged: the active
    // package's folder is walked below it. -1: the install state's root,
    // opened once as named.
    int installRootFd = -1;
    // The install state as the caller's run read it from `installStatePath`,
    // when it holds one: it is not read again. Null: loaded here.
    const Update::LocalInstallStateResult* installState = nullptr;
};

RollbackRecoveryResult RecoverActivePackageAtStartup(const RollbackRecoveryRequest& request);

// Size, then SHA-256, then mount; stops at the first check that fails.
bool VerifyInstalledPackage(const std::filesystem::path& path, const Update::InstalledFile& record);
// The same checks of a package the caller holds open (readable), mounted
// under `name`: all three read that descriptor.
bool VerifyInstalledPackage(int fd, const std::string& name, const Update::InstalledFile& record);
// The same for the entry `name` of the folder held open as `dirFd` (a link
// there followed), opened there once; the path form opens the file as named.
bool VerifyInstalledPackageAt(int dirFd, const std::string& name, const Update::InstalledFile& record);

}  // namespace Gloamvale::Trust
