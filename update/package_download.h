#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "update/http_client.h"
#include "update/manifest.h"
#include "update/update_decision.h"

// Turns a validated manifest and an update decision into a download plan
// confined to the update staging folder, and carries it out: the package is
// downloaded with resume and its size compared with the manifest. The staged
// bytes stay untrusted and inactive; digest and signatures are checked later.
namespace Gloamvale::Update {

enum class PackageDownloadStatus : std::uint32_t {
    Downloaded = 0,
    NoUpdateSelected = 1,
    PackageNotFound = 2,
    InvalidManifestSource = 3,
    UnsafePackagePath = 4,
    UnsafeStagingRoot = 5,
    TransferFailed = 6,
    SizeMismatch = 7,
    FilesystemFailure = 8,
};

struct PackageDownloadPlan {
    bool ok = false;
    PackageDownloadStatus status = PackageDownloadStatus::PackageNotFound;
    std::string packageId;
    std::string packageUrl;
    std::filesystem::path stagingRoot;
    std::filesystem::path stagedPath;
    std::uint64_t expectedSize = 0;
    std::string sha256;
    std::string signature;
    std::string message;
    // Where the package stands in the manifest's "packages" (when `ok`).
    std::size_t packageIndex = 0;
};

struct PackageDownloadResult {
    bool ok = false;
    PackageDownloadStatus status = PackageDownloadStatus::PackageNotFound;
    std::string packageId;
    std::string packageUrl;
    std::string stagedPath;
    std::uint64_t expectedSize = 0;
    std::uint64_t observedSize = 0;
    bool resumed = false;
    bool activeInstallTouched = false;
    bool hashVerified = false;
    bool signatureVerified = false;
    std::string sha256;
    std::string signature;
    std::string message;
    std::string evidence;
    // The host served more bytes than the manifest's `sizeBytes`: the
    // transfer stopped at that size (a publishing mistake, not a limit of
    // the launcher's).
    bool servedLarger = false;
};

struct PackageTransferResult {
    bool success = false;
    std::int32_t httpStatus = 0;
    std::uint64_t bytes = 0;
    bool resumed = false;
    std::string message;
    bool servedLarger = false;  // stopped at the expected size with more to come
};

// One transfer: package URL, staged path, staging root, expected size and
// progress callback. An empty function selects the built-in transfer
// (TransferPackageToStagingAt, in the staging folders held).
using PackageTransferFunction = std::function<PackageTransferResult(
    std::string_view url, const std::filesystem::path& stagedPath, const std::filesystem::path& stagingRoot,
    std::uint64_t expectedSize, const DownloadProgressCallback& progress)>;

// GLOAMVALE_UPDATE_STAGING_DIR unchanged, else the local application-data
// folder joined with Gloamvale/Updates/Staging, else the private temporary
// folder joined with the same.
std::filesystem::path ResolveUpdateStagingRoot();

PackageDownloadPlan PlanPackageDownload(const ManifestDocument& document, const UpdateDecision& decision,
                                        std::string_view manifestUrl, const std::filesystem::path& stagingRoot);

// The package's HTTPS URL beside the manifest's "manifests" folder; empty
// when the manifest URL cannot be used.
std::string ResolvePackageUrl(std::string_view manifestUrl, const std::filesystem::path& relativePath);

// True for a relative ".vdp" path with no root, drive, "." or ".." element
// (both "/" and "\" separate).
bool IsSafeRelativeVdpPath(const std::filesystem::path& path);

PackageDownloadResult DownloadPackageToStaging(const PackageDownloadPlan& plan,
                                               const DownloadProgressCallback& progress,
                                               const PackageTransferFunction& transfer);

// The staging folders of a download as the caller holds them, judged: the
// staged file's own folder (the plan's `stagedPath` names its entry there)
// and the staging root, whose lock file keeps two downloads apart.
struct HeldStaging {
    int stagedFolderFd = -1;
    int stagingRootFd = -1;
};

// The same in held folders: the built-in transfer downloads into the staged
// folder by name, and the staged file's size is read (and a file of the wrong
// size removed) there, never through its path. A custom transfer is called
// as in the path form. The path form makes and opens the staging root and the
// staged file's folder below it, and calls this.
PackageDownloadResult DownloadPackageToStagingAt(const PackageDownloadPlan& plan, const HeldStaging& staging,
                                                 const DownloadProgressCallback& progress,
                                                 const PackageTransferFunction& transfer);

// The options of the built-in transfer: HTTPS only, never more bytes than the manifest announced, resumable, bounded by
// the connect time-out and a stall limit rather than by a total time.
// A partial download is continued only for the same expected size and
// SHA-256, so two builds are never spliced into one file.
HttpDownloadOptions PackageTransferOptions(std::uint64_t expectedSize, std::string_view expectedSha256 = {});

// DownloadPackageToStaging passes the plan's digest as `expectedSha256`.
PackageTransferResult TransferPackageToStaging(std::string_view url, const std::filesystem::path& stagedPath,
                                               const std::filesystem::path& stagingRoot, std::uint64_t expectedSize,
                                               const DownloadProgressCallback& progress,
                                               std::string_view expectedSha256 = {});

// The built-in transfer into held staging folders (see HeldStaging);
// `stagedPath` and `stagingRoot` only name them. The path form opens them
// and calls this.
PackageTransferResult TransferPackageToStagingAt(std::string_view url, const HeldStaging& staging,
                                                 const std::filesystem::path& stagedPath,
                                                 const std::filesystem::path& stagingRoot, std::uint64_t expectedSize,
                                                 const DownloadProgressCallback& progress,
                                                 std::string_view expectedSha256 = {});

// For whoever publishes the release, when the download was `servedLarger`:
// "The served file is larger than the manifest states:
// packages[<index>].sizeBytes is <size> bytes for <package URL>."
std::string DescribeOversizedDownload(const PackageDownloadPlan& plan);

// The status word; "transfer-failed" for values outside the table.
std::string_view PackageDownloadStatusName(PackageDownloadStatus status);

// "Package download: <status> (package=.., expected=.., observed=..,
// resumed=.., active-install-touched=.., hash-verified=..,
// signature-verified=..)." plus " Real package download validated" when ok.
std::string FormatPackageDownloadSummary(const PackageDownloadResult& result);

}  // namespace Gloamvale::Update
