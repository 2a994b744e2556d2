#pragma once

#include <filesystem>
#include <functional>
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
// written through a ".pending" sibling and a rename, mode 0755. Creates the
// missing parent folders first. A description that is not UTF-8 is left out.
bool CreateDesktopEntryShortcut(const SetupShortcutRequest& request, std::string& message);

// The request both install and repair hand to the creator for `shortcutPath`:
// the install's launcher started with "--launcher-gui" in the install root.
SetupShortcutRequest MakeLauncherShortcutRequest(const std::filesystem::path& installRoot,
                                                 const std::filesystem::path& shortcutPath);

// `creator`, or the built-in writer when it is empty.
ShortcutCreator OrDefaultShortcutCreator(ShortcutCreator creator);

}  // namespace Gloamvale::Setup
