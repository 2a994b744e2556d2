#pragma once

// Test texts: the longest status texts the programs put on the window, as
// the launcher builds them (an install lock refusal naming a long path, a
// refused folder under PLAY, a long validation finding of the account
// service).

#include <string>

namespace Gloamvale::Platform::Testing {

// An install folder as deep as a player's desktop may put it.
inline std::string LongInstallFolder() {
    return "/home/pilot-with-a-rather-long-account-name/.local/share/applications-and-games/"
           "Gloamvale Closed Beta Channel/installs/second-drive-mirror-of-the-original-install/Gloamvale";
}

// Why the game update failed when root left its lock file in the install.
inline std::string InstallLockRefusal() {
    return "Could not lock the install folder for the game update. The lock file \"" +
           LongInstallFolder() +
           "/gloamvale_install.lock\" belongs to the account \"root\"; it was not used. Remove it and try again.";
}

// Why PLAY started nothing when the session hand-off folder is refused.
inline std::string FolderRefusal() {
    return "Could not write the game session token: " + LongInstallFolder() +
           "/SessionHandoff is writable by another account.";
}

// A long finding of the account service.
inline std::string LongHostFinding() {
    return "This password was found in a data breach of another service; choose a password of at least 12 "
           "characters that you do not use anywhere else, and avoid names, dates and words from a dictionary.";
}

}  // namespace Gloamvale::Platform::Testing
