#include "apps/launcher/services/game_update_driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "apps/launcher/services/game_files_extraction.h"
#include "apps/launcher/services/installed_package_check.h"
#include "core/os/atomic_file.h"
#include "trust/hash_gate.h"
#include "trust/package_activation.h"
#include "trust/signature_gate.h"
#include "trust/verified_manifest.h"
#include "update/install_state.h"
#include "update/installed_build.h"
#include "update/manifest.h"
#include "update/manifest_fetch.h"
#include "update/manifest_snapshot.h"
#include "update/package_download.h"
#include "update/product_paths.h"
#include "update/trusted_build.h"
#include "update/update_decision.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 9> kPhaseStatus = {
    "Preparing...",          "Checking for updates...", "Preparing download...", "Downloading game",
    "Verifying download...", "Installing...",           "Ready to play",         "Up to date",
    "Update failed",
};

constexpr std::chrono::nanoseconds kRateSampleInterval = std::chrono::milliseconds(250);

std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The launcher build this program is; the installed launcher build is never
// taken as lower than that.
std::int32_t CompiledLauncherBuild() { return CompiledBuildIdentity(kGameUpdateChannel).installedLauncherBuild; }

bool ExistsOrUnknown(const fs::path& path, bool& exists) {
    std::error_code error;
    exists = fs::exists(path, error);
    return !error;
}

// The manifest without its launcher packages: a launcher update is the
// self-update's business, and must not hide the game's own update.
ManifestDocument GamePackagesOnly(ManifestDocument document) {
    std::erase_if(document.packages,
                  [](const ManifestPackage& package) { return !IsGameArtifactType(package.artifactType); });
    return document;
}

}  // namespace

std::string_view GameUpdatePhaseStatus(GameUpdatePhase phase) {
    const auto index = static_cast<std::size_t>(phase);
    return index < kPhaseStatus.size() ? kPhaseStatus[index] : kPhaseStatus.back();
}

struct GameUpdateDriver::Impl {
    mutable std::mutex mutex;
    GameUpdateSnapshot snapshot;
    std::thread worker;
    std::atomic<bool> started{false};
    std::int64_t lastSampleTime = 0;
    std::uint64_t lastSampleBytes = 0;

    void Run();
    void RunSteps();
    void SetPhase(GameUpdatePhase phase);
    void Fail(std::string error);
    void Finish(GameUpdatePhase phase, std::string clientPath);
    void ReportDownloadProgress(std::uint64_t received, std::uint64_t total);
    void PrepareCurrentGame(const fs::path& activePackage, const fs::path& runRoot);
};

void GameUpdateDriver::Impl::SetPhase(GameUpdatePhase phase) {
    std::lock_guard<std::mutex> lock(mutex);
    snapshot.phase = phase;
    snapshot.status = std::string(GameUpdatePhaseStatus(phase));
}

void GameUpdateDriver::Impl::Fail(std::string error) {
    std::lock_guard<std::mutex> lock(mutex);
    snapshot.phase = GameUpdatePhase::Failed;
    snapshot.status = std::string(GameUpdatePhaseStatus(GameUpdatePhase::Failed));
    snapshot.error = std::move(error);
    snapshot.finished = true;
    snapshot.succeeded = false;
    snapshot.playReady = false;
}

void GameUpdateDriver::Impl::Finish(GameUpdatePhase phase, std::string clientPath) {
    std::lock_guard<std::mutex> lock(mutex);
    snapshot.phase = phase;
    snapshot.status = std::string(GameUpdatePhaseStatus(phase));
    snapshot.clientPath = std::move(clientPath);
    snapshot.finished = true;
    snapshot.succeeded = true;
    snapshot.playReady = true;
}

void GameUpdateDriver::Impl::ReportDownloadProgress(std::uint64_t received, std::uint64_t total) {
    std::lock_guard<std::mutex> lock(mutex);
    snapshot.phase = GameUpdatePhase::Downloading;
    snapshot.bytesReceived = received;
    if (total != 0) {
        snapshot.bytesTotal = total;
    }
    const std::int64_t now = SteadyNowNs();
    const std::int64_t elapsed = now - lastSampleTime;
    if (elapsed >= kRateSampleInterval.count()) {
        const std::uint64_t moved = received >= lastSampleBytes ? received - lastSampleBytes : 0;
        snapshot.bytesPerSecond = static_cast<double>(moved) / (static_cast<double>(elapsed) / 1e9);
        lastSampleTime = now;
        lastSampleBytes = received;
    }
}

void GameUpdateDriver::Impl::Run() {
    try {
        RunSteps();
    } catch (...) {
        // Only memory exhaustion gets here: the run reports it like any
        // other failure instead of ending the process.
        Fail("The game update stopped on an internal error.");
    }
}

void GameUpdateDriver::Impl::PrepareCurrentGame(const fs::path& activePackage, const fs::path& runRoot) {
    std::string clientPath;
    std::string error;
    const LocalInstallStateResult state = LoadLocalInstallState(GetLocalProductPaths().stateFile);
    if (!ExtractRecordedGamePackage(activePackage, state, runRoot, clientPath, error)) {
        Fail("The game is up to date but could not be prepared for launch. " + error);
        return;
    }
    Finish(GameUpdatePhase::UpToDate, std::move(clientPath));
}

void GameUpdateDriver::Impl::RunSteps() {
    SetPhase(GameUpdatePhase::CheckingForUpdates);
    // The manifest is acted on only once its signature holds over exactly the
    // bytes received (or exactly the cached pair): an unsigned manifest could
    // otherwise choose what is downloaded.
    const VerifiedManifestResult manifest = FetchVerifiedManifest(DefaultManifestFetchRequest());
    if (!manifest.manifestFetch.ok) {
        return Fail(std::string(kUpdateServerUnreachableMessage));
    }
    if (!manifest.verified) {
        return Fail("The update manifest failed signature verification.");
    }

    const ManifestParseResult parsed = ParseManifest(manifest.manifestText, StandardManifestParseOptions());
    if (!parsed.ok) {
        return Fail("The update manifest was invalid.");
    }

    InstalledBuildSnapshot installed = ResolveTrustedBuildSnapshot(kGameUpdateChannel);
    installed.installedLauncherBuild = std::max(installed.installedLauncherBuild, CompiledLauncherBuild());

    const fs::path installRoot = ExecutableDirectoryOrEmpty();
    const fs::path runRoot = installRoot.empty() ? fs::path(".") : installRoot;
    const fs::path activePackage = runRoot / kActivePackageRelativePath;
    if (bool exists = false; !ExistsOrUnknown(activePackage, exists) || !exists) {
        installed.installedGameBuild = 0;
    }

    UpdateDecision decision = DecideUpdate(parsed.document, installed);
    if (decision.action == UpdateAction::LauncherUpdateAvailable) {
        decision = DecideUpdate(GamePackagesOnly(parsed.document), installed);
    }

    SetPhase(GameUpdatePhase::PreparingDownload);
    const PackageDownloadPlan plan =
        PlanPackageDownload(parsed.document, decision, manifest.manifestFetch.url, ResolveUpdateStagingRoot());
    if (!plan.ok) {
        if (plan.status == PackageDownloadStatus::NoUpdateSelected) {
            return PrepareCurrentGame(activePackage, runRoot);
        }
        return Fail("Could not prepare the download (" + std::string(PackageDownloadStatusName(plan.status)) + ").");
    }

    {
        std::lock_guard<std::mutex> lock(mutex);
        snapshot.phase = GameUpdatePhase::Downloading;
        snapshot.status = std::string(GameUpdatePhaseStatus(GameUpdatePhase::Downloading));
        snapshot.bytesTotal = plan.expectedSize;
        lastSampleTime = SteadyNowNs();
        lastSampleBytes = 0;
    }
    const PackageDownloadResult download = DownloadPackageToStaging(
        plan, [this](std::uint64_t received, std::uint64_t total) { ReportDownloadProgress(received, total); }, {});
    if (!download.ok) {
        return Fail("The game download failed. " + download.message);
    }

    SetPhase(GameUpdatePhase::Verifying);
    const fs::path staged = download.stagedPath;
    PackageHashVerificationOptions hashOptions;
    hashOptions.quarantineOnMismatch = false;
    hashOptions.writeMetadata = true;
    // One read of the package serves both gates; the signature gate reads
    // again if the file changed in between.
    FileDigests packageDigests;
    const PackageHashVerificationResult hash =
        VerifyStagedPackageHash(staged, plan.sha256, hashOptions, &packageDigests);
    if (!hash.hashVerified) {
        return Fail("The downloaded file failed its integrity check.");
    }
    // The signature gate checks the manifest as a file: it gets exactly the
    // verified bytes, not a cache file that may since hold others.
    const fs::path manifestCopy = staged.string() + ".manifest.json";
    Core::Os::WriteFileAtomic(manifestCopy, manifest.manifestText, manifestCopy.string() + ".tmp");
    PackageSignatureVerificationOptions signatureOptions;
    signatureOptions.quarantineOnFailure = false;
    signatureOptions.writeMetadata = true;
    signatureOptions.packageDigests = &packageDigests;
    const PackageSignatureVerificationResult signature = VerifyPackageSignatures(
        staged, plan.signature, manifestCopy, manifest.signatureText, /*hashVerified=*/true, signatureOptions);
    if (!signature.signatureVerified) {
        return Fail("The downloaded file failed signature verification.");
    }

    SetPhase(GameUpdatePhase::Installing);
    const LocalProductPaths paths = GetLocalProductPaths();
    LocalInstallStateResult loaded =
        LoadOrRepairLocalInstallState(paths.stateFile, MakeDefaultLocalInstallState(installRoot, kGameUpdateChannel));
    if (loaded.status == LocalInstallStateStatus::Missing) {
        loaded = SaveLocalInstallState(paths.stateFile, MakeDefaultLocalInstallState(installRoot, kGameUpdateChannel));
    }
    if (!loaded.ok) {
        return Fail("Could not create the initial install state. " + loaded.message);
    }
    LocalInstallState state = loaded.state;
    if (!installRoot.empty()) {
        state.installRoot = installRoot.string();
    }
    state.installedLauncherBuild = std::max(state.installedLauncherBuild, CompiledLauncherBuild());
    const fs::path stateRoot = installRoot.empty() ? fs::path(state.installRoot) : installRoot;

    const LocalInstallStateResult recorded = RecordManifestSnapshot(manifest.manifestText, paths.snapshotsDir);
    if (!recorded.ok) {
        return Fail("Could not write the manifest snapshot. " + recorded.message);
    }
    state.manifestSnapshotPath = recorded.snapshotPath;
    state.installedManifestVersion = parsed.document.manifestVersion;
    state.installedGameBuild = decision.targetGameBuild;

    const fs::path target = stateRoot / kActivePackageRelativePath;
    std::string clientPath;
    std::string error;
    if (bool exists = false; !ExistsOrUnknown(target, exists) || !exists) {
        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);
        if (const std::error_code copied = Core::Os::CopyFileSynced(staged, target)) {
            return Fail("Could not place the game package. " + copied.message());
        }
        RemoveInstalledFileEntries(state.files, kActivePackageRelativePath);
        state.files.push_back(
            InstalledFile{std::string(kActivePackageRelativePath), download.observedSize, hash.observedSha256});
        const LocalInstallStateResult saved = SaveLocalInstallState(paths.stateFile, state);
        if (!saved.ok) {
            return Fail("Game installed but the install state could not be saved. " + saved.message);
        }
        // The copy is checked against the record it was just given before
        // anything of it is unpacked.
        if (!ExtractRecordedGamePackage(target, saved, stateRoot, clientPath, error)) {
            return Fail("Game installed but could not be prepared for launch. " + error);
        }
        return Finish(GameUpdatePhase::ReadyToPlay, std::move(clientPath));
    }

    PackageActivationRequest request;
    request.stagedPackagePath = staged;
    request.installRoot = stateRoot;
    request.activeRelativePath = kActivePackageRelativePath;
    request.installStatePath = paths.stateFile;
    request.rollbackRoot = paths.rollbackDir;
    request.completeStaging = true;
    request.hashResult = hash;
    request.signatureResult = signature;
    request.nextInstallState = state;
    const PackageActivationResult activation = ActivateVerifiedPackage(request);
    if (!activation.activated) {
        return Fail("Install failed (" + std::string(ActivationStatusName(activation.status)) +
                    "): " + activation.message);
    }
    if (!ExtractVerifiedGamePackage(activation.activePath, stateRoot, clientPath, error)) {
        return Fail("Game updated but could not be prepared for launch. " + error);
    }
    Finish(GameUpdatePhase::ReadyToPlay, std::move(clientPath));
}

GameUpdateDriver::GameUpdateDriver() : impl_(std::make_unique<Impl>()) {}

GameUpdateDriver::~GameUpdateDriver() {
    if (impl_->worker.joinable()) {
        impl_->worker.join();
    }
}

void GameUpdateDriver::Start() {
    bool expected = false;
    if (!impl_->started.compare_exchange_strong(expected, true)) {
        return;
    }
    Impl* impl = impl_.get();
    impl_->worker = std::thread([impl] { impl->Run(); });
}

bool GameUpdateDriver::IsStarted() const { return impl_->started.load(); }

GameUpdateSnapshot GameUpdateDriver::GetSnapshot() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->snapshot;
}

}  // namespace Gloamvale::Launcher
