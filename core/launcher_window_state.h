#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a launcher that holds an install is doing, as the lock files it holds
// there tell the runs that wait for it (repair, uninstall, another window):
// still starting or updating itself before its window opens, its window open,
// or its window closed while its game update still runs, which the process
// lives on for. That last one holds the closed-window lock whole and keeps in
// it the bytes its download has left, so that no one asks the player to close
// a window that is gone.
namespace Gloamvale::Core {

enum class LauncherWindowState : std::uint32_t {
    Starting = 0,  // its window is not open yet
    Open,
    ClosedFinishing,  // its window closed; its game update runs to its end
};

struct LauncherWindowHolder {
    pid_t pid = 0;        // 0 when the system does not tell
    std::string program;  // the file name of its program; empty when not told
    LauncherWindowState state = LauncherWindowState::Open;
    // ClosedFinishing: what its download has left, when it downloads.
    std::optional<std::uint64_t> bytesLeft;
};

// The launcher process `pid`, running `program`, that holds a lock of the
// install open as `rootFd`, as the install's lock files tell it.
LauncherWindowHolder DescribeLauncherWindow(int rootFd, pid_t pid, std::string program);

// "GloamvaleLauncher.exe, process 5209", and for a closed window whose
// download is under way ", 12 MB left": the program is the launcher when the
// system does not tell, since only a launcher takes these locks.
std::string LauncherWindowNames(const LauncherWindowHolder& holder);

// " (12 MB left)" for a closed window whose download is under way; empty
// otherwise.
std::string BytesLeftText(const LauncherWindowHolder& holder);

// The note a closed window keeps in its lock: the bytes its download has
// left as one line of decimal digits, or nothing while that is not known.
std::string ClosedWindowNote(std::optional<std::uint64_t> bytesLeft);
// The bytes left that a note says; nothing for an empty or damaged note.
std::optional<std::uint64_t> ParseClosedWindowNote(std::string_view note);

}  // namespace Gloamvale::Core
