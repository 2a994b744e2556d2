#include <iostream>

#include "apps/launcher/retrieval_commands.h"
#include "update/manifest.h"
#include "update/manifest_fetch.h"

namespace Gloamvale::Launcher {

int RunManifestFetch() {
    const ManifestFetchResult result = FetchLauncherManifest(DefaultManifestFetchRequest());
    std::cout << DescribeManifestFetch() << '\n';
    std::cout << "source=" << result.url << '\n';
    std::cout << "cache=" << result.cachePath << '\n';
    std::cout << FormatManifestFetchSummary(result) << '\n';
    return result.ok ? 0 : 1;
}

int RunManifestParse() {
    const ManifestFetchResult fetched = FetchLauncherManifest(DefaultManifestFetchRequest());
    std::cout << FormatManifestFetchSummary(fetched) << '\n';
    if (!fetched.ok) {
        return 1;
    }
    const ManifestParseResult parsed = ParseManifest(fetched.text, StandardManifestParseOptions());
    std::cout << FormatManifestParseSummary(parsed) << '\n';
    for (const ManifestIssue& issue : parsed.issues) {
        std::cout << "manifest-issue code=" << issue.code << " field=" << issue.field << " message=" << issue.message
                  << '\n';
    }
    return parsed.ok ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
