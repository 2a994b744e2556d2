#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/install_owner.h"
#include "core/os/lock_file.h"

// Brings the installed game up to the build the signed manifest offers and
// unpacks its client for launch, on a worker thread of its own: manifest and
// signature, decision, download, hash and signature gates, first install or
// transactional activation, unpacking. Callers never wait: they poll a
// snapshot.
namespace Gloamvale::Launcher {

enum class GameUpdatePhase : std::uint32_t {
    Idle = 0,
    CheckingForUpdates = 1,
    PreparingDownload = 2,
    Downloading = 3,
    Verifying = 4,
    Installing = 5,
    ReadyToPlay = 6,
    UpToDate = 7,
    Failed = 8,
};

// The status text the run shows on entering the phase.
std::string_view GameUpdatePhaseStatus(GameUpdatePhase phase);

// What the run says while it checks the installed game before deciding (and
// recovers it when needed), and while it unpacks a current game: nothing is
// downloaded then.
inline constexpr std::string_view kVerifyingInstalledGameStatus = "Verifying installed game...";
inline constexpr std::string_view kPreparingGameFilesStatus = "Preparing game files...";
// What the run says, from the moment it finds the install held, while it
// waits for another launcher window of the install to let go of it; another
// run is named by its program and process ("Waiting for GloamvaleUpdater.exe
// (process 812) to finish with this install..."), and a window that closed
// while its download runs on as that, with what it has left ("Waiting for a
// closed Gloamvale window to finish its game download (12 MB left)...").
inline constexpr std::string_view kWaitingForOtherWindowStatus =
    "Waiting for the other Gloamvale window of this install to close...";
inline constexpr std::string_view kWaitingForClosedWindowStatus =
    "Waiting for a closed Gloamvale window to finish its game download";

struct GameUpdateSnapshot {
    GameUpdatePhase phase = GameUpdatePhase::Idle;
    std::string status = "Preparing...";
    std::uint64_t bytesReceived = 0;
    std::uint64_t bytesTotal = 0;  // 0 until known
    double bytesPerSecond = 0.0;   // of the last rate sample
    bool finished = false;
    bool succeeded = false;
    bool playReady = false;  // the client is unpacked and can be started
    std::string clientPath;  // set on success
    std::string error;       // set on failure
    // For the terminal and the log, not the window: what whoever published
    // the release got wrong (the manifest field with its entry, a package
    // larger than its entry states); empty otherwise.
    std::string errorDetail;
};

// What the run's download has left, while it downloads a package of known
// size; nothing otherwise.
std::optional<std::uint64_t> BytesLeft(const GameUpdateSnapshot& snapshot);

// The update channel the run asks the manifest for.
inline constexpr std::string_view kGameUpdateChannel = "dev";

// How a run takes the lock of the install root it holds open as `rootFd`
// (named `installRoot`), waiting up to `wait`; what it returns is kept until
// the run ends. A launcher window that holds its install lends its own hold
// out this way.
using InstallLockTaker = std::function<Core::Os::LockFile(int rootFd, const std::filesystem::path& installRoot,
                                                          std::chrono::milliseconds wait)>;

// How a run opens the install root `installRoot` it works in, judged as
// OpenInstallRoot judges it. A launcher window hands out the root it judged
// and holds since its start this way.
using InstallRootOpener = std::function<Core::Os::OpenedInstall(const std::filesystem::path& installRoot)>;

// Told on the run's worker how the run stands, each time that changes. A
// launcher window tells the other runs of its install this way once it has
// closed.
using RunProgressReport = std::function<void(const GameUpdateSnapshot& snapshot)>;

class GameUpdateDriver {
public:
    // Empty `takeInstallLock`: an exclusive lock of the run's own in the
    // install folder. Empty `openInstallRoot`: the run judges the root.
    explicit GameUpdateDriver(InstallLockTaker takeInstallLock = {}, InstallRootOpener openInstallRoot = {},
                              RunProgressReport report = {});
    // Waits for a started run to end. Must not run on the worker itself.
    // Nobody watches the run from then on: a run still waiting for another
    // run to let go of the install gives up at once, having changed nothing;
    // a run under way goes on to its end.
    ~GameUpdateDriver();
    GameUpdateDriver(const GameUpdateDriver&) = delete;
    GameUpdateDriver& operator=(const GameUpdateDriver&) = delete;

    // The first call starts the one run; later calls do nothing. Throws
    // std::system_error when the thread cannot be created (no retry then).
    void Start();
    bool IsStarted() const;
    GameUpdateSnapshot GetSnapshot() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The "--game-update" command: runs the driver, prints each phase it sees and
// the end; 0 when the run succeeded.
int RunGameUpdate();

}  // namespace Gloamvale::Launcher
