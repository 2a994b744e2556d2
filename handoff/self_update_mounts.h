#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "handoff/held_install.h"

// Where a launcher self-update writes, renames or removes, judged for mounts
// before anything there changes (mount_boundary.h): a folder or file on
// another file system than the one it lies in (a tmpfs or a second disk at the
// install's "Rollback" folder, a file bound over the launcher) is never
// written, renamed or emptied; the update refuses up front, naming it. A swap
// across such a boundary could not be undone: the previous launcher kept on
// another file system cannot be renamed back.
namespace Gloamvale::Handoff {

// The files of one self-update. Beside the active launcher: its ".sig", the
// pending copy and the in-progress record; beside the rollback copy: its
// ".sig"; and the restart proof and the result file, each with the ".pending"
// entry its writer goes through.
struct SelfUpdatePlaces {
    std::filesystem::path activeLauncher;
    std::filesystem::path rollbackLauncher;
    std::filesystem::path restartProof;
    std::filesystem::path resultFile;
};

// Nothing when no entry of `places`, nor a folder on the way from the held
// install to one, lies on another file system than the install folder's (a
// missing entry lies on none). A file outside the install (the proof and the
// result live in the per-user staging) is judged against the folder that
// holds it. Else the one line naming the first that does: "<action> refused
// the folder "<path>": another file system is mounted there; unmount it or
// move it out of the "<name>" folder." ("the file" for a file mounted over).
std::optional<std::string> RefuseMountedSelfUpdatePlaces(const HeldInstall& install, const SelfUpdatePlaces& places,
                                                         std::string_view action);

// The same for one folder of the install a step opened (`folderFd`, named
// `folder`), judged on the descriptor it writes through: a mount made there
// after the places were judged is refused too.
std::optional<std::string> RefuseMountedHeldFolder(const HeldInstall& install, int folderFd,
                                                   const std::filesystem::path& folder, std::string_view action);

}  // namespace Gloamvale::Handoff
