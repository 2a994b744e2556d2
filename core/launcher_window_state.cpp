/*
 * Tells what a launcher holding an install is doing by which of its lock files it holds, and
 * formats that for messages. DescribeLauncherWindow asks Os::FindLockHolders about the start lock,
 * then the closed-window lock, and reads the latter's note. ClosedWindowNote writes that note and
 * ParseClosedWindowNote reads it back.
 */
#include "core/launcher_window_state.h"

#include <algorithm>
#include <charconv>

#include "core/amount_text.h"
#include "core/install_folder_names.h"
#include "core/os/lock_file.h"
#include "core/program_names.h"

namespace Gloamvale::Core {
namespace {

// A note is one line of at most 20 digits.
constexpr std::uint64_t kMaxNoteBytes = 64;

// True when pid is among the processes that Os::FindLockHolders reports for the named lock of the
// folder open as rootFd.
bool Holds(int rootFd, std::string_view lock, pid_t pid) {
    const Os::LockHolders holders = Os::FindLockHolders(rootFd, lock);
    return std::find(holders.processes.begin(), holders.processes.end(), pid) != holders.processes.end();
}

}  // namespace

LauncherWindowHolder DescribeLauncherWindow(int rootFd, pid_t pid, std::string program) {
    LauncherWindowHolder holder{.pid = pid, .program = std::move(program)};
    // A pid of 0 or below cannot be matched to a holder, so the state stays Open, the default.
    if (pid <= 0) {
        return holder;
    }
    // The start lock is checked first, so a pid found holding both locks is reported as Starting.
    if (Holds(rootFd, InstallFolderNames::kLauncherStartLock, pid)) {
        holder.state = LauncherWindowState::Starting;
    } else if (Holds(rootFd, InstallFolderNames::kClosedWindowLock, pid)) {
        holder.state = LauncherWindowState::ClosedFinishing;
        // Read while it holds the lock: the note is its own.
        holder.bytesLeft =
            ParseClosedWindowNote(Os::ReadLockNote(rootFd, InstallFolderNames::kClosedWindowLock, kMaxNoteBytes));
    }
    return holder;
}

std::string LauncherWindowNames(const LauncherWindowHolder& holder) {
    std::string names = holder.program.empty() ? std::string(ProgramNames::kLauncherExe) : holder.program;
    if (holder.pid > 0) {
        names += ", process " + std::to_string(holder.pid);
    }
    if (holder.state == LauncherWindowState::ClosedFinishing && holder.bytesLeft) {
        names += ", " + FormatMegabytes(*holder.bytesLeft) + " left";
    }
    return names;
}

std::string BytesLeftText(const LauncherWindowHolder& holder) {
    if (holder.state != LauncherWindowState::ClosedFinishing || !holder.bytesLeft) {
        return {};
    }
    return " (" + FormatMegabytes(*holder.bytesLeft) + " left)";
}

std::string ClosedWindowNote(std::optional<std::uint64_t> bytesLeft) {
    return bytesLeft ? std::to_string(*bytesLeft) + "\n" : std::string();
}

std::optional<std::uint64_t> ParseClosedWindowNote(std::string_view note) {
    // The shortest valid note is one digit and its LF; a note without a final LF was cut off while
    // being written.
    if (note.size() < 2 || note.back() != '\n') {
        return std::nullopt;
    }
    const std::string_view digits = note.substr(0, note.size() - 1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The value must fit 64 bits and fill every byte before the LF: "18446744073709551616\n" is
    // out of range, and "12x\n" stops from_chars early.
    if (error != std::errc() || end != digits.data() + digits.size() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return value;
}

}  // namespace Gloamvale::Core
