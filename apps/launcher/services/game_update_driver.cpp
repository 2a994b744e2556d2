#include "apps/launcher/services/game_update_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "apps/launcher/services/game_files_extraction.h"
#include "apps/launcher/services/game_update_paths.h"
#include "apps/launcher/services/game_update_steps.h"
#include "apps/launcher/services/installed_package_check.h"
#include "core/environment.h"
#include "core/file_text.h"
#include "core/install_folder_names.h"
#include "core/launcher_window_state.h"
#include "core/logging.h"
#include "core/os/atomic_file.h"
#include "core/os/held_entries.h"
#include "core/os/lock_file.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/path_output.h"
#include "core/program_names.h"
#include "core/step_result.h"
#include "trust/file_digests.h"
#include "trust/hash_gate.h"
#include "trust/hex_text.h"
#include "trust/package_activation.h"
#include "trust/signature_gate.h"
#include "trust/staging_files.h"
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
std::int32_t CompiledLauncherBuild() {
    return Update::CompiledBuildIdentity(kGameUpdateChannel).installedLauncherBuild;
}

// Two runs on one install (two launchers, or a launcher and the command)
// would fill one "Game.pending" together; the second waits this long for the
// first to end, then gives up.
std::chrono::milliseconds InstallLockWait() {
#if defined(GLOAMVALE_TEST_BUILD)
    // Test builds only: tests that hold the lock need not wait a minute.
    if (const std::string value = Core::ReadEnvironmentVariable("GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS"); !value.empty()) {
        return std::chrono::milliseconds(std::strtoll(value.c_str(), nullptr, 10));
    }
#endif
    return std::chrono::milliseconds(60000);
}

// A signature that could not be fetched is a host or network failure, not a
// forgery: only one that came and does not verify reads as one.
std::string ManifestRefusal(Trust::VerifiedManifestStatus status, const std::string& fetchFailure) {
    if (status == Trust::VerifiedManifestStatus::SignatureUnavailable) {
        return "Could not fetch the update manifest's signature (" + fetchFailure + ").";
    }
    return "The update manifest failed signature verification.";
}

constexpr std::string_view kInstallLockFailed = "Could not lock the install folder for the game update.";

// How often a run that waits for the install looks again, whether it may
// take it, whom it waits for and whether anyone still watches it.
constexpr std::chrono::milliseconds kTurnPoll{200};

// The run that holds the folder open as `rootFd` (`busy`), when it is another
// launcher window of the install (a holder of its window lock other than this
// process): what its lock files tell of it.
std::optional<Core::LauncherWindowHolder> OtherWindow(int rootFd, const Core::Os::LockFile& busy) {
    const Core::Os::LockHolders windows = Core::Os::FindLockHolders(rootFd, Core::InstallFolderNames::kWindowLock);
    if (busy.holderPid <= 0 || busy.holderPid == ::getpid() ||
        std::find(windows.processes.begin(), windows.processes.end(), busy.holderPid) == windows.processes.end()) {
        return std::nullopt;
    }
    return Core::DescribeLauncherWindow(rootFd, busy.holderPid, busy.holderProgram);
}

bool IsClosedWindow(const std::optional<Core::LauncherWindowHolder>& window) {
    return window && window->state == Core::LauncherWindowState::ClosedFinishing;
}

// What a run that could not take the lock of the folder open as `rootFd`
// shows: a closed window that still finishes its download is named as that.
std::string LockRefusal(int rootFd, const Core::Os::LockFile& lock) {
    if (!lock.busy) {
        return std::string(kInstallLockFailed) + " " + lock.refusal;
    }
    if (const std::optional<Core::LauncherWindowHolder> window = OtherWindow(rootFd, lock); IsClosedWindow(window)) {
        return "A closed Gloamvale window of this install is still finishing its game download (" +
               Core::LauncherWindowNames(*window) + "). Try again when it has finished.";
    }
    return lock.refusal + " Try again when it has finished.";
}

// What the run shows while it waits for the run that holds the install
// (`busy`): another launcher window of the install, open or closed with its
// download running on, or that run by its program and process.
std::string InstallWaitStatus(int rootFd, const Core::Os::LockFile& busy) {
    if (const std::optional<Core::LauncherWindowHolder> window = OtherWindow(rootFd, busy)) {
        return IsClosedWindow(window)
                   ? std::string(kWaitingForClosedWindowStatus) + Core::BytesLeftText(*window) + "..."
                   : std::string(kWaitingForOtherWindowStatus);
    }
    if (busy.holderProgram.empty()) {
        return "Waiting for another run to finish with this install...";
    }
    return "Waiting for " + busy.holderProgram +
           (busy.holderPid > 0 ? " (process " + std::to_string(busy.holderPid) + ")" : std::string()) +
           " to finish with this install...";
}

// The package and install folders of the run as the unpacking takes them.
GameExtractionPlace ExtractionPlaceOf(const GameUpdatePaths& paths) {
    return {paths.packagesFolder.get(), std::string(kActivePackageName), paths.root.get(), paths.installRoot};
}

// The verified staged package placed as the active package of a first
// install, in the run's held package folder: a synced copy under the
// pending name, hashed as it is written and checked against the verified
// digest, mounted, then renamed into place, so the active name only ever
// holds a complete package that mounts. Empty on success, else why not.
std::string PlaceFirstInstall(const Trust::StagedEntry& staged, const GameUpdatePaths& paths,
                              const std::string& verifiedSha256) {
    const int folder = paths.packagesFolder.get();
    const std::string pending =
        Trust::ActivationArtifactsFor(fs::path(kActivePackageRelativePath), paths.product.stateFile)
            .pending.filename()
            .string();
    std::error_code error;
    if (Core::ReachStep(GameUpdateStep::CopyFirstInstallPending)) {
        Core::Os::RemoveFileAt(folder, pending, error);
        return "The package could not be copied.";
    }
    // The staged package is opened once in its held folder; its mode and
    // bytes come from that descriptor.
    struct stat source {};
    const Core::Os::UniqueFd stagedFile =
        Core::Os::OpenRegularFileFollowingAt(staged.folderFd, staged.name.c_str(), O_RDONLY, error, &source);
    if (!stagedFile) {
        return error.message();
    }
    // A failure below removes the pending file as `file` goes.
    Core::Os::PendingFile file = Core::Os::CreatePendingFileAt(
        folder, kActivePackageName, pending,
        {.mode = static_cast<mode_t>(source.st_mode & 07777), .refuseOddTarget = true}, error);
    if (error) {
        return error.message();
    }
    std::array<std::uint8_t, 32> copied{};
    std::array<std::uint8_t, 32> verified{};
    std::uint64_t size = 0;
    if (!Trust::CopyFileTakingSha256(stagedFile.get(), file.Fd(), copied, size)) {
        return "The package could not be copied.";
    }
    if (!Trust::ParseHexDigest(verifiedSha256, verified) || copied != verified) {
        return "The copied package does not match the verified download.";
    }
    const Core::Os::UniqueFd written = Core::Os::OpenRegularFileAt(folder, pending.c_str(), O_RDONLY, error);
    if (!written || !Trust::VerifyVdpRuntimeMount(written.get(), pending)) {
        return "The verified package did not pass the VDP runtime mount check.";
    }
    if (Core::ReachStep(GameUpdateStep::MoveFirstInstallIntoPlace)) {
        return "The package could not be moved into place.";
    }
    if (const std::error_code moved = file.Commit()) {
        return moved.message();
    }
    return {};
}

// Once the package is installed its staged copy is only a second copy.
void RemoveStaged(const Trust::StagedEntry& staged) {
    if (!Core::ReachStep(GameUpdateStep::RemoveStagedPackage)) {
        Trust::RemoveInstalledStagedPackage(staged);
    }
}

// Unpacks the installed package while its staged copy is removed on a helper
// thread: removing a large file waits for those of its pages the system is
// still writing out, and the unpacking does not need the copy gone. Returns
// once both are done.
bool ExtractWhileRemovingStaged(const Trust::StagedEntry& staged, const GameExtractionPlace& place,
                                std::string& clientPath, std::string& error) {
    std::jthread remover;
    try {
        remover = std::jthread([&staged] { RemoveStaged(staged); });
    } catch (const std::system_error&) {
        RemoveStaged(staged);  // no second thread to be had
    }
    return ExtractVerifiedGamePackageAt(place, clientPath, error);
}

// Why a run ended before its last step: the failure to show, and whether
// it took the installed game with it. Empty when the step that ended the run
// has finished it itself (the installed game was already current).
struct RunEnd {
    std::string error;
    bool unplayable = false;
    // What the log and the terminal add to `error` for whoever published the
    // release (the manifest field at fault, a package larger than stated);
    // the window shows `error` alone.
    std::string detail;
};

template <typename Value>
using RunStep = Core::StepResult<Value, RunEnd>;

// PLAY stays for the installed game, when it is playable.
Core::FailedStep<RunEnd> StopRun(std::string error, std::string detail = {}) {
    return {RunEnd{std::move(error), false, std::move(detail)}};
}

// The installed game itself could not be made ready: PLAY is off.
Core::FailedStep<RunEnd> StopRunUnplayable(std::string error) { return {RunEnd{std::move(error), true}}; }

// The verified manifest: the bytes and signature as checked, and what they say.
struct CheckedManifest {
    Trust::VerifiedManifestResult verified;
    Update::ManifestDocument document;
};

struct DownloadChoice {
    Update::UpdateDecision decision;
    Update::PackageDownloadPlan plan;
};

// The downloaded package, named in its held staging folder.
struct StagedDownload {
    Update::PackageDownloadResult result;
    Trust::StagedEntry staged;
};

// The staged package once both gates have passed it.
struct VerifiedPackage {
    Trust::StagedEntry staged;
    std::uint64_t observedSize = 0;
    Trust::PackageHashVerificationResult hash;
    Trust::PackageSignatureVerificationResult signature;
};

// The install state to record the new package in, as loaded and as it is to
// become.
struct NextInstall {
    Update::LocalInstallStateResult loaded;
    Update::LocalInstallState state;
};

}  // namespace

std::string_view GameUpdatePhaseStatus(GameUpdatePhase phase) {
    const auto index = static_cast<std::size_t>(phase);
    return index < kPhaseStatus.size() ? kPhaseStatus[index] : kPhaseStatus.back();
}

std::optional<std::uint64_t> BytesLeft(const GameUpdateSnapshot& snapshot) {
    if (snapshot.finished || snapshot.phase != GameUpdatePhase::Downloading || snapshot.bytesTotal == 0) {
        return std::nullopt;
    }
    return snapshot.bytesTotal - std::min(snapshot.bytesReceived, snapshot.bytesTotal);
}

struct GameUpdateDriver::Impl {
    mutable std::mutex mutex;
    GameUpdateSnapshot snapshot;
    std::thread worker;
    std::atomic<bool> started{false};
    // Nobody watches the run any more (its window closed): a wait for the
    // install gives up.
    std::atomic<bool> unwatched{false};
    RunProgressReport report;  // empty: nobody is told
    std::int64_t lastSampleTime = 0;
    std::uint64_t lastSampleBytes = 0;

    // Where the run works, once its install root is held; what it knows for
    // judging the installed game when it fails.
    std::optional<GameUpdatePaths> paths;
    InstallLockTaker takeInstallLock;   // empty: the run's own lock
    InstallRootOpener openInstallRoot;  // empty: the run judges the root
    bool holdsInstallLock = false;
    std::optional<Update::ManifestDocument> verifiedManifest;
    // Why the network's manifest was refused while the cached pair served.
    std::string refusedNetworkManifest;
    // The install state as the run last read or wrote it, whichever install
    // it describes; read again only after a step of the run that may have
    // rewritten it (a recovery, an activation).
    std::optional<Update::LocalInstallStateResult> installState;

    void Run();
    void RunSteps();
    void SetPhase(GameUpdatePhase phase);
    // The run failed; PLAY stays available when the installed game does.
    void Fail(std::string error);
    // The run failed over the installed game itself: PLAY is off.
    void FailUnplayable(std::string error);
    // Phase Failed; PLAY is available exactly when `clientPath` is set.
    void EndFailed(std::string error, std::string clientPath);
    void Finish(GameUpdatePhase phase, std::string clientPath);
    bool InstalledGamePlayable(std::string& clientPath);
    void ReportDownloadProgress(std::uint64_t received, std::uint64_t total);
    void SetStatus(std::string_view status);
    // Tells `report` how the run stands now; on the worker.
    void Report();
    // The lock `take` takes (waiting up to what it is given) in the folder
    // open as `rootFd`, waited for up to the install lock wait a poll at a
    // time; `showWait` shows whom the run waits for, as that changes. Given up
    // at once when nobody watches the run any more.
    Core::Os::LockFile TakeInTurn(const std::function<Core::Os::LockFile(std::chrono::milliseconds)>& take,
                                  int rootFd, bool showWait);
    // Unpacks the current game, checked against its record. False when the
    // package did not match and this was not the last try; the run has
    // finished otherwise.
    bool PrepareCurrentGame(bool lastTry);
    // Unpacks the installed package below the held root, checked against
    // `state`; the client's path as PLAY starts it.
    bool UnpackRecordedGame(const Update::LocalInstallStateResult& state, std::string& clientPath, std::string& error,
                            bool* mismatch = nullptr);
    // The install state as the run holds it, read when it holds none.
    const Update::LocalInstallStateResult& InstallState();
    // The install state file's name in the held per-user folder.
    std::string StateName() const { return paths->product.stateFile.filename().string(); }
    // Holds what the run saved; after a failed save the file is read again.
    void KeepWrittenState(const Update::LocalInstallStateResult& saved);
    // The install state of this install; another install's counts as none.
    Update::LocalInstallStateResult OwnInstallState();
    void LeaveInstallAlone(const fs::path& installRoot, const std::string& refusal);
    // The steps of RunSteps, in their order.
    RunStep<Core::Os::LockFile> LockInstall();
    RunStep<Core::Os::LockFile> LockSharedFolders();
    RunStep<CheckedManifest> FetchCheckedManifest();
    void SettleInterruptedInstall();
    RunStep<DownloadChoice> ChooseDownload(const CheckedManifest& manifest);
    RunStep<StagedDownload> DownloadPackage(const Update::PackageDownloadPlan& plan);
    RunStep<VerifiedPackage> VerifyDownload(const StagedDownload& download, const Update::PackageDownloadPlan& plan,
                                            const CheckedManifest& manifest);
    RunStep<NextInstall> PrepareInstallState(const CheckedManifest& manifest, const Update::UpdateDecision& decision);
    RunStep<std::string> InstallFirstPackage(const VerifiedPackage& package, NextInstall next);
    RunStep<std::string> ActivateUpdate(const VerifiedPackage& package, const NextInstall& next);
    // Unpacks the package just installed while its staged copy goes.
    RunStep<std::string> UnpackInstalled(const VerifiedPackage& package, std::string_view failure);
    // Shows how a step ended the run.
    void End(const RunEnd& end);
};

void GameUpdateDriver::Impl::Report() {
    if (!report) {
        return;
    }
    GameUpdateSnapshot now;
    {
        std::lock_guard<std::mutex> lock(mutex);
        now = snapshot;
    }
    report(now);
}

void GameUpdateDriver::Impl::SetPhase(GameUpdatePhase phase) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        snapshot.phase = phase;
        snapshot.status = std::string(GameUpdatePhaseStatus(phase));
    }
    Report();
}

void GameUpdateDriver::Impl::SetStatus(std::string_view status) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        snapshot.status = std::string(status);
    }
    Report();
}

void GameUpdateDriver::Impl::EndFailed(std::string error, std::string clientPath) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        snapshot.phase = GameUpdatePhase::Failed;
        snapshot.status = std::string(GameUpdatePhaseStatus(GameUpdatePhase::Failed));
        snapshot.error = std::move(error);
        snapshot.finished = true;
        snapshot.succeeded = false;
        snapshot.playReady = !clientPath.empty();
        snapshot.clientPath = std::move(clientPath);
    }
    Report();
}

void GameUpdateDriver::Impl::FailUnplayable(std::string error) { EndFailed(std::move(error), {}); }

// An update that could not run takes nothing from the game already
// installed: the failure is shown, and PLAY stays for the installed build.
void GameUpdateDriver::Impl::Fail(std::string error) {
    std::string clientPath;
    if (!InstalledGamePlayable(clientPath)) {
        clientPath.clear();
    }
    EndFailed(std::move(error), std::move(clientPath));
}

// Playable: the install state records the active package, a verified
// manifest (this run's, or the one it was installed under) lists exactly
// those bytes, and the package on disk still is them. With the install lock
// the package is unpacked afresh; without it (another run holds the install)
// nothing is touched and the client unpacked before must be there.
bool GameUpdateDriver::Impl::InstalledGamePlayable(std::string& clientPath) {
    if (!paths) {
        return false;
    }
    const Update::LocalInstallStateResult state = OwnInstallState();
    if (!state.ok) {
        return false;
    }
    bool listed = verifiedManifest && ManifestListsInstalledPackage(*verifiedManifest, state.state);
    if (!listed && !state.state.manifestSnapshotPath.empty()) {
        const Update::ManifestParseOptions options = Update::StandardManifestParseOptions();
        std::string text;
        if (Core::ReadRegularFile(state.state.manifestSnapshotPath, options.maxInputBytes, text) ==
            Core::FileReadOutcome::Read) {
            const Update::ManifestParseResult recorded = ParseManifest(text, options);
            listed = recorded.ok && ManifestListsInstalledPackage(recorded.document, state.state);
        }
    }
    if (!listed) {
        return false;
    }
    std::error_code ignored;
    if (!paths->packagesFolder) {
        // A run that ended before it opened the folders it writes still
        // looks at the installed package below its held root.
        paths->packagesFolder =
            Core::Os::OpenFolderBelow(paths->root.get(), fs::path(kActivePackageRelativePath).parent_path(),
                                      {.check = Core::Os::FolderCheck::None}, ignored);
    }
    if (holdsInstallLock) {
        std::string error;
        return UnpackRecordedGame(state, clientPath, error);
    }
    const Core::Os::UniqueFd game =
        Core::Os::OpenFolderBelow(paths->root.get(), kGameFolderName, {.check = Core::Os::FolderCheck::None}, ignored);
    if (!VerifyRecordedGamePackage(paths->packagesFolder.get(), std::string(kActivePackageName), state) || !game ||
        !Core::Os::IsRegularFileAt(game.get(), std::string(Core::ProgramNames::kClientExe), true)) {
        return false;
    }
    clientPath = paths->client.string();
    return true;
}

bool GameUpdateDriver::Impl::UnpackRecordedGame(const Update::LocalInstallStateResult& state, std::string& clientPath,
                                                std::string& error, bool* mismatch) {
    std::string unpacked;
    if (!ExtractRecordedGamePackage(ExtractionPlaceOf(*paths), state, unpacked, error, mismatch)) {
        return false;
    }
    clientPath = paths->client.string();
    return true;
}

const Update::LocalInstallStateResult& GameUpdateDriver::Impl::InstallState() {
    if (!installState) {
        // In the per-user folder the run holds; by its name only when that
        // could not be opened (the run then stops before writing anything).
        installState = paths->productFolder ? Update::LoadLocalInstallStateAt(paths->productFolder.get(), StateName())
                                            : Update::LoadLocalInstallState(paths->product.stateFile);
    }
    return *installState;
}

void GameUpdateDriver::Impl::KeepWrittenState(const Update::LocalInstallStateResult& saved) {
    if (saved.ok) {
        installState = saved;
    } else {
        installState.reset();
    }
}

Update::LocalInstallStateResult GameUpdateDriver::Impl::OwnInstallState() {
    const Update::LocalInstallStateResult& state = InstallState();
    return StateOfThisInstall(state, *paths) ? state : Update::LocalInstallStateResult{};
}

void GameUpdateDriver::Impl::Finish(GameUpdatePhase phase, std::string clientPath) {
    if (!refusedNetworkManifest.empty()) {
        // The game is ready from the last verified manifest, but the update
        // itself could not be checked: that is shown, with PLAY available.
        return EndFailed(refusedNetworkManifest, std::move(clientPath));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        snapshot.phase = phase;
        snapshot.status = std::string(GameUpdatePhaseStatus(phase));
        snapshot.clientPath = std::move(clientPath);
        snapshot.finished = true;
        snapshot.succeeded = true;
        snapshot.playReady = true;
    }
    Report();
}

void GameUpdateDriver::Impl::ReportDownloadProgress(std::uint64_t received, std::uint64_t total) {
    {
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
    Report();
}

void GameUpdateDriver::Impl::Run() {
    try {
        RunSteps();
    } catch (...) {
        // Only memory exhaustion gets here: the run reports it like any
        // other failure instead of ending the process.
        FailUnplayable("The game update stopped on an internal error.");
    }
}

bool GameUpdateDriver::Impl::PrepareCurrentGame(bool lastTry) {
    SetStatus(kPreparingGameFilesStatus);
    std::string clientPath;
    std::string error;
    bool mismatch = false;
    if (UnpackRecordedGame(OwnInstallState(), clientPath, error, &mismatch)) {
        Finish(GameUpdatePhase::UpToDate, std::move(clientPath));
        return true;
    }
    if (mismatch && !lastTry) {
        return false;
    }
    FailUnplayable("The game is up to date but could not be prepared for launch. " + error);
    return true;
}

// An install root that was refused (another account's, or a folder on the
// way that another account may change) or could not be opened: nothing is
// locked, fetched or written there, and the client unpacked there before
// stays playable.
void GameUpdateDriver::Impl::LeaveInstallAlone(const fs::path& installRoot, const std::string& refusal) {
    const fs::path client = installRoot / kGameFolderName / Core::ProgramNames::kClientExe;
    std::error_code error;
    const bool installed = fs::is_regular_file(client, error);
    Core::LogWarning(Core::LogCategory::Launcher, refusal);
    EndFailed(refusal, installed ? client.string() : std::string());
}

// The run as its steps. Each step hands on what the next one needs, or
// the end of the run; the locks are held until the run has ended.
void GameUpdateDriver::Impl::RunSteps() {
    SetPhase(GameUpdatePhase::CheckingForUpdates);
    fs::path installRoot = ExecutableDirectoryOrEmpty();
    if (installRoot.empty()) {
        std::error_code ignored;
        installRoot = fs::current_path(ignored);
    }
    std::string refusal;
    paths = OpenGameUpdatePaths(
        openInstallRoot ? openInstallRoot(installRoot) : Core::Os::OpenInstallRoot(installRoot), installRoot, refusal);
    if (!paths) {
        return LeaveInstallAlone(installRoot, refusal);
    }
    const RunStep<Core::Os::LockFile> lock = LockInstall();
    if (!lock) {
        return End(lock.failure());
    }
    const RunStep<Core::Os::LockFile> shared = LockSharedFolders();
    if (!shared) {
        return End(shared.failure());
    }
    // Every folder the run writes is judged before anything is fetched; a
    // refused one is left as it is, the installed game with it.
    if (!OpenWrittenFolders(*paths, refusal)) {
        return LeaveInstallAlone(paths->installRoot, refusal);
    }
    const RunStep<CheckedManifest> manifest = FetchCheckedManifest();
    if (!manifest) {
        return End(manifest.failure());
    }
    SettleInterruptedInstall();
    const RunStep<DownloadChoice> choice = ChooseDownload(*manifest);
    if (!choice) {
        return End(choice.failure());
    }
    const RunStep<StagedDownload> download = DownloadPackage(choice->plan);
    if (!download) {
        return End(download.failure());
    }
    const RunStep<VerifiedPackage> verified = VerifyDownload(*download, choice->plan, *manifest);
    if (!verified) {
        return End(verified.failure());
    }
    const RunStep<NextInstall> next = PrepareInstallState(*manifest, choice->decision);
    if (!next) {
        return End(next.failure());
    }
    RunStep<std::string> client = UsableActivePackage(paths->packagesFolder.get(), std::string(kActivePackageName),
                                                      next->loaded)
                                      ? ActivateUpdate(*verified, *next)
                                      : InstallFirstPackage(*verified, *next);
    if (!client) {
        return End(client.failure());
    }
    Finish(GameUpdatePhase::ReadyToPlay, std::move(*client));
}

// One run at a time per install, from the manifest to the unpacked game:
// nothing else changes the package, its rollback or "Game" meanwhile.
RunStep<Core::Os::LockFile> GameUpdateDriver::Impl::LockInstall() {
    const auto take = [this](std::chrono::milliseconds wait) {
        return takeInstallLock ? takeInstallLock(paths->root.get(), paths->installRoot, wait)
                               : Core::Os::TakeLockFileAt(paths->root.get(), paths->installRoot,
                                                          Core::InstallFolderNames::kInstallLock, wait);
    };
    // A run that holds the install is said at once, then waited for.
    Core::Os::LockFile lock = TakeInTurn(take, paths->root.get(), true);
    if (!lock.held() && unwatched) {
        // Its window has closed: nobody is left to play, so the installed
        // game is not even looked at.
        return StopRunUnplayable("The launcher window closed while its game update waited for the install.");
    }
    if (!lock.held()) {
        return StopRun(LockRefusal(paths->root.get(), lock));
    }
    holdsInstallLock = true;
    return lock;
}

Core::Os::LockFile GameUpdateDriver::Impl::TakeInTurn(
    const std::function<Core::Os::LockFile(std::chrono::milliseconds)>& take, int rootFd, bool showWait) {
    Core::Os::LockFile lock = take(std::chrono::milliseconds(0));
    if (lock.held() || !lock.busy) {
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + InstallLockWait();
    std::string shown;
    while (!lock.held() && lock.busy && !unwatched) {
        if (showWait) {
            if (std::string status = InstallWaitStatus(rootFd, lock); status != shown) {
                SetStatus(status);
                shown = std::move(status);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        lock = take(std::min(left, kTurnPoll));
    }
    if (lock.held() && showWait) {
        SetStatus(GameUpdatePhaseStatus(GameUpdatePhase::CheckingForUpdates));
    }
    return lock;
}

// The per-user folders (install state, manifest and rollback snapshots,
// staging) are the account's, shared by all its installs. The product
// folder is the install folder of the default install, so its install lock
// guards them: a run on another install takes it too (after its own, always
// in this order), and two installs' runs never use them at once.
RunStep<Core::Os::LockFile> GameUpdateDriver::Impl::LockSharedFolders() {
    const int product = paths->productFolder.get();
    if (product < 0) {
        return StopRun(std::string(kInstallLockFailed) + " " + Core::FormatQuotedPath(paths->product.productRoot) +
                       ": " + paths->productError.message() + ".");
    }
    if (Core::Os::SameOpenFile(paths->root.get(), product)) {
        return Core::Os::LockFile{};  // the install lock already held is that one
    }
    Core::Os::LockFile lock = TakeInTurn(
        [&](std::chrono::milliseconds wait) {
            return Core::Os::TakeLockFileAt(product, paths->product.productRoot, Core::InstallFolderNames::kInstallLock,
                                            wait);
        },
        product, false);
    if (!lock.held() && unwatched) {
        return StopRunUnplayable("The launcher window closed while its game update waited for the install.");
    }
    if (!lock.held()) {
        return StopRun(LockRefusal(product, lock));
    }
    return lock;
}

// The manifest is acted on only once its signature holds over exactly the
// bytes received (or exactly the cached pair): an unsigned manifest could
// otherwise choose what is downloaded. A network manifest that was refused
// while the cached pair served is remembered, to be shown at the end.
RunStep<CheckedManifest> GameUpdateDriver::Impl::FetchCheckedManifest() {
    Update::ManifestFetchRequest request = Update::DefaultManifestFetchRequest();
    // The cache lies in the per-user folder the run holds, as a rule.
    request.cacheBaseFd = paths->productFolder.get();
    request.cacheBase = paths->product.productRoot;
    Trust::VerifiedManifestResult manifest = Trust::FetchVerifiedManifest(request);
    if (!manifest.manifestFetch.ok) {
        return StopRun(std::string(Update::kUpdateServerUnreachableMessage));
    }
    if (!manifest.verified) {
        return StopRun(ManifestRefusal(manifest.status, manifest.signatureFetchFailure));
    }

    if (manifest.networkPairStatus != Trust::VerifiedManifestStatus::Verified) {
        refusedNetworkManifest = ManifestRefusal(manifest.networkPairStatus, manifest.signatureFetchFailure);
    }
    Update::ManifestParseResult parsed = Update::ParseManifest(manifest.manifestText, Update::StandardManifestParseOptions());
    if (!parsed.ok) {
        return StopRun("The update manifest was invalid.", Update::DescribeManifestFindings(parsed));
    }
    verifiedManifest = parsed.document;
    return CheckedManifest{std::move(manifest), std::move(parsed.document)};
}

// An interrupted activation is finished or undone before anything reads
// the install: its leftovers would block every later update. A settled
// install is checked in the read that unpacks it instead, and recovered
// only when that check fails.
void GameUpdateDriver::Impl::SettleInterruptedInstall() {
    SetStatus(kVerifyingInstalledGameStatus);
    if (RecoverInterruptedInstall(*paths, InstallState(), RecoveryRun::WhenUnsettled)) {
        installState.reset();
    }
}

// What to download, decided against the installed build. With nothing to
// download the installed game is prepared and the run ends there; an
// installed package that is not what its record says is recovered once and
// the decision taken again.
RunStep<DownloadChoice> GameUpdateDriver::Impl::ChooseDownload(const CheckedManifest& manifest) {
    for (bool recovered = false;; recovered = true) {
        const Update::LocalInstallStateResult& stored = InstallState();
        Update::InstalledBuildSnapshot installed = Update::ResolveTrustedBuildSnapshot(stored, kGameUpdateChannel);
        installed.installedLauncherBuild = std::max(installed.installedLauncherBuild, CompiledLauncherBuild());
        // Another install's state says nothing of the game below this root.
        if ((stored.ok && !StateOfThisInstall(stored, *paths)) ||
            !UsableActivePackage(paths->packagesFolder.get(), std::string(kActivePackageName), stored)) {
            installed.installedGameBuild = 0;
        }

        Update::UpdateDecision decision = Update::DecideGameUpdate(manifest.document, installed);

        SetPhase(GameUpdatePhase::PreparingDownload);
        Update::PackageDownloadPlan plan = PlanPackageDownload(manifest.document, decision, manifest.verified.manifestFetch.url,
                                                       paths->stagingRoot);
        if (plan.ok) {
            return DownloadChoice{std::move(decision), std::move(plan)};
        }
        if (plan.status != Update::PackageDownloadStatus::NoUpdateSelected) {
            return StopRun("Could not prepare the download (" + std::string(Update::PackageDownloadStatusName(plan.status)) +
                           ").");
        }
        if (PrepareCurrentGame(recovered)) {
            return Core::StepFailed(RunEnd{});  // the run has ended with the installed game
        }
        // The installed package is not what its record says: the full
        // recovery puts back a verified snapshot (which may be an older
        // build, to be updated) or clears staging, and the run decides again.
        SetStatus(kVerifyingInstalledGameStatus);
        if (RecoverInterruptedInstall(*paths, InstallState(), RecoveryRun::Always)) {
            installState.reset();
        }
    }
}

// The package into its held staging folder, its progress shown as it
// arrives.
RunStep<StagedDownload> GameUpdateDriver::Impl::DownloadPackage(const Update::PackageDownloadPlan& plan) {
    std::string refusal;
    const int folder = OpenStagedPackageFolder(*paths, plan.stagedPath, refusal);
    if (folder < 0) {
        return StopRun(refusal);
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        snapshot.phase = GameUpdatePhase::Downloading;
        snapshot.status = std::string(GameUpdatePhaseStatus(GameUpdatePhase::Downloading));
        snapshot.bytesTotal = plan.expectedSize;
        lastSampleTime = SteadyNowNs();
        lastSampleBytes = 0;
    }
    Report();
    Update::PackageDownloadResult download = DownloadPackageToStagingAt(
        plan, {folder, paths->stagingFolder.get()},
        [this](std::uint64_t received, std::uint64_t total) { ReportDownloadProgress(received, total); }, {});
    if (!download.ok) {
        return StopRun("The game download failed. " + download.message,
                       download.servedLarger ? Update::DescribeOversizedDownload(plan) : std::string());
    }
    return StagedDownload{std::move(download),
                          Trust::StagedEntry{folder, plan.stagedPath.filename().string(), plan.stagedPath}};
}

// The staged package through both gates: its digest against the plan's, its
// signature against the verified manifest.
RunStep<VerifiedPackage> GameUpdateDriver::Impl::VerifyDownload(const StagedDownload& download,
                                                                const Update::PackageDownloadPlan& plan,
                                                                const CheckedManifest& manifest) {
    SetPhase(GameUpdatePhase::Verifying);
    const Trust::StagedEntry& staged = download.staged;
    Trust::PackageHashVerificationOptions hashOptions;
    hashOptions.quarantineOnMismatch = false;
    hashOptions.writeMetadata = true;
    // One read of the package serves both gates; the signature gate reads
    // again if the file changed in between.
    Trust::FileDigests packageDigests;
    Trust::PackageHashVerificationResult hash =
        VerifyStagedPackageHashAt(staged, plan.sha256, hashOptions, &packageDigests);
    if (!hash.hashVerified) {
        return StopRun("The downloaded file failed its integrity check.");
    }
    // The signature gate checks exactly the verified manifest bytes this run
    // holds, not a file that may since hold others; the metadata names where
    // they came from.
    const Update::ManifestFetchResult& fetched = manifest.verified.manifestFetch;
    const Trust::ManifestBytes manifestBytes{manifest.verified.manifestText,
                                             manifest.verified.manifestFromCache ? fetched.cachePath : fetched.url};
    Trust::PackageSignatureVerificationOptions signatureOptions;
    signatureOptions.quarantineOnFailure = false;
    signatureOptions.writeMetadata = true;
    signatureOptions.packageDigests = &packageDigests;
    Trust::PackageSignatureVerificationResult signature =
        VerifyPackageSignaturesAt(staged, plan.signature, manifestBytes, manifest.verified.signatureText,
                                  /*hashVerified=*/true, signatureOptions);
    if (!signature.signatureVerified) {
        return StopRun("The downloaded file failed signature verification.");
    }
    return VerifiedPackage{staged, download.result.observedSize, std::move(hash), std::move(signature)};
}

// The install state the verified package is to be recorded in: the one on
// disk (created when there is none), with this run's manifest snapshot and
// target build.
RunStep<NextInstall> GameUpdateDriver::Impl::PrepareInstallState(const CheckedManifest& manifest,
                                                                 const Update::UpdateDecision& decision) {
    SetPhase(GameUpdatePhase::Installing);
    const int product = paths->productFolder.get();
    const Update::LocalInstallState fresh = Update::MakeDefaultLocalInstallState(paths->installRoot, kGameUpdateChannel);
    // The state the run read serves; one that did not load is read once more
    // by the repair, which moves a malformed file aside.
    Update::LocalInstallStateResult loaded =
        InstallState().ok ? InstallState() : Update::LoadOrRepairLocalInstallStateAt(product, StateName(), fresh);
    // The account's one state file may describe another of its installs:
    // this one starts from a state of its own, as if there were none.
    if (loaded.status == Update::LocalInstallStateStatus::Missing || (loaded.ok && !StateOfThisInstall(loaded, *paths))) {
        loaded = Core::ReachStep(GameUpdateStep::SaveInitialInstallState)
                     ? Update::LocalInstallStateResult{}
                     : Update::SaveLocalInstallStateAt(product, StateName(), fresh);
    }
    KeepWrittenState(loaded);
    if (!loaded.ok) {
        return StopRun("Could not create the initial install state. " + loaded.message);
    }
    Update::LocalInstallState state = loaded.state;
    state.installRoot = paths->installRoot.string();
    state.installedLauncherBuild = std::max(state.installedLauncherBuild, CompiledLauncherBuild());

    const Update::LocalInstallStateResult recorded =
        Core::ReachStep(GameUpdateStep::RecordManifestSnapshot)
            ? Update::LocalInstallStateResult{}
            : Update::RecordManifestSnapshotAt(paths->snapshotsFolder.get(), paths->product.snapshotsDir,
                                               manifest.verified.manifestText);
    if (!recorded.ok) {
        return StopRun("Could not write the manifest snapshot. " + recorded.message);
    }
    state.manifestSnapshotPath = recorded.snapshotPath;
    state.installedManifestVersion = manifest.document.manifestVersion;
    state.installedGameBuild = decision.targetGameBuild;
    return NextInstall{std::move(loaded), std::move(state)};
}

// No usable package installed yet: the verified package is placed as the
// active package and recorded, then unpacked. Gives the client's path.
RunStep<std::string> GameUpdateDriver::Impl::InstallFirstPackage(const VerifiedPackage& package, NextInstall next) {
    const Trust::PackageHashVerificationResult& hash = package.hash;
    if (const std::string placed = PlaceFirstInstall(package.staged, *paths, hash.observedSha256); !placed.empty()) {
        return StopRun("Could not place the game package. " + placed);
    }
    // Recorded only now that the package in place is complete and mounts.
    Update::LocalInstallState& state = next.state;
    Trust::RemoveInstalledFileEntries(state.files, kActivePackageRelativePath);
    state.files.push_back(
        Update::InstalledFile{std::string(kActivePackageRelativePath), package.observedSize, hash.observedSha256});
    const Update::LocalInstallStateResult saved =
        Core::ReachStep(GameUpdateStep::SaveFirstInstallState)
            ? Update::LocalInstallStateResult{}
            : SaveLocalInstallStateAt(paths->productFolder.get(), StateName(), state);
    KeepWrittenState(saved);
    if (!saved.ok) {
        return StopRun("Game installed but the install state could not be saved. " + saved.message);
    }
    // The copy in place was hashed as it was written: unpacking reads it
    // once more, without another digest.
    return UnpackInstalled(package, "Game installed but could not be prepared for launch. ");
}

// A package is installed already: the verified one replaces it through the
// activation (snapshot, swap, state), below the held install root, then is
// unpacked. Gives the client's path.
RunStep<std::string> GameUpdateDriver::Impl::ActivateUpdate(const VerifiedPackage& package, const NextInstall& next) {
    Trust::PackageActivationRequest request;
    request.stagedPackagePath = package.staged.path;
    request.installRoot = paths->installRoot;
    request.installRootFd = paths->root.get();
    request.activeRelativePath = kActivePackageRelativePath;
    request.installStatePath = paths->product.stateFile;
    request.rollbackRoot = paths->product.rollbackDir;
    // The run's held folders: nothing is looked up again by those paths.
    request.stagedFolderFd = package.staged.folderFd;
    request.activeFolderFd = paths->packagesFolder.get();
    request.installStateFolderFd = paths->productFolder.get();
    request.rollbackFolderFd = paths->rollbackFolder.get();
    request.manifestSnapshotFolderFd = paths->snapshotsFolder.get();
    request.completeStaging = true;
    request.hashResult = package.hash;
    request.signatureResult = package.signature;
    request.nextInstallState = next.state;
    const Trust::PackageActivationResult activation = ActivateVerifiedPackage(request);
    installState.reset();  // committed, or put back by the activation's own undo
    if (!activation.activated) {
        return StopRun("Install failed (" + std::string(Trust::ActivationStatusName(activation.status)) +
                       "): " + activation.message);
    }
    return UnpackInstalled(package, "Game updated but could not be prepared for launch. ");
}

RunStep<std::string> GameUpdateDriver::Impl::UnpackInstalled(const VerifiedPackage& package, std::string_view failure) {
    std::string unpacked;
    std::string error;
    if (!ExtractWhileRemovingStaged(package.staged, ExtractionPlaceOf(*paths), unpacked, error)) {
        return StopRunUnplayable(std::string(failure) + error);
    }
    return paths->client.string();
}

void GameUpdateDriver::Impl::End(const RunEnd& end) {
    if (end.error.empty()) {
        return;  // the step that ended the run has shown how
    }
    if (!end.detail.empty()) {
        Core::LogWarning(Core::LogCategory::Launcher, end.error + " " + end.detail);
        std::lock_guard<std::mutex> lock(mutex);
        snapshot.errorDetail = end.detail;
    }
    if (end.unplayable) {
        return FailUnplayable(end.error);
    }
    Fail(end.error);
}

GameUpdateDriver::GameUpdateDriver(InstallLockTaker takeInstallLock, InstallRootOpener openInstallRoot,
                                   RunProgressReport report)
    : impl_(std::make_unique<Impl>()) {
    impl_->takeInstallLock = std::move(takeInstallLock);
    impl_->openInstallRoot = std::move(openInstallRoot);
    impl_->report = std::move(report);
}

GameUpdateDriver::~GameUpdateDriver() {
    impl_->unwatched = true;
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
