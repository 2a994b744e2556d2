#include "apps/setup/setup_shortcut.h"

#include <system_error>

#include "apps/setup/maintenance_files.h"
#include "apps/setup/setup_paths.h"
#include "core/os/desktop_entry.h"
#include "core/os/folder_chain.h"
#include "handoff/command_line_text.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;

// Desktop entries are UTF-8 text; the strict conversion is the test.
bool IsUtf8(const std::string& text) { return text.empty() || !Handoff::Utf8ToWide(text).empty(); }

}  // namespace

bool CreateDesktopEntryShortcut(const SetupShortcutRequest& request, std::string& message) {
    std::error_code error;
    fs::path failed;
    const Core::Os::UniqueFd folder = Core::Os::OpenFolderChain(
        request.shortcutPath.parent_path(), {}, {.checkBase = true, .callersOwn = true}, error, &failed);
    if (!folder) {
        message = "Shortcut parent directory could not be created.";
        if (Core::Os::IsFolderChainRefusal(error)) {
            message += "\n" + Core::Os::RefusedFolderLine("Entry folder", error, failed);
        }
        return false;
    }
    Core::Os::DesktopEntry entry;
    entry.name = request.shortcutPath.stem().string();
    // A description that is not UTF-8 is left out; the shortcut still works.
    entry.comment = IsUtf8(request.description) ? request.description : std::string();
    entry.executable = request.targetPath;
    entry.arguments = request.arguments;
    entry.workingDirectory = request.workingDirectory;
    bool writable = IsUtf8(entry.name) && IsUtf8(entry.executable.string()) && IsUtf8(entry.workingDirectory.string());
    for (const std::string& argument : entry.arguments) {
        writable = writable && IsUtf8(argument);
    }
    if (!writable || Core::Os::WriteDesktopEntryAt(folder.get(), request.shortcutPath.filename().string(), entry)) {
        message = "Windows shortcut could not be saved.";
        return false;
    }
    message = "Shortcut created.";
    return true;
}

SetupShortcutRequest MakeLauncherShortcutRequest(const fs::path& installRoot, const fs::path& shortcutPath) {
    SetupShortcutRequest request;
    request.shortcutPath = shortcutPath;
    request.targetPath = installRoot / kPayloadExecutables[0];
    request.workingDirectory = installRoot;
    request.arguments = {"--launcher-gui"};
    request.description = "Launch Gloamvale";
    return request;
}

std::optional<std::string> RefuseEntryFolders(const fs::path& menuEntry, const fs::path* desktopEntry) {
    if (const std::optional<CallersFolderRefusal> refused = JudgeCallersFolder(menuEntry.parent_path())) {
        return CallersFolderRefusalLine("Menu entry folder", *refused, "written");
    }
    if (desktopEntry != nullptr) {
        if (const std::optional<CallersFolderRefusal> refused = JudgeCallersFolder(desktopEntry->parent_path())) {
            return CallersFolderRefusalLine("Desktop entry folder", *refused, "written");
        }
    }
    return std::nullopt;
}

ShortcutCreator OrDefaultShortcutCreator(ShortcutCreator creator) {
    if (!creator) {
        return CreateDesktopEntryShortcut;
    }
    return creator;
}

}  // namespace Gloamvale::Setup
