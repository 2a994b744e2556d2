#include <algorithm>
#include <iostream>

#include "apps/launcher/retrieval_commands.h"
#include "core/build_identity.h"
#include "trust/verified_manifest.h"
#include "update/manifest.h"
#include "update/manifest_fetch.h"
#include "update/number_parsing.h"
#include "update/package_download.h"
#include "update/trusted_build.h"
#include "update/update_decision.h"

namespace Gloamvale::Launcher {
namespace {

// Fetches the manifest and its signature and parses the manifest only once
// the signature holds, printing the fetch and parse summaries (and the
// signature's when it fails); false at the first failure. Nothing is decided
// or downloaded from a manifest that the trust key did not sign.
bool FetchAndParse(Update::ManifestFetchResult& fetched, Update::ManifestParseResult& parsed) {
    const Trust::VerifiedManifestResult verified = Trust::FetchVerifiedManifest(Update::DefaultManifestFetchRequest());
    fetched = verified.manifestFetch;
    std::cout << FormatManifestFetchSummary(fetched) << '\n';
    if (!fetched.ok) {
        return false;
    }
    if (!verified.verified) {
        std::cout << Trust::FormatVerifiedManifestSummary(verified) << '\n';
        return false;
    }
    parsed = Update::ParseManifest(verified.manifestText, Update::StandardManifestParseOptions());
    std::cout << FormatManifestParseSummary(parsed) << '\n';
    for (const Update::ManifestIssue& issue : parsed.issues) {
        std::cout << Update::FormatManifestIssue(issue) << '\n';
    }
    if (!parsed.ok) {
        // The issue lines keep their printed field; this one names its entry.
        std::cout << "detail=" << Update::DescribeManifestFindings(parsed) << '\n';
    }
    return parsed.ok;
}

}  // namespace

int RunUpdateDecision() {
    Update::ManifestFetchResult fetched;
    Update::ManifestParseResult parsed;
    if (!FetchAndParse(fetched, parsed)) {
        return 1;
    }
    const Update::InstalledBuildSnapshot snapshot = Update::ResolveTrustedBuildSnapshot("dev");
    const Update::UpdateDecision decision = DecideUpdate(parsed.document, snapshot);
    std::cout << "installed-state-source=" << snapshot.source << " channel=" << snapshot.channel
              << " platform=" << snapshot.platform << " configuration=" << snapshot.configuration << '\n';
    std::cout << Update::FormatUpdateDecisionSummary(decision) << '\n';
    return decision.valid ? 0 : 1;
}

int RunPackageDownload() {
    Update::ManifestFetchResult fetched;
    Update::ManifestParseResult parsed;
    if (!FetchAndParse(fetched, parsed)) {
        return 1;
    }
    // Decide as if no game were installed yet, with at least this launcher's
    // own build.
    Update::InstalledBuildSnapshot snapshot = Update::ResolveTrustedBuildSnapshot("dev");
    if (std::int32_t compiledBuild = 0; Update::ParseNonNegativeInt32(Core::kBuildIdentity.build, compiledBuild)) {
        snapshot.installedLauncherBuild = std::max(compiledBuild, snapshot.installedLauncherBuild);
    }
    snapshot.installedGameBuild = 0;
    // The game's entry, also in a release that offers a newer launcher too.
    const Update::UpdateDecision decision = Update::DecideGameUpdate(parsed.document, snapshot);
    std::cout << Update::FormatUpdateDecisionSummary(decision) << '\n';

    const Update::PackageDownloadPlan plan =
        PlanPackageDownload(parsed.document, decision, fetched.url, Update::ResolveUpdateStagingRoot());
    if (!plan.ok) {
        Update::PackageDownloadResult planOnly;
        planOnly.status = plan.status;
        planOnly.message = plan.message;
        std::cout << Update::FormatPackageDownloadSummary(planOnly) << '\n';
        return plan.status == Update::PackageDownloadStatus::NoUpdateSelected ? 0 : 1;
    }
    const Update::PackageDownloadResult result = DownloadPackageToStaging(plan,
                                                                  [](std::uint64_t done, std::uint64_t total) {
                                                                      std::cout << "package progress: " << done << " / "
                                                                                << total << " bytes" << '\r';
                                                                  },
                                                                  {});
    std::cout << '\n';
    std::cout << Update::FormatPackageDownloadSummary(result) << '\n';
    if (result.servedLarger) {
        std::cout << Update::DescribeOversizedDownload(plan) << '\n';
    }
    std::cout << "staged-path=" << result.stagedPath << '\n';
    return result.ok ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
