#include <algorithm>
#include <iostream>

#include "apps/launcher/retrieval_commands.h"
#include "core/build_identity.h"
#include "update/manifest.h"
#include "update/manifest_fetch.h"
#include "update/number_parsing.h"
#include "update/package_download.h"
#include "update/trusted_build.h"
#include "update/update_decision.h"

namespace Gloamvale::Launcher {
namespace {

// Fetches and parses the manifest, printing both summaries; false at the
// first failure.
bool FetchAndParse(ManifestFetchResult& fetched, ManifestParseResult& parsed) {
    fetched = FetchLauncherManifest(DefaultManifestFetchRequest());
    std::cout << FormatManifestFetchSummary(fetched) << '\n';
    if (!fetched.ok) {
        return false;
    }
    parsed = ParseManifest(fetched.text, StandardManifestParseOptions());
    std::cout << FormatManifestParseSummary(parsed) << '\n';
    return parsed.ok;
}

}  // namespace

int RunUpdateDecision() {
    ManifestFetchResult fetched;
    ManifestParseResult parsed;
    if (!FetchAndParse(fetched, parsed)) {
        return 1;
    }
    const InstalledBuildSnapshot snapshot = ResolveTrustedBuildSnapshot("dev");
    const UpdateDecision decision = DecideUpdate(parsed.document, snapshot);
    std::cout << "installed-state-source=" << snapshot.source << " channel=" << snapshot.channel
              << " platform=" << snapshot.platform << " configuration=" << snapshot.configuration << '\n';
    std::cout << FormatUpdateDecisionSummary(decision) << '\n';
    return decision.valid ? 0 : 1;
}

int RunPackageDownload() {
    ManifestFetchResult fetched;
    ManifestParseResult parsed;
    if (!FetchAndParse(fetched, parsed)) {
        return 1;
    }
    // Decide as if no game were installed yet, with at least this launcher's
    // own build.
    InstalledBuildSnapshot snapshot = ResolveTrustedBuildSnapshot("dev");
    if (std::int32_t compiledBuild = 0; ParseNonNegativeInt32(Core::kBuildIdentity.build, compiledBuild)) {
        snapshot.installedLauncherBuild = std::max(compiledBuild, snapshot.installedLauncherBuild);
    }
    snapshot.installedGameBuild = 0;
    const UpdateDecision decision = DecideUpdate(parsed.document, snapshot);
    std::cout << FormatUpdateDecisionSummary(decision) << '\n';

    const PackageDownloadPlan plan =
        PlanPackageDownload(parsed.document, decision, fetched.url, ResolveUpdateStagingRoot());
    if (!plan.ok) {
        PackageDownloadResult planOnly;
        planOnly.status = plan.status;
        planOnly.message = plan.message;
        std::cout << FormatPackageDownloadSummary(planOnly) << '\n';
        return plan.status == PackageDownloadStatus::NoUpdateSelected ? 0 : 1;
    }
    const PackageDownloadResult result = DownloadPackageToStaging(plan,
                                                                  [](std::uint64_t done, std::uint64_t total) {
                                                                      std::cout << "package progress: " << done << " / "
                                                                                << total << " bytes" << '\r';
                                                                  },
                                                                  {});
    std::cout << '\n';
    std::cout << FormatPackageDownloadSummary(result) << '\n';
    std::cout << "staged-path=" << result.stagedPath << '\n';
    return result.ok ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
