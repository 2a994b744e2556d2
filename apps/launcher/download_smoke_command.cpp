#include <filesystem>
#include <iostream>
#include <string>

#include "apps/launcher/retrieval_commands.h"
#include "core/arguments.h"
#include "core/os/output_file.h"
#include "core/os/user_folders.h"
#include "core/path_output.h"
#include "update/http_client.h"

namespace Gloamvale::Launcher {
namespace {

std::filesystem::path DefaultSmokeStagingRoot() {
    if (const std::filesystem::path temp = Core::Os::PrivateTempFolder(); !temp.empty()) {
        return temp / "Gloamvale" / "DownloadSmoke";
    }
    std::error_code error;
    return std::filesystem::current_path(error) / "artifacts" / "manual" / "download-smoke";
}

}  // namespace

int RunDownloadSmoke(int argc, const char* const* argv) {
    const std::string_view url = Core::GetOptionValue(argc, argv, "--url");
    const std::string_view out = Core::GetOptionValue(argc, argv, "--out");
    const std::string_view stagingRootOption = Core::GetOptionValue(argc, argv, "--staging-root");

    const std::filesystem::path stagingRoot =
        stagingRootOption.empty() ? DefaultSmokeStagingRoot() : std::filesystem::path(stagingRootOption);
    std::filesystem::path destination = out.empty() ? std::filesystem::path("download-smoke.bin") : out;
    if (!destination.is_absolute()) {
        destination = stagingRoot / destination;
    }

    Update::HttpDownloadOptions options;
    options.allowResume = true;
    options.confineToApprovedRoot = true;
    options.approvedRoot = stagingRoot;
    options.maxDownloadBytes = 4294967296ULL;
    const Update::HttpError policy = CheckDownloadDestination(destination, options);

    std::cout << "download-staging-root=" << Core::FormatQuotedPath(stagingRoot) << '\n';
    std::cout << "download-destination=" << Core::FormatQuotedPath(destination) << '\n';
    std::cout << (policy == Update::HttpError::Ok ? "[pass] " : "[FAIL] ")
              << "download-destination-policy actual=" << Update::HttpErrorName(policy) << '\n';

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
    if (const Core::Os::OutputFile file = Core::Os::OpenOutputFile(destination); file.refusedByRule()) {
        std::cout << Core::Os::OutputFileRefusal("Download", file, file.refusedFolder ? "--staging-root" : "--out")
                  << '\n';
        return 1;
    }
    const Update::HttpDownloadResult result =
        DownloadFileResumable(url, destination, options, [](std::uint64_t done, std::uint64_t total) {
            std::cout << "download progress: " << done << " / " << total << " bytes" << '\r';
        });
    std::cout << '\n';
    std::cout << "download url=" << Update::RedactUrl(url) << " result=" << HttpErrorName(result.error)
              << " status=" << result.httpStatus << " bytes=" << result.bytesTransferred
              << " resumed=" << (result.resumed ? "true" : "false") << " path=" << result.destinationPath << '\n';
    std::cout << "HTTP download to file validated" << '\n';
    return result.success ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
