#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/unique_fd.h"

// The install folder an update acts on, judged once through the walk from "/"
// (every folder closed to others, the install folder the caller's own) and
// held open: every file of the install is then named below the held folder,
// so what is written is what was judged, whatever is renamed on the way to it
// afterwards.
namespace Gloamvale::Handoff {

struct HeldInstall {
    Core::Os::UniqueFd root;      // the install folder, open
    std::filesystem::path named;  // as the caller named it: for texts, records and the programs started
    std::filesystem::path held;   // the same folder reached through `root`
};

// Opens the install folder `folder` through the walk (install_owner.h).
// Nothing when it is held; else the one line that says why not:
// "<action> refused the folder "<path>": <why>." for a folder that fails the
// rule, "<action> could not open the folder "<path>": <reason>." otherwise.
std::optional<std::string> HoldInstall(const std::filesystem::path& folder, std::string_view action,
                                       HeldInstall& install);

// `path` below the held folder when it lies in the install (lexically, below
// `named`); any other path as given.
std::filesystem::path BelowHeldInstall(const HeldInstall& install, const std::filesystem::path& path);

}  // namespace Gloamvale::Handoff
