#include "update/manifest_snapshot.h"

#include <string>
#include <system_error>

#include "update/atomic_write.h"
#include "update/manifest.h"
#include "update/utc_stamp.h"

namespace Gloamvale::Update {
namespace {

// Something of any kind under the path; a path whose status cannot be
// queried counts as free.
bool IsTaken(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return !error && std::filesystem::exists(status);
}

}  // namespace

LocalInstallStateResult RecordManifestSnapshot(std::string_view manifestText,
                                               const std::filesystem::path& snapshotsDir) {
    LocalInstallStateResult result;
    const ManifestParseResult parsed = ParseManifest(manifestText, StandardManifestParseOptions());
    if (!parsed.ok) {
        result.status = LocalInstallStateStatus::SnapshotInvalidManifest;
        result.message = "Manifest snapshot was rejected because validation failed.";
        return result;
    }
    const std::string prefix =
        "manifest_v" + std::to_string(parsed.document.manifestVersion) + "_build" + parsed.document.buildNumber + "_";
    std::filesystem::path candidate = snapshotsDir / (prefix + UtcStampForFileName() + ".json");
    for (std::uint64_t n = 1; IsTaken(candidate); ++n) {
        candidate = snapshotsDir / (prefix + UtcStampForFileName() + "_" + std::to_string(n) + ".json");
    }
    if (!WriteFileAtomically(candidate, manifestText)) {
        result.status = LocalInstallStateStatus::WriteFailed;
        result.message = "Validated manifest snapshot could not be written.";
        return result;
    }
    result.ok = true;
    result.status = LocalInstallStateStatus::SnapshotWritten;
    result.snapshotPath = candidate.string();
    result.state.installedManifestVersion = parsed.document.manifestVersion;
    result.state.manifestSnapshotPath = result.snapshotPath;
    result.message = "Validated exact-byte manifest snapshot recorded.";
    result.evidence = "Local install state validated";
    return result;
}

}  // namespace Gloamvale::Update
