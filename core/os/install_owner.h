#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The owner rule, beside the closed-to-others rule (closed_to_others.h) it
// builds on. Together they say who may act on what:
//   - closed to others: a file or folder that no account but the caller and
//     root can change (owner, mode, group, ACL);
//   - owner: an install belongs to the account that owns its folder. Setup,
//     the launcher and the updater act only on an install of the caller's
//     own (root's included for root), reached through folders that are all
//     closed to others from "/" down. A folder of root's on the way belongs to
//     no other account; the install folder itself must be the caller's.
// Run on another account's install they write nothing.
namespace Gloamvale::Core::Os {

struct InstallPathCheck {
    bool refused = false;
    std::filesystem::path folder;  // the first folder that fails
    std::string why;               // the rule's text for it
};

// Judges every folder from "/" down to `installRoot` (as far as they exist;
// a link is followed only where it lies in a folder that passed) and the
// install folder's owner. A path that merely cannot be opened is not refused
// here: the caller's own steps fail on it.
InstallPathCheck CheckInstallPath(const std::filesystem::path& installRoot);

// "<action> refused the folder "<folder>": <why>."
std::string InstallPathRefusalMessage(std::string_view action, const InstallPathCheck& check);

// True when `installFolder` exists and an account other than the effective
// user owns it (root's install is another account's for a player, a
// player's for root).
bool InstallOfAnotherAccount(const std::filesystem::path& installFolder);

}  // namespace Gloamvale::Core::Os
