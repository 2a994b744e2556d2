#pragma once

#include <filesystem>
#include <vector>

// Emptying the update staging folder. It deletes a whole folder tree, so the
// folder is checked first: a mistyped option must never cost the user their
// install, their snapshots or their home folder.
namespace Gloamvale::Trust {

// The normalised staging root, or the empty path when it must not be emptied:
// not absolute, a file-system root (also after normalisation), something other
// than a folder, equal to or above the user's home, or equal to or above any of
// `protectedPaths` (the install root, the rollback root, the install state's
// folder, the active package). Symbolic links in existing prefixes are resolved
// for the comparisons.
std::filesystem::path CheckedStagingRoot(const std::filesystem::path& stagingRoot,
                                         const std::vector<std::filesystem::path>& protectedPaths);

// Removes the staging root with everything below it (a missing root is no
// error) and creates it again with any missing parents. False when the root is
// refused by `CheckedStagingRoot`, or holds anything but what the launcher
// writes into a staging folder (staged ".vdp" packages, their ".part",
// ".metadata.json" and quarantine files, and folders of those): then nothing
// is touched. Also false when either step fails.
bool ResetStagingDirectory(const std::filesystem::path& stagingRoot,
                           const std::vector<std::filesystem::path>& protectedPaths);

}  // namespace Gloamvale::Trust
