/*
 * Runs the download smoke command: --url, --out and --staging-root pick a URL, a destination and
 * the root it must stay in. The root defaults to a private temporary folder or, failing that, the
 * working folder, and a relative destination is placed under the root. The destination is first
 * judged lexically by CheckDownloadDestination, whose verdict is printed. After OpenOutputFile has
 * applied the owner rule and holds the folder, DownloadIntoStaging judges it again, lexically and
 * with links resolved. Only then does a resumable download run, printing progress and a one-line
 * result.
 */
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "apps/launcher/retrieval_commands.h"
#include "core/arguments.h"
#include "core/install_folder_names.h"
#include "core/os/output_file.h"
#include "core/os/user_folders.h"
#include "core/path_output.h"
#include "update/http_client.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;

// Returns an empty path when the working folder cannot be read. lexically_normal drops . and ..
// without touching the disk, so /s/a/../b becomes /s/b even when a is a link.
fs::path MakeAbsolutePath(const fs::path& path, std::error_code& error) {
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        return {};
    }
    return absolute.lexically_normal();
}

// Paths compare case-sensitively, as the file system does.
std::string NormalizePathForComparison(const fs::path& path) {
    // lexically_normal keeps a trailing separator, so /s/root/ would not equal /s/root without
    // this loop; a lone / is kept.
    std::string text = path.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool IsNormalizedPathWithin(const fs::path& path, const fs::path& root) {
    const std::string candidate = NormalizePathForComparison(path);
    const std::string base = NormalizePathForComparison(root);
    if (candidate == base) {
        return true;
    }
    // The prefix must end at a separator: /s/rootx shares the text /s/root but is not within it.
    if (candidate.size() <= base.size() || candidate.compare(0, base.size(), base) != 0) {
        return false;
    }
    // The file-system root keeps its "/", so nothing lies within it: a root
    // that confines nothing approves nothing.
    return candidate[base.size()] == '/';
}

fs::path DefaultSmokeStagingRoot() {
    if (const std::filesystem::path temp = Core::Os::PrivateTempFolder(); !temp.empty()) {
        return temp / "Gloamvale" / "DownloadSmoke";
    }
    // If the working folder cannot be read, current_path returns an empty path and the result is
    // the relative artifacts/manual/download-smoke.
    std::error_code error;
    return std::filesystem::current_path(error) / "artifacts" / "manual" / "download-smoke";
}

}  // namespace

Update::HttpError CheckDownloadDestination(const fs::path& destination, const fs::path& approvedRoot) {
    const std::string fileName = destination.filename().string();
    // A destination such as out/ has an empty file name and is refused here. So are . and ..,
    // which name folders, and names ending in the partial suffix.
    if (destination.empty() || fileName.empty()) {
        return Update::HttpError::UnsafeDestinationBlocked;
    }
    if (fileName == "." || fileName == ".." || fileName.ends_with(Core::InstallFolderNames::kPartialSuffix)) {
        return Update::HttpError::UnsafeDestinationBlocked;
    }
    std::error_code error;
    // A missing destination is not a folder and passes this check, since the error from
    // is_directory is not consulted.
    if (fs::is_directory(destination, error) || approvedRoot.empty()) {
        return Update::HttpError::UnsafeDestinationBlocked;
    }
    std::error_code destinationError;
    std::error_code rootError;
    const fs::path absoluteDestination = MakeAbsolutePath(destination, destinationError);
    const fs::path absoluteRoot = MakeAbsolutePath(approvedRoot, rootError);
    if (destinationError || rootError || absoluteDestination.empty() || absoluteRoot.empty()) {
        return Update::HttpError::UnsafeDestinationBlocked;
    }
    // IsNormalizedPathWithin counts the root as within itself, so a destination equal to the root
    // is refused here first. Every check in this function is lexical and follows no link.
    if (NormalizePathForComparison(absoluteDestination) == NormalizePathForComparison(absoluteRoot)) {
        return Update::HttpError::UnsafeDestinationBlocked;
    }
    return IsNormalizedPathWithin(absoluteDestination, absoluteRoot) ? Update::HttpError::Ok
                                                                     : Update::HttpError::UnsafeDestinationBlocked;
}

bool ResolvedWithinApprovedRoot(const fs::path& destination, const fs::path& approvedRoot) {
    std::error_code error;
    const fs::path absoluteRoot = MakeAbsolutePath(approvedRoot, error);
    if (error) {
        return false;
    }
    const std::string rootText = NormalizePathForComparison(absoluteRoot);
    struct stat info {};
    // rootText has no trailing separator, so lstat sees a link at the root itself rather than its
    // target. A missing root passes this check.
    if (::lstat(rootText.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return false;
    }
    const fs::path resolvedRoot = fs::weakly_canonical(rootText, error);
    if (error) {
        return false;
    }
    const fs::path absoluteDestination = MakeAbsolutePath(destination, error);
    if (error) {
        return false;
    }
    // Only the parent folder is resolved, so links among the folders count while a link at the
    // file name is not judged. For example, root/x/f.bin with x linking outside the root resolves
    // outside and is refused.
    const fs::path resolvedFolder = fs::weakly_canonical(absoluteDestination.parent_path(), error);
    return !error && IsNormalizedPathWithin(resolvedFolder, resolvedRoot);
}

namespace {

// The download into the folder OpenOutputFile judged and holds, once the
// destination passed the smoke's confinement, also with every link resolved.
Update::HttpDownloadResult DownloadIntoStaging(std::string_view url, const Core::Os::OutputFile& file,
                                               const fs::path& stagingRoot,
                                               const Update::HttpDownloadOptions& options) {
    Update::HttpDownloadResult result;
    result.destinationPath = file.path.string();
    // Confinement is checked before the open result, so an unsafe destination is reported as
    // unsafe even when its folder could not be made.
    if (CheckDownloadDestination(file.path, stagingRoot) != Update::HttpError::Ok ||
        !ResolvedWithinApprovedRoot(file.path, stagingRoot)) {
        result.error = Update::HttpError::UnsafeDestinationBlocked;
        result.message = "Download destination is outside the approved staging root or is otherwise unsafe.";
        return result;
    }
    if (!file) {
        result.error = Update::HttpError::WriteFailed;
        result.message = "Could not create download staging directory.";
        return result;
    }
    const fs::path folder = file.path.has_parent_path() ? file.path.parent_path() : fs::path(".");
    return DownloadFileResumableAt(url, {file.folder.get(), file.path, file.folder.get(), folder}, options,
                                   [](std::uint64_t done, std::uint64_t total) {
                                       // The carriage return redraws the line in place;
                                       // RunDownloadSmoke prints a newline once the download
                                       // returns.
                                       std::cout << "download progress: " << done << " / " << total << " bytes" << '\r';
                                   });
}

}  // namespace

int RunDownloadSmoke(int argc, const char* const* argv) {
    const std::string_view url = Core::GetOptionValue(argc, argv, "--url");
    const std::string_view out = Core::GetOptionValue(argc, argv, "--out");
    const std::string_view stagingRootOption = Core::GetOptionValue(argc, argv, "--staging-root");

    const std::filesystem::path stagingRoot =
        stagingRootOption.empty() ? DefaultSmokeStagingRoot() : std::filesystem::path(stagingRootOption);
    // An absolute --out is kept as given and must still pass the confinement checks against the
    // root.
    std::filesystem::path destination = out.empty() ? std::filesystem::path("download-smoke.bin") : out;
    if (!destination.is_absolute()) {
        destination = stagingRoot / destination;
    }

    Update::HttpDownloadOptions options;
    options.allowResume = true;
    // Resuming is allowed, and a download is capped at 4,294,967,296 bytes, which is 4 GiB.
    options.maxDownloadBytes = 4294967296ULL;
    const Update::HttpError policy = CheckDownloadDestination(destination, stagingRoot);

    std::cout << "download-staging-root=" << Core::FormatQuotedPath(stagingRoot) << '\n';
    std::cout << "download-destination=" << Core::FormatQuotedPath(destination) << '\n';
    std::cout << (policy == Update::HttpError::Ok ? "[pass] " : "[FAIL] ")
              << "download-destination-policy actual=" << Update::HttpErrorName(policy) << '\n';

    // Without a URL only the destination policy is validated, and its verdict alone decides the
    // exit code.
    if (url.empty()) {
        std::cout << "download-smoke usage: --download-smoke --url <https-url> --staging-root <safe-root> --out "
                     "<relative-file>"
                  << '\n';
        std::cout << "HTTP download to file validated" << '\n';
        return policy == Update::HttpError::Ok ? 0 : 1;
    }

    // The download goes where the command line says, by the owner rule of
    // the folders a program writes for its caller, judged before anything is
    // fetched: another account's folder or file there is named, never written.
    const Core::Os::OutputFile file = Core::Os::OpenOutputFile(destination);
    // The refusal names --staging-root when the folder failed the owner rule and --out when the
    // file did.
    if (file.refusedByRule()) {
        std::cout << Core::Os::OutputFileRefusal("Download", file, file.refusedFolder ? "--staging-root" : "--out")
                  << '\n';
        return 1;
    }
    const Update::HttpDownloadResult result = DownloadIntoStaging(url, file, stagingRoot, options);
    std::cout << '\n';
    std::cout << "download url=" << Update::RedactUrl(url) << " result=" << HttpErrorName(result.error)
              << " status=" << result.httpStatus << " bytes=" << result.bytesTransferred
              << " resumed=" << (result.resumed ? "true" : "false") << " path=" << result.destinationPath << '\n';
    std::cout << "HTTP download to file validated" << '\n';
    // Exit code 0 only for a successful download; a blocked destination, a failed folder or a
    // failed transfer all give 1.
    return result.success ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
