#include "handoff/held_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/os/held_entries.h"
#include "core/os/install_owner.h"
#include "core/os/root_folder.h"
#include "core/path_output.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;

// `path` relative to `base`, lexically, when it lies below it; "." for
// `base` itself.
std::optional<fs::path> RelativeBelow(const fs::path& path, const fs::path& base) {
    const fs::path relative = path.lexically_normal().lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    return relative;
}

// The path the held folder is reached by through its descriptor.
fs::path HeldRootPath(const HeldInstall& install) { return Core::Os::HeldFolderPath(install.root.get()); }

// `path` relative to the held folder, when it lies in the install (named
// either way).
std::optional<fs::path> RelativeInside(const HeldInstall& install, const fs::path& path) {
    if (!install.root || path.empty()) {
        return std::nullopt;
    }
    std::optional<fs::path> relative = RelativeBelow(path, HeldRootPath(install));
    return relative ? relative : RelativeBelow(path, install.named);
}

// The status of what stands at an entry opened inside the install, a link
// there followed.
bool FollowedEntryStat(const HeldEntry& entry, struct stat& info) {
    std::error_code ignored;
    return entry.folder && Core::Os::StatEntryAt(entry.folder.get(), entry.name, true, info, ignored);
}

std::error_code OutsideTheInstall() { return std::make_error_code(std::errc::operation_not_permitted); }

}  // namespace

std::optional<std::string> HoldInstall(const std::filesystem::path& folder, std::string_view action,
                                       HeldInstall& install) {
    Core::Os::OpenedInstall opened = Core::Os::OpenInstallRoot(folder);
    if (opened.check.refused) {
        return Core::Os::InstallPathRefusalMessage(action, opened.check);
    }
    if (!opened.root) {
        return std::string(action) + " could not open the folder " + Core::FormatQuotedPath(folder) + ": " +
               opened.error.message() + ".";
    }
    install.named = folder.lexically_normal();
    if (!install.named.has_filename() && install.named.has_relative_path()) {
        install.named = install.named.parent_path();  // no trailing separator
    }
    install.root = std::move(opened.root);
    return std::nullopt;
}

bool IsHeldInstallRoot(const HeldInstall& install, const std::filesystem::path& path) {
    const std::optional<fs::path> relative = install.root ? RelativeBelow(path, install.named) : std::nullopt;
    return relative && *relative == ".";
}

std::filesystem::path BelowHeldInstall(const HeldInstall& install, const std::filesystem::path& path) {
    if (!install.root || path.empty()) {
        return path;
    }
    const std::optional<fs::path> relative = RelativeBelow(path, install.named);
    if (!relative) {
        return path;
    }
    return *relative == "." ? HeldRootPath(install) : HeldRootPath(install) / *relative;
}

HeldEntry OpenHeldEntry(const HeldInstall& install, const std::filesystem::path& path) {
    HeldEntry entry;
    const std::optional<fs::path> relative = RelativeInside(install, path);
    if (!relative) {
        entry.error = OutsideTheInstall();
        return entry;
    }
    entry.inside = true;
    Core::Os::EntryBelow below = Core::Os::OpenParentBelow(install.root.get(), *relative, entry.error);
    entry.folder = std::move(below.folder);
    entry.name = std::move(below.name);
    return entry;
}

std::error_code MoveHeldFile(const HeldInstall& install, const fs::path& from, const fs::path& to) {
    const HeldEntry source = OpenHeldEntry(install, from);
    const HeldEntry target = OpenHeldEntry(install, to);
    if (!source.folder || !target.folder) {
        return source.folder ? target.error : source.error;
    }
    return Core::Os::MoveEntryAt(source.folder.get(), source.name, target.folder.get(), target.name);
}

bool RemoveHeldFile(const HeldInstall& install, const fs::path& path) {
    const HeldEntry entry = OpenHeldEntry(install, path);
    if (!entry.folder) {
        return entry.inside && entry.error == std::errc::no_such_file_or_directory;
    }
    std::error_code error;
    Core::Os::RemoveFileAt(entry.folder.get(), entry.name, error);
    return !error;
}

void RemoveHeldEntryQuietly(const HeldInstall& install, const fs::path& path) {
    const HeldEntry entry = OpenHeldEntry(install, path);
    if (entry.folder) {
        std::error_code ignored;
        Core::Os::RemoveEntryAt(entry.folder.get(), entry.name, ignored);
    }
}

bool HeldEntryExists(const HeldInstall& install, const fs::path& path) {
    const HeldEntry entry = OpenHeldEntry(install, path);
    return entry.folder && Core::Os::EntryExistsAt(entry.folder.get(), entry.name);
}

bool SameHeldFile(const HeldInstall& install, const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return FollowedEntryStat(OpenHeldEntry(install, a), first) &&
           FollowedEntryStat(OpenHeldEntry(install, b), second) && Core::Os::SameFile(first, second);
}

std::error_code MakeHeldFolders(const HeldInstall& install, const fs::path& folder) {
    const std::optional<fs::path> relative = RelativeInside(install, folder);
    if (!relative) {
        return OutsideTheInstall();
    }
    std::error_code error;
    Core::Os::MakeFoldersBelow(install.root.get(), *relative, 0755, error);
    return error;
}

}  // namespace Gloamvale::Handoff
