/*
 * Plans and performs the download of one update package, chosen by the update decision, into a
 * staging folder. PlanPackageDownload finds the package in the manifest and vets its relative
 * path. It then builds an HTTPS URL beside the manifest's folder and a staged path under the
 * staging root, and only a plan with ok set leads to file work. DownloadPackageToStaging opens the
 * staging root and the staged file's folder as held descriptors. DownloadPackageToStagingAt
 * transfers the file through those descriptors and then checks its size by name inside the held
 * folder. The resulting status, counts and flags can be rendered as a one-line summary.
 */
#include "update/package_download.h"

#include <sys/stat.h>

#include <array>
#include <system_error>
#include <vector>

#include "core/environment.h"
#include "core/os/folder_chain.h"
#include "core/os/held_entries.h"
#include "core/os/root_folder.h"
#include "core/os/user_folders.h"
#include "core/status_result.h"

namespace Gloamvale::Update {
namespace {

// Lower-case hyphenated words that PackageDownloadStatusName returns and
// FormatPackageDownloadSummary prints. TransferFailed is passed to the table after the nine words.
constexpr Core::StatusWords<PackageDownloadStatus, 9> kDownloadStatusWords = {
    {
        "downloaded",
        "no-update-selected",
        "package-not-found",
        "invalid-manifest-source",
        "unsafe-package-path",
        "unsafe-staging-root",
        "transfer-failed",
        "size-mismatch",
        "filesystem-failure",
    },
    PackageDownloadStatus::TransferFailed,
};

// A download that moves less than this for the stall time has stopped; a
// slow but moving one is never cut off, whatever the package size.
constexpr std::uint32_t kStallMinBytesPerSecond = 1024;
constexpr std::uint32_t kStallSeconds = 30;

// Splits at every '/' or '\' and keeps empty pieces: "a//b" gives a, an empty piece and b, and ""
// gives one empty segment. The result therefore always holds at least one segment, so front() and
// back() are valid.
std::vector<std::string_view> SplitWindowsPath(std::string_view text) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t separator = text.find_first_of("/\\", start);
        segments.push_back(text.substr(start, separator == std::string_view::npos ? separator : separator - start));
        if (separator == std::string_view::npos) {
            return segments;
        }
        start = separator + 1;
    }
}

// Turns backslashes into '/', so "win\a.vdp" becomes "win/a.vdp" in both the package URL and the
// staged path.
std::string GenericSeparators(std::string text) {
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

const char* Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// A non-empty GLOAMVALE_UPDATE_STAGING_DIR is used as given. Otherwise Gloamvale/Updates/Staging
// is placed below the local app-data folder, or below the private temp folder when the app-data
// folder is empty.
std::filesystem::path ResolveUpdateStagingRoot() {
    if (std::string value = Core::ReadEnvironmentVariable("GLOAMVALE_UPDATE_STAGING_DIR"); !value.empty()) {
        return value;
    }
    std::filesystem::path base = Core::Os::LocalAppDataFolder();
    if (base.empty()) {
        base = Core::Os::PrivateTempFolder();
    }
    return base / "Gloamvale" / "Updates" / "Staging";
}

// Accepts only relative paths made of named segments, separated by either slash and ending in a
// .vdp file name.
bool IsSafeRelativeVdpPath(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.empty() || text.front() == '/' || text.front() == '\\') {
        return false;
    }
    // The path goes into the package URL unencoded: "%", "#" and "?" would
    // fetch one file and store another.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '%' || c == '#' || c == '?') {
            return false;
        }
    }
    const std::vector<std::string_view> segments = SplitWindowsPath(text);
    const std::string_view first = segments.front();
    // A first segment such as "C:" or "c:pkg.vdp" names a Windows drive and is refused even though
    // it holds no separator.
    const bool driveLetter = first.size() >= 2 && first[1] == ':' &&
                             ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
    if (driveLetter) {
        return false;
    }
    for (const std::string_view segment : segments) {
        // Empty segments catch doubled and trailing separators. "." and ".." are refused, so
        // joining the path to the staging root or the URL base cannot climb out of either.
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
    }
    const std::string_view name = segments.back();
    const std::size_t dot = name.rfind('.');
    // The name needs a non-empty stem before a final, lower-case ".vdp": "a.vdp" passes, while
    // ".vdp" and "a.VDP" fail.
    return dot != std::string_view::npos && dot != 0 && name.substr(dot) == ".vdp";
}

// Returns an empty string for any manifest URL it cannot use, and PlanPackageDownload reports that
// as InvalidManifestSource.
std::string ResolvePackageUrl(std::string_view manifestUrl, const std::filesystem::path& relativePath) {
    constexpr std::string_view kScheme = "https://";
    if (manifestUrl.size() < kScheme.size() || manifestUrl.substr(0, kScheme.size()) != kScheme) {
        return {};
    }
    const std::string_view rest = manifestUrl.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    // An empty host is refused, and so is one carrying user information before an '@'.
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return {};
    }
    std::string_view urlPath = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The query and fragment are cut off before the base folder is looked for.
    urlPath = urlPath.substr(0, urlPath.find_first_of("?#"));
    std::string_view basePath = "/";
    // 11 is the length of "/manifests/". The base keeps everything up to and including the slash
    // before the first occurrence: "/game/manifests/stable.json" gives "/game/". A path without it
    // falls back to "/".
    if (urlPath.size() >= 11) {
        if (const std::size_t manifests = urlPath.find("/manifests/"); manifests != std::string_view::npos) {
            basePath = urlPath.substr(0, manifests + 1);
        }
    }
    // From PlanPackageDownload the relative path has already passed IsSafeRelativeVdpPath. Base
    // "/game/" and "win\a.vdp" therefore end in "/game/win/a.vdp".
    return std::string(kScheme) + std::string(authority) + std::string(basePath) +
           GenericSeparators(relativePath.string());
}

// Checks run in a fixed order. The first failure sets status and message and returns with ok still
// false, and the later checks are skipped.
PackageDownloadPlan PlanPackageDownload(const ManifestDocument& document, const UpdateDecision& decision,
                                        std::string_view manifestUrl, const std::filesystem::path& stagingRoot) {
    PackageDownloadPlan plan;
    plan.stagingRoot = stagingRoot;
    const bool downloadable = decision.action == UpdateAction::GameUpdateAvailable ||
                              decision.action == UpdateAction::LauncherUpdateAvailable;
    if (!decision.valid || !downloadable || decision.packageId.empty()) {
        plan.status = PackageDownloadStatus::NoUpdateSelected;
        plan.message = "No downloadable update package is selected.";
        return plan;
    }
    const ManifestPackage* package = nullptr;
    for (const ManifestPackage& candidate : document.packages) {
        if (candidate.packageId == decision.packageId) {
            package = &candidate;
            // packageIndex is the position of the first matching id. It is kept even when a later
            // check fails, and DescribeOversizedDownload prints it.
            plan.packageIndex = static_cast<std::size_t>(package - document.packages.data());
            break;
        }
    }
    if (package == nullptr) {
        plan.status = PackageDownloadStatus::PackageNotFound;
        plan.message = "The selected package does not exist in the validated manifest.";
        return plan;
    }
    if (stagingRoot.empty()) {
        plan.status = PackageDownloadStatus::UnsafeStagingRoot;
        plan.message = "The package staging root is empty.";
        return plan;
    }
    if (!IsSafeRelativeVdpPath(package->relativePath)) {
        plan.status = PackageDownloadStatus::UnsafePackagePath;
        plan.message = "The selected package path is not a safe relative .vdp path.";
        return plan;
    }
    plan.packageUrl = ResolvePackageUrl(manifestUrl, package->relativePath);
    if (plan.packageUrl.empty()) {
        plan.status = PackageDownloadStatus::InvalidManifestSource;
        plan.message = "The manifest source cannot be used to resolve an HTTPS package URL.";
        return plan;
    }
    // A zero size is refused because both the transfer cap and the final size comparison use this
    // value.
    if (package->sizeBytes == 0) {
        plan.status = PackageDownloadStatus::SizeMismatch;
        plan.message = "The selected package has no valid expected size.";
        return plan;
    }
    plan.ok = true;
    plan.status = PackageDownloadStatus::Downloaded;
    plan.packageId = package->packageId;
    // Backslashes become '/' so that every segment becomes a folder level whichever separator the
    // manifest used.
    plan.stagedPath = stagingRoot / GenericSeparators(package->relativePath);
    plan.expectedSize = package->sizeBytes;
    plan.sha256 = package->sha256;
    plan.signature = package->signature;
    plan.message = "Package download plan is valid and confined to staging.";
    return plan;
}

namespace {

// The staging root, made when missing, and the staged file's folder below
// it, each opened once for the held forms.
struct OpenedStaging {
    Core::Os::UniqueFd root;
    Core::Os::UniqueFd staged;
};

constexpr std::string_view kStagingFolderFailed = "Could not create download staging directory.";

// Returns false when CreateFoldersWithMode gives a true result, when the root cannot be opened,
// when the staged folder is not at or below the root, or when that folder cannot be opened or
// created. Whatever was opened stays in opened either way.
bool OpenStaging(const std::filesystem::path& stagedPath, const std::filesystem::path& stagingRoot,
                 OpenedStaging& opened) {
    std::error_code error;
    if (Core::Os::CreateFoldersWithMode(stagingRoot)) {
        return false;
    }
    opened.root = Core::Os::OpenFolder(stagingRoot, Core::Os::FolderRule::NoLinkAtEnd, error);
    // The relative path is computed lexically on both normalised paths, so "root/a/../b/x.vdp"
    // gives "b". A staged folder outside the root gives a path starting with "..", and that is
    // refused.
    const std::filesystem::path below =
        stagedPath.parent_path().lexically_normal().lexically_relative(stagingRoot.lexically_normal());
    if (!opened.root || below.empty() || *below.begin() == "..") {
        return false;
    }
    // "." is the staging root itself, opened again.
    opened.staged = Core::Os::OpenFolderBelow(
        opened.root.get(), below, {.check = Core::Os::FolderCheck::None, .create = true, .createMode = 0755}, error);
    return static_cast<bool>(opened.staged);
}

// Copies the plan into a result whose ok stays false. Each later step overrides status and message
// as it fails or succeeds.
PackageDownloadResult StartDownloadResult(const PackageDownloadPlan& plan) {
    PackageDownloadResult result;
    result.status = plan.status;
    result.packageId = plan.packageId;
    result.packageUrl = plan.packageUrl;
    result.stagedPath = plan.stagedPath.string();
    result.expectedSize = plan.expectedSize;
    result.sha256 = plan.sha256;
    result.signature = plan.signature;
    result.message = plan.message;
    return result;
}

}  // namespace

// When the plan is not ok, no folder is made and the At form just returns the plan's own status.
// The descriptors in opened stay open until DownloadPackageToStagingAt returns, because the
// HeldStaging built here holds only their raw values.
PackageDownloadResult DownloadPackageToStaging(const PackageDownloadPlan& plan,
                                               const DownloadProgressCallback& progress,
                                               const PackageTransferFunction& transfer) {
    OpenedStaging opened;
    if (plan.ok && !OpenStaging(plan.stagedPath, plan.stagingRoot, opened)) {
        PackageDownloadResult result = StartDownloadResult(plan);
        result.status = PackageDownloadStatus::TransferFailed;
        result.message = std::string(kStagingFolderFailed);
        return result;
    }
    return DownloadPackageToStagingAt(plan, {opened.staged.get(), opened.root.get()}, progress, transfer);
}

PackageDownloadResult DownloadPackageToStagingAt(const PackageDownloadPlan& plan, const HeldStaging& staging,
                                                 const DownloadProgressCallback& progress,
                                                 const PackageTransferFunction& transfer) {
    PackageDownloadResult result = StartDownloadResult(plan);
    if (!plan.ok) {
        return result;
    }

    // A supplied transfer function gets the paths, size and progress callback, but not the held
    // folders or the digest. Without one, the HTTP transfer writes through the held descriptors.
    const PackageTransferResult transferred =
        transfer ? transfer(plan.packageUrl, plan.stagedPath, plan.stagingRoot, plan.expectedSize, progress)
                 : TransferPackageToStagingAt(plan.packageUrl, staging, plan.stagedPath, plan.stagingRoot,
                                              plan.expectedSize, progress, plan.sha256);
    result.resumed = transferred.resumed;
    if (!transferred.success) {
        result.status = PackageDownloadStatus::TransferFailed;
        // On failure, observedSize is the transfer's byte count, not a size read from disk.
        result.observedSize = transferred.bytes;
        result.servedLarger = transferred.servedLarger;
        result.message = transferred.message.empty() ? "Package transfer failed." : transferred.message;
        return result;
    }

    // The staged file is named in its held folder: its size is read and a
    // file of the wrong size removed there, never through the path again.
    const std::string name = plan.stagedPath.filename().string();
    std::error_code error;
    struct stat info {};
    // The staged name must be a regular file in the held folder. Anything else is reported as a
    // filesystem failure, and nothing is removed.
    if (!Core::Os::StatEntryAt(staging.stagedFolderFd, name, true, info, error) || !S_ISREG(info.st_mode)) {
        result.status = PackageDownloadStatus::FilesystemFailure;
        result.message = "Downloaded package size could not be read.";
        return result;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    result.observedSize = size;
    // Only an exact size match succeeds. This function never sets hashVerified or
    // signatureVerified.
    if (size == plan.expectedSize) {
        result.ok = true;
        result.status = PackageDownloadStatus::Downloaded;
        result.message = "Package downloaded to staging; bytes remain untrusted and inactive.";
        result.evidence = "Real package download validated";
        return result;
    }
    // A wrong-sized file is removed by name in the held folder. A failed removal only fills error,
    // and the status is still SizeMismatch.
    Core::Os::RemoveFileAt(staging.stagedFolderFd, name, error);
    result.status = PackageDownloadStatus::SizeMismatch;
    result.message = "Downloaded package size does not match the validated manifest.";
    return result;
}

HttpDownloadOptions PackageTransferOptions(std::uint64_t expectedSize, std::string_view expectedSha256) {
    HttpDownloadOptions options;
    options.timeoutMs = 0;
    options.connectTimeoutMs = 8000;
    options.maxRedirects = 5;
    options.requireHttps = true;
    options.followRedirects = true;
    options.failOnError = true;
    options.maxBytes = 8388608;
    options.userAgent = "GloamvaleLauncher/0.1";
    options.allowResume = true;
    options.maxDownloadBytes = expectedSize;
    options.stallMinBytesPerSecond = kStallMinBytesPerSecond;
    options.stallSeconds = kStallSeconds;
    // Digest letters in either case name the same build.
    std::string digest(expectedSha256);
    for (char& c : digest) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // A size of 1024 and digest "AB12" give the identity "1024 ab12", so any change of size or
    // digest changes the identity.
    options.resumeIdentity = std::to_string(expectedSize) + " " + digest;
    return options;
}

// Opens the staging folders itself. On failure it returns a default result carrying only the
// staging-folder message.
PackageTransferResult TransferPackageToStaging(std::string_view url, const std::filesystem::path& stagedPath,
                                               const std::filesystem::path& stagingRoot, std::uint64_t expectedSize,
                                               const DownloadProgressCallback& progress,
                                               std::string_view expectedSha256) {
    OpenedStaging opened;
    if (!OpenStaging(stagedPath, stagingRoot, opened)) {
        PackageTransferResult result;
        result.message = std::string(kStagingFolderFailed);
        return result;
    }
    return TransferPackageToStagingAt(url, {opened.staged.get(), opened.root.get()}, stagedPath, stagingRoot,
                                      expectedSize, progress, expectedSha256);
}

PackageTransferResult TransferPackageToStagingAt(std::string_view url, const HeldStaging& staging,
                                                 const std::filesystem::path& stagedPath,
                                                 const std::filesystem::path& stagingRoot, std::uint64_t expectedSize,
                                                 const DownloadProgressCallback& progress,
                                                 std::string_view expectedSha256) {
    const HttpDownloadResult download =
        DownloadFileResumableAt(url, {staging.stagedFolderFd, stagedPath, staging.stagingRootFd, stagingRoot},
                                PackageTransferOptions(expectedSize, expectedSha256), progress);
    PackageTransferResult result;
    result.success = download.success;
    result.httpStatus = download.httpStatus;
    result.bytes = download.bytesTransferred;
    result.resumed = download.resumed;
    // Only a ResponseTooLarge error counts as served larger. DownloadPackageToStagingAt copies
    // this flag into its result when the transfer fails.
    result.servedLarger = download.error == HttpError::ResponseTooLarge;
    result.message = download.message;
    return result;
}

// With packageIndex 2 and expectedSize 4096, the text reads "...packages[2].sizeBytes is 4096
// bytes for " followed by the package URL and a period.
std::string DescribeOversizedDownload(const PackageDownloadPlan& plan) {
    return "The served file is larger than the manifest states: packages[" + std::to_string(plan.packageIndex) +
           "].sizeBytes is " + std::to_string(plan.expectedSize) + " bytes for " + plan.packageUrl + ".";
}

std::string_view PackageDownloadStatusName(PackageDownloadStatus status) { return kDownloadStatusWords(status); }

// A successful download of package p, with 10 bytes expected and observed and no flags set, gives
// "Package download: downloaded (package=p, expected=10, observed=10, resumed=false,
// active-install-touched=false, hash-verified=false, signature-verified=false). Real package
// download validated".
std::string FormatPackageDownloadSummary(const PackageDownloadResult& result) {
    std::string line = "Package download: " + std::string(PackageDownloadStatusName(result.status)) +
                       " (package=" + (result.packageId.empty() ? std::string("none") : result.packageId) +
                       ", expected=" + std::to_string(result.expectedSize) +
                       ", observed=" + std::to_string(result.observedSize) + ", resumed=" + Flag(result.resumed) +
                       ", active-install-touched=" + Flag(result.activeInstallTouched) +
                       ", hash-verified=" + Flag(result.hashVerified) +
                       ", signature-verified=" + Flag(result.signatureVerified) + ").";
    if (result.ok) {
        line += " Real package download validated";
    }
    return line;
}

}  // namespace Gloamvale::Update
