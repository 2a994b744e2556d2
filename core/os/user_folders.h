#pragma once

#include <filesystem>

// Per-user folders. The Windows variable names come first so that tests (and
// users who want to) can pin every folder; the Linux fallbacks follow the XDG
// base-directory rules. No per-user file ever falls back to the shared /tmp:
// the last-resort temporary folder is private to the user.
namespace Gloamvale::Core::Os {

// LOCALAPPDATA, else $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::filesystem::path LocalAppDataFolder();
// APPDATA, else $XDG_CONFIG_HOME when absolute, else $HOME/.config.
std::filesystem::path RoamingAppDataFolder();
// USERPROFILE, else $HOME (else the account's home directory).
std::filesystem::path UserProfileFolder();
// USERPROFILE/Desktop, else $XDG_DESKTOP_DIR when absolute, else
// $HOME/Desktop; empty when none is known.
std::filesystem::path DesktopFolder();
// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
std::filesystem::path CacheHomeFolder();
// $HOME (else the account's home directory); empty when unknown.
std::filesystem::path HomeFolder();

// The private stand-in for "the temporary-files folder": $XDG_RUNTIME_DIR when
// set and absolute, else /tmp/gloamvale-<uid>, created with mode 0700. Accepted
// only when it is a real directory (not a symlink) owned by the effective user
// without group or other write permission; otherwise the empty path.
std::filesystem::path PrivateTempFolder();

// True when `dir` is a directory (not a symlink) owned by the effective user
// with no group or other write permission.
bool IsPrivateDirectory(const std::filesystem::path& dir);

}  // namespace Gloamvale::Core::Os
