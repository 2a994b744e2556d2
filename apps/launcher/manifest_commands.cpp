/*
 * Two commands over the launcher manifest. The first fetches it with the default request and
 * prints the source, cache path and summary; the second fetches it, parses it with the standard
 * options and prints every issue found. Each returns 0 only when each of its steps succeeded.
 */
#include <iostream>

#include "apps/launcher/retrieval_commands.h"
#include "update/manifest.h"
#include "update/manifest_fetch.h"

namespace Gloamvale::Launcher {

int RunManifestFetch() {
    const Update::ManifestFetchResult result = Update::FetchLauncherManifest(Update::DefaultManifestFetchRequest());
    std::cout << Update::DescribeManifestFetch() << '\n';
    std::cout << "source=" << result.url << '\n';
    std::cout << "cache=" << result.cachePath << '\n';
    std::cout << Update::FormatManifestFetchSummary(result) << '\n';
    // The cache refusal gets a line only when it has text.
    if (!result.cacheRefusal.empty()) {
        std::cout << result.cacheRefusal << '\n';
    }
    return result.ok ? 0 : 1;
}

int RunManifestParse() {
    const Update::ManifestFetchResult fetched = Update::FetchLauncherManifest(Update::DefaultManifestFetchRequest());
    std::cout << Update::FormatManifestFetchSummary(fetched) << '\n';
    // A failed fetch ends the command before any parse is tried.
    if (!fetched.ok) {
        return 1;
    }
    const Update::ManifestParseResult parsed =
        Update::ParseManifest(fetched.text, Update::StandardManifestParseOptions());
    std::cout << Update::FormatManifestParseSummary(parsed) << '\n';
    for (const Update::ManifestIssue& issue : parsed.issues) {
        std::cout << Update::FormatManifestIssue(issue) << '\n';
    }
    return parsed.ok ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
