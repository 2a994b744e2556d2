#pragma once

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
// "--manifest-fetch"
int RunManifestFetch();
// "--manifest-parse"
int RunManifestParse();
// "--update-decision"
int RunUpdateDecision();
// "--package-download"
int RunPackageDownload();

}  // namespace Gloamvale::Launcher
