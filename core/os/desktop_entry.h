#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Freedesktop desktop entries ("*.desktop"), the Linux counterpart of a
// Windows shell shortcut: a menu or desktop item that starts one program
// with fixed arguments in a fixed folder.
namespace Gloamvale::Core::Os {

struct DesktopEntry {
    std::string name;     // shown by menus and desktops
    std::string comment;  // empty: no Comment key
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;  // empty: no Path key
};

// One Exec argument: double-quoted, with '"', '`', '$' and '\' escaped by a
// backslash and '%' doubled, then the backslashes escaped once more as every
// string value requires. nullopt for text that no entry can carry: bytes
// below 0x20 and DEL. Entries are UTF-8; callers hand in UTF-8 texts.
std::optional<std::string> QuoteDesktopExecArgument(std::string_view text);

// The entry's text, or nullopt when a value cannot be written (see above).
std::optional<std::string> FormatDesktopEntry(const DesktopEntry& entry);

// Writes the entry as the entry `name` of the folder held open as `folderFd`,
// through "<name>.pending" and a rename over it, with mode 0755 (desktops
// start only entries marked executable).
std::error_code WriteDesktopEntryAt(int folderFd, const std::string& name, const DesktopEntry& entry);

}  // namespace Gloamvale::Core::Os
