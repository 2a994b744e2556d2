#pragma once

#include <filesystem>

#include "update/http_client.h"

// The launcher's commands that run one retrieval stage on its own and report
// it on standard output: the HTTPS client and download smokes, the manifest
// fetch and parse, the update decision and the package download.
namespace Gloamvale::Launcher {

// "--net-smoke [--url <https-url>]": exit 0 when the URL policy self-test
// passes; the live request never changes the code.
int RunNetSmoke(int argc, const char* const* argv);
// Four URL policy cases, one "[pass] " or "[FAIL] " line each; true when all pass.
bool RunUrlPolicySelfTest();
// "--download-smoke [--url <https-url>] [--staging-root <dir>] [--out <file>]"
int RunDownloadSmoke(int argc, const char* const* argv);
// The smoke's confinement of its download to its staging root, as named: Ok
// for a file name the download may use (not ".", "..", a ".part" name or a
// folder) inside `approvedRoot` (not the root itself, nor "/" as a root, a
// relative path made absolute against the current folder);
// UnsafeDestinationBlocked otherwise. Touches no file.
Update::HttpError CheckDownloadDestination(const std::filesystem::path& destination,
                                           const std::filesystem::path& approvedRoot);
// Symbolic links must not lead the smoke's download out of its staging root:
// the root itself may not be a link, and the destination's folder, with every
// link resolved, must lie within the resolved root. Parts that do not exist
// yet are taken as written.
bool ResolvedWithinApprovedRoot(const std::filesystem::path& destination, const std::filesystem::path& approvedRoot);
// "--manifest-fetch"
int RunManifestFetch();
// "--manifest-parse"
int RunManifestParse();
// "--update-decision"
int RunUpdateDecision();
// "--package-download"
int RunPackageDownload();

}  // namespace Gloamvale::Launcher
