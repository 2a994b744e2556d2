#include "handoff/launcher_update_check.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "core/build_identity.h"
#include "core/install_folder_names.h"
#include "core/logging.h"
#include "core/os/executable_path.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_walk.h"
#include "core/os/root_folder.h"
#include "core/program_names.h"
#include "core/status_result.h"
#include "handoff/held_install.h"
#include "handoff/refused_launcher.h"
#include "handoff/self_update_handoff.h"
#include "handoff/self_update_mounts.h"
#include "handoff/self_update_recovery.h"
#include "trust/trust_key.h"
#include "trust/verified_manifest.h"
#include "update/http_client.h"
#include "update/manifest_fetch.h"
#include "update/package_download.h"
#include "update/product_paths.h"
#include "update/trusted_build.h"
#include "update/update_decision.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;

// The check runs before the window opens: whatever a content host does, it
// never holds the player up for longer than this.
constexpr std::chrono::milliseconds kUpdateCheckTimeLimit{15000};

// What is left of the check's time, at least 1 ms (0 would mean no bound).
std::uint32_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, kUpdateCheckTimeLimit.count()));
}

// The exact bytes of a file, or nothing when it cannot be read.
std::optional<std::string> ReadExactBytes(const fs::path& path) {
    std::string text;
    if (!Update::ReadManifestCache(path, text)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::int32_t BuildNumberFromText(std::string_view text) {
    std::int64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') {
            return -1;
        }
        value = value * 10 + (ch - '0');
        if (value > INT32_MAX) {
            return -1;
        }
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t LauncherBuildNumber() { return BuildNumberFromText(Core::kBuildIdentity.build); }

std::optional<Update::ManifestPackage> FindManifestPackage(const Update::ManifestDocument& document,
                                                           std::string_view packageId) {
    for (const Update::ManifestPackage& package : document.packages) {
        if (package.packageId == packageId) {
            return package;
        }
    }
    return std::nullopt;
}

std::string LauncherPackageUrl(std::string_view manifestUrl, std::string_view relativePath) {
    const std::size_t manifests = manifestUrl.find("/manifests/");
    if (manifestUrl.size() < 11 || manifests == std::string_view::npos) {
        return {};
    }
    return std::string(manifestUrl.substr(0, manifests)) + "/" + std::string(relativePath);
}

namespace {

using CheckOutcome = Core::StepOutcome<LauncherUpdateCheckStatus>;
using CheckFailure = Core::StepFailure<LauncherUpdateCheckStatus>;

// What each step of the check settles for the ones after it.
struct UpdateCheckPlan {
    std::chrono::steady_clock::time_point deadline;
    Trust::VerifiedManifestResult manifest;
    Update::ManifestDocument document;
    Update::UpdateDecision decision;
    Update::ManifestPackage package;
    std::string packageUrl;
    fs::path launcherStaging;
    fs::path staged;
    // The staging root, whose lock file every download below it shares, and
    // the launcher's folder in it, held from when they were judged.
    Core::Os::UniqueFd stagingRootFolder;
    Core::Os::UniqueFd launcherStagingFolder;
    fs::path activeLauncher;  // the running launcher
    HeldInstall install;      // its folder
    // The install state as the caller read it.
    const Update::LocalInstallStateResult* installState = nullptr;
    HandOffTurn takeHandOffTurn;  // the caller's hold, when it has one
};

// The running launcher's folder is judged and held before anything else:
// another account's install, or one that another account could rearrange, is
// left as it is (nothing is fetched, downloaded or handed off for it), and
// the running launcher goes on.
CheckOutcome HoldRunningInstall(UpdateCheckPlan& plan, Core::Os::OpenedInstall folder) {
    const fs::path named = plan.activeLauncher.parent_path();
    if (!folder.root) {
        const std::string refusal = Core::Os::OpenInstallFailureMessage("Launcher update", named, folder);
        Core::LogWarning(Core::LogCategory::Launcher, refusal);
        return CheckFailure{LauncherUpdateCheckStatus::Failed, refusal};
    }
    plan.install.root = std::move(folder.root);
    plan.install.named = named.lexically_normal();
    return std::nullopt;
}

// Nothing below reads a manifest text whose signature did not verify over
// exactly those bytes. The manifest and its signature share the check's
// time: a stalled host leaves the cache to answer, never the window waiting.
CheckOutcome FetchManifest(UpdateCheckPlan& plan, LauncherUpdateCheckResult& result) {
    Update::ManifestFetchRequest manifestRequest = Update::DefaultManifestFetchRequest();
    manifestRequest.deadline = plan.deadline;
    plan.manifest = Trust::FetchVerifiedManifest(manifestRequest);
    if (!plan.manifest.manifestFetch.ok) {
        return CheckFailure{LauncherUpdateCheckStatus::NoUpdate, std::string(Update::kUpdateServerUnreachableMessage)};
    }
    result.manifestFetched = true;
    if (!plan.manifest.verified) {
        return CheckFailure{LauncherUpdateCheckStatus::Failed, plan.manifest.message};
    }
    const Update::ManifestParseResult parsed =
        Update::ParseManifest(plan.manifest.manifestText, Update::StandardManifestParseOptions());
    if (!parsed.ok) {
        return CheckFailure{LauncherUpdateCheckStatus::NoUpdate, "The update manifest was invalid."};
    }
    plan.document = parsed.document;
    return std::nullopt;
}

// Only a listed launcher build above the running one is wanted. An install
// state that lags behind the running executable never replaces it with the
// build it already is, and a target that already failed here and was rolled
// back is not handed off again: the player gets the window of the launcher
// that works.
CheckOutcome ChooseTarget(UpdateCheckPlan& plan, LauncherUpdateCheckResult& result) {
    const Update::UpdateDecision& decision = plan.decision =
        DecideUpdate(plan.document, Update::ResolveTrustedBuildSnapshot(*plan.installState, "dev"));
    result.decision = std::string(Update::UpdateActionName(decision.action));
    result.installedLauncherBuild = decision.installedLauncherBuild;
    result.targetLauncherBuild = decision.targetLauncherBuild;
    if (decision.action != Update::UpdateAction::LauncherUpdateAvailable) {
        return CheckFailure{LauncherUpdateCheckStatus::NoUpdate, "Launcher is current."};
    }
    if (const std::int32_t running = LauncherBuildNumber(); running >= 0 && running >= decision.targetLauncherBuild) {
        return CheckFailure{LauncherUpdateCheckStatus::NoUpdate, "Launcher is already at the target build."};
    }

    result.updateDetected = true;
    const std::optional<Update::ManifestPackage> package = FindManifestPackage(plan.document, decision.packageId);
    if (!package) {
        return CheckFailure{LauncherUpdateCheckStatus::Failed,
                            "Launcher update selected but its package was not found in the manifest."};
    }
    plan.package = *package;
    plan.launcherStaging = Update::GetLocalProductPaths().stagingDir / "launcher";
    const fs::path resultFile = plan.launcherStaging / "launcher_self_update_result.json";
    if (LastAttemptAtTargetFailedItsProof(resultFile, decision.targetLauncherBuild, package->sha256)) {
        const std::string message = "Launcher build " + std::to_string(decision.targetLauncherBuild) +
                                    " failed its last update and was rolled back; it is not tried again.";
        Core::LogWarning(Core::LogCategory::Launcher, message);
        return CheckFailure{LauncherUpdateCheckStatus::NoUpdate, message};
    }
    plan.packageUrl = LauncherPackageUrl(plan.manifest.manifestFetch.url, package->relativePath);
    if (plan.packageUrl.empty()) {
        return CheckFailure{LauncherUpdateCheckStatus::Failed, "Could not derive the package base URL."};
    }
    return std::nullopt;
}

// A launcher file refused for its own bytes at an earlier start is refused
// again while the manifest offers the same entry: it is not fetched again.
CheckOutcome SkipRefusedLauncher(const UpdateCheckPlan& plan) {
    const std::optional<RefusedLauncher> refused = RefusedLauncherFor(plan.launcherStaging, plan.package);
    if (!refused) {
        return std::nullopt;
    }
    const std::string message = DescribeRefusedLauncher(*refused);
    Core::LogWarning(Core::LogCategory::Launcher, message);
    return CheckFailure{LauncherUpdateCheckStatus::Failed, message};
}

// Whether `path` is `folder` or lies below it, as both are named.
bool AtOrBelow(const fs::path& path, const fs::path& folder) {
    const fs::path below = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !below.empty() && *below.begin() != "..";
}

// Opens `relative` below the held folder `fd` one name at a time by `step`;
// an empty path (two paths that could not be related) names none.
Core::Os::UniqueFd WalkBelow(int fd, const fs::path& relative, const Core::Os::FolderStep& step) {
    std::error_code error;
    return relative.empty() ? Core::Os::UniqueFd() : Core::Os::OpenFolderBelow(fd, relative, step, error);
}

// The staging folders of the download. Below the held install root (a
// default install, where the per-user folder is the root) they are walked
// from it by the rule of the folders below an install root, so a root
// removed meanwhile is never made again; elsewhere from "/" by the owner
// rule, the product folder made only when no install lies at or below it.
bool OpenLauncherStaging(UpdateCheckPlan& plan, const Update::LocalProductPaths& product) {
    Core::Os::FolderStep step = Core::Os::kBelowInstallRootStep;
    step.create = true;
    step.createMode = 0755;
    if (AtOrBelow(product.stagingDir, plan.install.named)) {
        plan.stagingRootFolder = WalkBelow(
            plan.install.root.get(),
            product.stagingDir.lexically_normal().lexically_relative(plan.install.named.lexically_normal()), step);
    } else {
        std::error_code error;
        const Core::Os::UniqueFd productFolder =
            Core::Os::OpenFolderChain(product.productRoot, {},
                                      {.createMode = 0755,
                                       .callersOwn = true,
                                       .createMissing = !AtOrBelow(plan.install.named, product.productRoot)},
                                      error);
        step = {.check = Core::Os::FolderCheck::WrittenForCaller, .create = true, .createMode = 0755};
        plan.stagingRootFolder =
            productFolder
                ? WalkBelow(productFolder.get(), product.stagingDir.lexically_relative(product.productRoot), step)
                : Core::Os::UniqueFd();
    }
    plan.launcherStagingFolder =
        plan.stagingRootFolder ? WalkBelow(plan.stagingRootFolder.get(), "launcher", step) : Core::Os::UniqueFd();
    return static_cast<bool>(plan.launcherStagingFolder);
}

// Never more bytes than the launcher entry was signed for, and never past
// the check's deadline: a slow download fails here and the next check
// continues its partial file.
CheckOutcome DownloadLauncher(UpdateCheckPlan& plan, LauncherUpdateCheckResult& result) {
    const Update::LocalProductPaths product = Update::GetLocalProductPaths();
    plan.staged = plan.launcherStaging / "GloamvaleLauncher.staged.exe";
    if (!OpenLauncherStaging(plan, product)) {
        return CheckFailure{LauncherUpdateCheckStatus::Failed,
                            "Could not download the launcher update. Could not create download staging directory."};
    }

    Update::HttpDownloadOptions transfer = Update::PackageTransferOptions(plan.package.sizeBytes, plan.package.sha256);
    transfer.timeoutMs = MillisecondsLeft(plan.deadline);
    transfer.folderLockWaitMs = transfer.timeoutMs;
    const Update::HttpDownloadResult download = DownloadFileResumableAt(
        plan.packageUrl,
        {plan.launcherStagingFolder.get(), plan.staged, plan.stagingRootFolder.get(), product.stagingDir}, transfer,
        {});
    if (!download.success) {
        return CheckFailure{LauncherUpdateCheckStatus::Failed,
                            "Could not download the launcher update. " + download.message};
    }
    result.downloaded = true;
    return std::nullopt;
}

// The updater checks the manifest file against the verified signature: hand
// off only while that file holds exactly the text verified here.
CheckOutcome CheckCachedManifest(const UpdateCheckPlan& plan) {
    const fs::path manifestFile = plan.manifest.manifestFetch.cachePath;
    if (manifestFile.empty() || ReadExactBytes(manifestFile) != plan.manifest.manifestText) {
        return CheckFailure{LauncherUpdateCheckStatus::Failed,
                            "The cached manifest does not hold the verified manifest text."};
    }
    return std::nullopt;
}

// Where the update the check hands off writes: the running launcher, the
// rollback copy beside it, the restart proof and the result.
SelfUpdatePlaces PlacesOf(const UpdateCheckPlan& plan) {
    return {plan.activeLauncher,
            plan.activeLauncher.parent_path() / Core::InstallFolderNames::kRollback / "GloamvaleLauncher.rollback.exe",
            plan.launcherStaging / "launcher_restart_proof.json",
            plan.launcherStaging / "launcher_self_update_result.json"};
}

// A launcher update that could not be undone is not fetched: a folder or
// file it would write on another file system (a tmpfs at "Rollback") stops
// the check in one line naming it, and the running launcher goes on.
CheckOutcome JudgeSelfUpdatePlaces(const UpdateCheckPlan& plan) {
    if (const std::optional<std::string> refusal =
            RefuseMountedSelfUpdatePlaces(plan.install, PlacesOf(plan), "Launcher update")) {
        Core::LogWarning(Core::LogCategory::Launcher, *refusal);
        return CheckFailure{LauncherUpdateCheckStatus::Failed, *refusal};
    }
    return std::nullopt;
}

// What the updater is started with: the running launcher, the staged one
// with the signature the manifest lists for it, and where the rollback copy,
// the restart proof and the result go.
SelfUpdateHandoffRequest HandoffRequestFor(const UpdateCheckPlan& plan) {
    const fs::path& activeLauncher = plan.activeLauncher;
    const fs::path executableDir = activeLauncher.parent_path();
    const SelfUpdatePlaces places = PlacesOf(plan);
    SelfUpdateHandoffRequest request;
    request.updaterExecutable = executableDir / Core::ProgramNames::kUpdaterExe;
    request.updaterSignatureHex = ReadHeldSignatureText(plan.install, request.updaterExecutable);
    request.activeLauncher = activeLauncher;
    request.activeLauncherSignatureHex = ReadHeldSignatureText(plan.install, activeLauncher);
    request.stagedLauncher = plan.staged;
    request.stagedSha256 = plan.package.sha256;
    request.stagedLauncherSignatureHex = plan.package.signature;
    request.manifestFile = plan.manifest.manifestFetch.cachePath;
    request.manifestSignatureHex = plan.manifest.signatureText;
    request.rollbackLauncher = places.rollbackLauncher;
    request.restartProof = places.restartProof;
    request.resultFile = places.resultFile;
    request.publicKeyHex = std::string(Trust::EmbeddedPublicTrustKey);
    request.targetLauncherBuild = plan.decision.targetLauncherBuild;
    request.targetPid = CurrentProcessId();
    request.launchFinalGui = true;
    return request;
}

// Whether another run holds the install, with the line naming it.
bool AnotherRunHoldsInstall(const UpdateCheckPlan& plan, std::string& busy) {
    if (plan.takeHandOffTurn) {
        busy = plan.takeHandOffTurn();
        return !busy.empty();
    }
    return SelfUpdateApplyRunning(plan.install, &busy);
}

// Another run holds the install (an apply, a game update, a repair, another
// window): this launcher was started meanwhile and leaves the launcher file
// to it. The update stays offered; the next start tries it again.
LauncherUpdateCheckResult HandOff(const UpdateCheckPlan& plan, LauncherUpdateCheckResult& result) {
    const SelfUpdateHandoffRequest request = HandoffRequestFor(plan);
    if (std::string busy; AnotherRunHoldsInstall(plan, busy)) {
        const std::string message = busy + " The launcher update is not handed off now.";
        Core::LogWarning(Core::LogCategory::Launcher, message);
        return Core::FinishStatus(result, LauncherUpdateCheckStatus::Failed, message);
    }
    const SelfUpdateHandoffResult handoff = HandOffLauncherSelfUpdate(request, {});
    result.message = handoff.message;
    if (!handoff.success) {
        // Which check refused, and for which file, on the terminal and in the log.
        if (!handoff.refusals.empty()) {
            result.message += " " + DescribeSelfUpdateRefusals(handoff.refusals);
            Core::LogWarning(Core::LogCategory::Launcher, result.message);
            RememberIfRefusedForItsBytes(plan.launcherStaging, plan.package, plan.decision.targetLauncherBuild,
                                         handoff.refusals);
        }
        result.status = LauncherUpdateCheckStatus::Failed;
        return result;
    }
    result.handoffStarted = true;
    result.status = LauncherUpdateCheckStatus::HandedOff;
    return result;
}

}  // namespace

LauncherUpdateCheckResult RunLauncherUpdateCheck() {
    const fs::path launcher = Core::Os::CurrentExecutablePath();
    return RunLauncherUpdateCheck(launcher, Core::Os::OpenInstallRoot(launcher.parent_path()),
                                  Update::LoadLocalInstallState(Update::GetLocalProductPaths().stateFile));
}

LauncherUpdateCheckResult RunLauncherUpdateCheck(const fs::path& launcher, Core::Os::OpenedInstall folder,
                                                 const Update::LocalInstallStateResult& installState,
                                                 const HandOffTurn& takeHandOffTurn) {
    UpdateCheckPlan plan;
    plan.deadline = std::chrono::steady_clock::now() + kUpdateCheckTimeLimit;
    plan.activeLauncher = launcher;
    plan.installState = &installState;
    plan.takeHandOffTurn = takeHandOffTurn;
    LauncherUpdateCheckResult result;
    if (const CheckOutcome stopped = HoldRunningInstall(plan, std::move(folder))) {
        return Core::FinishStatus(result, *stopped);
    }
    if (const CheckOutcome stopped = FetchManifest(plan, result)) {
        return Core::FinishStatus(result, *stopped);
    }
    if (const CheckOutcome stopped = ChooseTarget(plan, result)) {
        return Core::FinishStatus(result, *stopped);
    }
    if (const CheckOutcome stopped = SkipRefusedLauncher(plan)) {
        return Core::FinishStatus(result, *stopped);
    }
    if (const CheckOutcome stopped = JudgeSelfUpdatePlaces(plan)) {
        return Core::FinishStatus(result, *stopped);
    }
    if (const CheckOutcome stopped = DownloadLauncher(plan, result)) {
        return Core::FinishStatus(result, *stopped);
    }
    if (const CheckOutcome stopped = CheckCachedManifest(plan)) {
        return Core::FinishStatus(result, *stopped);
    }
    return HandOff(plan, result);
}

}  // namespace Gloamvale::Handoff
