#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/setup/maintenance_files.h"
#include "core/os/folder_chain.h"

// The launcher shortcuts setup writes (Start Menu and desktop). On Linux a
// shortcut is a freedesktop desktop entry.
namespace Gloamvale::Setup {

struct SetupShortcutRequest {
    std::filesystem::path shortcutPath;
    std::filesystem::path targetPath;
    std::filesystem::path workingDirectory;
    std::vector<std::string> arguments;  // UTF-8
    std::string description;             // UTF-8
    // The folder that holds the entry, opened and judged by the caller;
    // -1: the writer opens it (and makes it when missing) itself.
    int folderFd = -1;
};

// Writes the shortcut of `request`; true when it is in place. `message` is
// the caller's result message on false.
using ShortcutCreator = std::function<bool(const SetupShortcutRequest& request, std::string& message)>;

// The built-in writer: a desktop entry named after the shortcut file's stem,
// written through a ".pending" sibling and a rename, mode 0755, in the
// request's folder, or else in a folder opened by the owner rule of the
// folders written for the caller (missing ones made below the last folder
// judged). A description that is not UTF-8 is left out.
bool CreateDesktopEntryShortcut(const SetupShortcutRequest& request, std::string& message);

// The request both install and repair hand to the creator for `shortcutPath`:
// the install's launcher started with "--launcher-gui" in the install root.
SetupShortcutRequest MakeLauncherShortcutRequest(const std::filesystem::path& installRoot,
                                                 const std::filesystem::path& shortcutPath);

// The menu entry's folder, and the desktop entry's when `desktopEntry` is
// given, opened once by the owner rule of the folders written for the
// caller below the deepest of `passed` (the folders the install root's walk
// passed) they lie in, before anything is installed, and held until the
// entries are written into them; one not there yet is made as its entry is
// written. The one line naming the folder refused and whose it is, or
// nullopt when both may be written.
struct EntryFolders {
    HeldCallersFolder menu;
    HeldCallersFolder desktop;
};
std::optional<std::string> OpenEntryFolders(const std::vector<Core::Os::HeldFolder>& passed,
                                            const std::filesystem::path& menuEntry,
                                            const std::filesystem::path* desktopEntry, EntryFolders& held);

// Hands `shortcut` to `creator` in the held `folder` of its entry, made
// first below the deepest of `passed` it lies in when it was not there;
// false with the creator's message, or the built-in writer's when the
// folder could not be made.
bool WriteShortcutInto(const ShortcutCreator& creator, const std::vector<Core::Os::HeldFolder>& passed,
                       HeldCallersFolder& folder, SetupShortcutRequest shortcut, std::string& message);

// `creator`, or the built-in writer when it is empty.
ShortcutCreator OrDefaultShortcutCreator(ShortcutCreator creator);

}  // namespace Gloamvale::Setup
