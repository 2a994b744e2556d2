/*
 * Checks a manifest text with the standard parse options and, only when it passes, stores its
 * unchanged bytes under a new name in a snapshots folder. One shared routine chooses the name and
 * writes the file through two callbacks: one says whether a name is taken, the other writes the
 * bytes. The two public functions differ only in those callbacks; one works through a folder path,
 * the other through an open folder descriptor. Validation runs before any name check or write, so
 * a rejected text creates neither the folder nor a file.
 */
#include "update/manifest_snapshot.h"

#include <functional>
#include <string>
#include <system_error>

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/held_entries.h"

#include "update/atomic_write.h"
#include "update/manifest.h"
#include "update/utc_stamp.h"

namespace Gloamvale::Update {
namespace {

// Where a snapshot goes: a free name in its folder, and how it is written.
struct SnapshotFolder {
    // Called for each candidate name in turn; the first name it reports as free is the one
    // written.
    std::function<bool(const std::string& name)> taken;
    // Empty when the file is in place, else why not.
    std::function<std::error_code(const std::string& name, std::string_view bytes)> write;
};

// Something of any kind under the path; a path whose status cannot be
// queried counts as free.
bool IsTaken(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    // symlink_status does not follow links, so a dangling symbolic link still occupies its name,
    // as does a folder or a file.
    return !error && std::filesystem::exists(status);
}

// On a rejected manifest, writeError, snapshotPath and state stay default; on a failed write only
// writeError, status and message are set.
LocalInstallStateResult RecordSnapshotIn(const SnapshotFolder& folder, const std::filesystem::path& snapshotsDir,
                                         std::string_view manifestText) {
    LocalInstallStateResult result;
    const ManifestParseResult parsed = ParseManifest(manifestText, StandardManifestParseOptions());
    if (!parsed.ok) {
        result.status = LocalInstallStateStatus::SnapshotInvalidManifest;
        result.message = "Manifest snapshot was rejected because validation failed.";
        return result;
    }
    // buildNumber goes into the name as the manifest's string, so "0180" stays "0180". Parsing has
    // already rejected non-digit build numbers such as "17a", so no separator can reach the file
    // name from here.
    const std::string prefix =
        "manifest_v" + std::to_string(parsed.document.manifestVersion) + "_build" + parsed.document.buildNumber + "_";
    std::string candidate = prefix + UtcStampForFileName() + ".json";
    // The stamp is read again on each try, so a retry after the clock reaches the next second
    // carries the new stamp plus a counter. The counter starts at 1, giving <prefix><stamp>.json,
    // then <prefix><stamp>_1.json, then <prefix><stamp>_2.json.
    for (std::uint64_t n = 1; folder.taken(candidate); ++n) {
        candidate = prefix + UtcStampForFileName() + "_" + std::to_string(n) + ".json";
    }
    // The callback's error code is kept in the result so the caller can report the system reason;
    // an empty code means the file is in place.
    result.writeError = folder.write(candidate, manifestText);
    if (result.writeError) {
        result.status = LocalInstallStateStatus::WriteFailed;
        result.message = "Validated manifest snapshot could not be written.";
        return result;
    }
    result.ok = true;
    result.status = LocalInstallStateStatus::SnapshotWritten;
    // The recorded path is always built from snapshotsDir, even in the descriptor form, so it
    // names where the caller expects the folder rather than where the descriptor now points.
    result.snapshotPath = (snapshotsDir / candidate).string();
    // Only these two install-state fields are filled; the other state fields keep their defaults
    // for the caller to set.
    result.state.installedManifestVersion = parsed.document.manifestVersion;
    result.state.manifestSnapshotPath = result.snapshotPath;
    result.message = "Validated exact-byte manifest snapshot recorded.";
    result.evidence = "Local install state validated";
    return result;
}

}  // namespace

LocalInstallStateResult RecordManifestSnapshot(std::string_view manifestText,
                                               const std::filesystem::path& snapshotsDir) {
    // Both lambdas capture snapshotsDir by reference, which is fine because they run only inside
    // RecordSnapshotIn, before this call returns. Writing through the path creates missing parent
    // folders, as the tests with a not-yet-existing Updates/ManifestSnapshots show.
    return RecordSnapshotIn(
        {[&](const std::string& name) { return IsTaken(snapshotsDir / name); },
         [&](const std::string& name, std::string_view bytes) { return WriteUserFileAtomically(snapshotsDir / name, bytes); }},
        snapshotsDir, manifestText);
}

LocalInstallStateResult RecordManifestSnapshotAt(int snapshotsFd, const std::filesystem::path& snapshotsDir,
                                                 std::string_view manifestText) {
    return RecordSnapshotIn({[&](const std::string& name) { return Core::Os::EntryExistsAt(snapshotsFd, name); },
                             [&](const std::string& name, std::string_view bytes) {
                                 // The name check and the write both resolve the name against the
                                 // held descriptor, so a folder later renamed or replaced at
                                 // snapshotsDir does not redirect them.
                                 return Core::Os::WriteFileAtomicAt(snapshotsFd, name, bytes,
                                                                     {.mode = 0644, .refuseOddTarget = true});
                             }},
                            snapshotsDir, manifestText);
}

}  // namespace Gloamvale::Update
