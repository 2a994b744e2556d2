#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The restart proof: the launcher the updater has just installed writes it
// when started with "--self-update-restarted"; the updater accepts the new
// launcher only after reading a matching one, written by that very run.
namespace Gloamvale::Handoff {

// Marks a proof as written by the suite's own launcher (41 characters).
inline constexpr std::string_view kRestartProofValidationText = "Gloamvale launcher restart proof verified";
static_assert(kRestartProofValidationText.size() == 41);

// Writes {"launcherBuild", "processId" (the writer's own), "success": true,
// "validationToken"} (indent 2, final line feed) atomically, only for a
// non-empty absolute path, an expected build of 0 or more and a running build
// equal to it, into a folder of the caller's own (Core::Os::OpenOutputFile);
// `message` tells the outcome, for a refused folder or file the one line
// that names it and says why.
bool WriteRestartProof(const std::filesystem::path& proofPath, std::int32_t expectedBuild,
                       std::int32_t runningBuild, std::string& message);

// True only for a JSON object with "success" true, the integer "launcherBuild"
// equal to `expectedBuild` and exactly the validation text; never throws.
// The proof is read by the bounded reader: the regular file at the path
// itself (never through a link, never waiting on a FIFO), a few lines long.
bool ReadRestartProof(const std::filesystem::path& proofPath, std::int32_t expectedBuild);

// The run a proof must come from: the restarted process and the moment its
// start began, on the coarse wall clock the file system stamps files with.
struct RestartProofRun {
    std::uint64_t processId = 0;
    struct timespec startedAt {};
};

// The coarse wall clock now: a file written after this moment never carries
// an earlier modification time.
struct timespec RestartProofClock();

// ReadRestartProof of the proof `name` in the folder held open as `dirFd`
// (with AT_FDCWD, `name` is a path), and besides: the proof is a regular file
// owned by the caller or root (no link, FIFO or folder at the name), modified
// no earlier than the run's start, and its "processId" is the run's process.
bool ReadRestartProofOfRunAt(int dirFd, std::string_view name, std::int32_t expectedBuild, const RestartProofRun& run);

// The same checks for a run whose process is no longer known (its updater
// was cut off): any writer, modified no earlier than `since`.
bool ReadRestartProofWrittenSinceAt(int dirFd, std::string_view name, std::int32_t expectedBuild,
                                    const struct timespec& since);

}  // namespace Gloamvale::Handoff
