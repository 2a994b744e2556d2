/*
 * Writes launcher shortcuts as desktop entries. Callers either open the entry folders ahead of
 * time with OpenEntryFolders and later hand each request with its held folder to
 * WriteShortcutInto, or leave folderFd at -1 so CreateDesktopEntryShortcut opens or makes the
 * folder itself. The writing is done by a ShortcutCreator, and OrDefaultShortcutCreator falls back
 * to the built-in writer.
 */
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

// The folder of an entry, made when missing; on failure `message` says why.
bool MakeShortcutFolder(const std::vector<Core::Os::HeldFolder>& passed, const fs::path& folder,
                        HeldCallersFolder& held, std::string& message) {
    // A failure without a refusal keeps only the first sentence; with one, the folder and the
    // reason follow on a second line.
    held = OpenCallersFolderBelow(passed, folder, true);
    if (!held.folder) {
        message = "Shortcut parent directory could not be created.";
        if (held.refusal) {
            message += "\n" + Core::Os::RefusedFolderLine("Entry folder", held.refusal->error, held.refusal->folder);
        }
        return false;
    }
    return true;
}

}  // namespace

bool CreateDesktopEntryShortcut(const SetupShortcutRequest& request, std::string& message) {
    HeldCallersFolder opened;
    // No folders are passed here, so the folder is judged from its own path; `opened` holds the
    // descriptor until the entry is written.
    if (request.folderFd < 0 && !MakeShortcutFolder({}, request.shortcutPath.parent_path(), opened, message)) {
        return false;
    }
    const int folder = request.folderFd < 0 ? opened.folder.get() : request.folderFd;
    Core::Os::DesktopEntry entry;
    // The entry name is the file's stem, so "Gloamvale.desktop" is named "Gloamvale".
    entry.name = request.shortcutPath.stem().string();
    // A description that is not UTF-8 is left out; the shortcut still works.
    entry.comment = IsUtf8(request.description) ? request.description : std::string();
    entry.executable = request.targetPath;
    entry.arguments = request.arguments;
    entry.workingDirectory = request.workingDirectory;
    // The comment is not checked because an invalid one was already blanked; any other non-UTF-8
    // field fails the whole write.
    bool writable = IsUtf8(entry.name) && IsUtf8(entry.executable.string()) && IsUtf8(entry.workingDirectory.string());
    for (const std::string& argument : entry.arguments) {
        writable = writable && IsUtf8(argument);
    }
    if (!writable || Core::Os::WriteDesktopEntryAt(folder, request.shortcutPath.filename().string(), entry)) {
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

std::optional<std::string> OpenEntryFolders(const std::vector<Core::Os::HeldFolder>& passed, const fs::path& menuEntry,
                                            const fs::path* desktopEntry, EntryFolders& held) {
    // The menu folder is judged first, so when it is refused the desktop folder is never opened;
    // only a refusal stops here, and a folder left unheld is made later by WriteShortcutInto.
    held.menu = OpenCallersFolderBelow(passed, menuEntry.parent_path());
    if (held.menu.refusal) {
        return CallersFolderRefusalLine("Menu entry folder", *held.menu.refusal, "written");
    }
    if (desktopEntry != nullptr) {
        held.desktop = OpenCallersFolderBelow(passed, desktopEntry->parent_path());
        if (held.desktop.refusal) {
            return CallersFolderRefusalLine("Desktop entry folder", *held.desktop.refusal, "written");
        }
    }
    return std::nullopt;
}

bool WriteShortcutInto(const ShortcutCreator& creator, const std::vector<Core::Os::HeldFolder>& passed,
                       HeldCallersFolder& folder, SetupShortcutRequest shortcut, std::string& message) {
    // A folder already held is used as is; the shortcut was taken by value, so setting folderFd
    // leaves the caller's request untouched.
    if (!folder.folder && !MakeShortcutFolder(passed, shortcut.shortcutPath.parent_path(), folder, message)) {
        return false;
    }
    shortcut.folderFd = folder.folder.get();
    // The descriptor stays owned by `folder`, which outlives the creator call.
    return creator(shortcut, message);
}

ShortcutCreator OrDefaultShortcutCreator(ShortcutCreator creator) {
    if (!creator) {
        return CreateDesktopEntryShortcut;
    }
    return creator;
}

}  // namespace Gloamvale::Setup
