#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The launcher shortcuts setup writes (Start Menu and desktop). On Linux a
// shortcut is a freedesktop desktop entry.
namespace Gloamvale::Setup {

struct SetupShortcutRequest {
    std::filesystem::path shortcutPath;
    std::filesystem::path targetPath;
    std::filesystem::path workingDirectory;
    std::vector<std::string> arguments;  // UTF-8
    std::string description;             // UTF-8
};

// Writes the shortcut of `request`; true when it is in place. `message` is
// the caller's result message on false.
using ShortcutCreator = std::function<bool(const SetupShortcutRequest& request, std::string& message)>;

// The built-in writer: a desktop entry named after the shortcut file's stem,
// written through a ".pending" sibling and a rename, mode 0755, in a folder
// opened by the owner rule of the folders written for the caller (missing
// ones made below the last folder judged). A description that is not UTF-8
// is left out.
bool CreateDesktopEntryShortcut(const SetupShortcutRequest& request, std::string& message);

// The request both install and repair hand to the creator for `shortcutPath`:
// the install's launcher started with "--launcher-gui" in the install root.
SetupShortcutRequest MakeLauncherShortcutRequest(const std::filesystem::path& installRoot,
                                                 const std::filesystem::path& shortcutPath);

// The menu entry's folder, and the desktop entry's when `desktopEntry` is
// given, judged by the owner rule of the folders written for the caller
// before anything is installed: the one line naming the folder refused and
// whose it is, or nullopt when both may be written.
std::optional<std::string> RefuseEntryFolders(const std::filesystem::path& menuEntry,
                                              const std::filesystem::path* desktopEntry);

// `creator`, or the built-in writer when it is empty.
ShortcutCreator OrDefaultShortcutCreator(ShortcutCreator creator);

}  // namespace Gloamvale::Setup
