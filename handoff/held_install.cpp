#include "handoff/held_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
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

// `path` relative to the held folder, when it lies in the install (named
// either way).
std::optional<fs::path> RelativeInside(const HeldInstall& install, const fs::path& path) {
    if (!install.root || path.empty()) {
        return std::nullopt;
    }
    std::optional<fs::path> relative = RelativeBelow(path, install.held);
    return relative ? relative : RelativeBelow(path, install.named);
}

// The status of what stands at an entry opened inside the install, a link
// there followed.
bool FollowedEntryStat(const HeldEntry& entry, struct stat& info) {
    std::error_code ignored;
    return entry.folder && Core::Os::StatEntryAt(entry.folder.get(), entry.name, true, info, ignored);
}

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
    install.held = Core::Os::HeldFolderPath(opened.root.get());
    install.root = std::move(opened.root);
    return std::nullopt;
}

std::filesystem::path BelowHeldInstall(const HeldInstall& install, const std::filesystem::path& path) {
    if (!install.root || path.empty()) {
        return path;
    }
    const std::optional<fs::path> relative = RelativeBelow(path, install.named);
    if (!relative) {
        return path;
    }
    return *relative == "." ? install.held : install.held / *relative;
}

}  // namespace Gloamvale::Handoff

namespace Gloamvale::Handoff {

HeldEntry OpenHeldEntry(const HeldInstall& install, const std::filesystem::path& path) {
    HeldEntry entry;
    const std::optional<fs::path> relative = RelativeInside(install, path);
    if (!relative) {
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
    if (!source.inside || !target.inside) {
        return Core::Os::ReplacingMove(HeldEntryPath(source, from), HeldEntryPath(target, to));
    }
    if (!source.folder || !target.folder) {
        return source.folder ? target.error : source.error;
    }
    return Core::Os::MoveEntryAt(source.folder.get(), source.name, target.folder.get(), target.name);
}

bool RemoveHeldFile(const HeldInstall& install, const fs::path& path) {
    const HeldEntry entry = OpenHeldEntry(install, path);
    if (!entry.inside) {
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    if (!entry.folder) {
        return entry.error == std::errc::no_such_file_or_directory;
    }
    std::error_code error;
    Core::Os::RemoveFileAt(entry.folder.get(), entry.name, error);
    return !error;
}

void RemoveHeldEntryQuietly(const HeldInstall& install, const fs::path& path) {
    std::error_code ignored;
    const HeldEntry entry = OpenHeldEntry(install, path);
    if (!entry.inside) {
        fs::remove(path, ignored);
    } else if (entry.folder) {
        Core::Os::RemoveEntryAt(entry.folder.get(), entry.name, ignored);
    }
}

bool HeldEntryExists(const HeldInstall& install, const fs::path& path) {
    const HeldEntry entry = OpenHeldEntry(install, path);
    if (!entry.inside) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }
    return entry.folder && Core::Os::EntryExistsAt(entry.folder.get(), entry.name);
}

bool SameHeldFile(const HeldInstall& install, const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    const HeldEntry entryA = OpenHeldEntry(install, a);
    const HeldEntry entryB = OpenHeldEntry(install, b);
    const bool statA = entryA.inside ? FollowedEntryStat(entryA, first) : ::stat(a.c_str(), &first) == 0;
    const bool statB = entryB.inside ? FollowedEntryStat(entryB, second) : ::stat(b.c_str(), &second) == 0;
    return statA && statB && Core::Os::SameFile(first, second);
}

std::error_code MakeHeldFolders(const HeldInstall& install, const fs::path& folder) {
    const std::optional<fs::path> relative = RelativeInside(install, folder);
    if (!relative) {
        return Core::Os::CreateFoldersWithMode(folder);
    }
    std::error_code error;
    Core::Os::MakeFoldersBelow(install.root.get(), *relative, 0755, error);
    return error;
}

fs::path HeldEntryPath(const HeldEntry& entry, const fs::path& path) {
    if (!entry.inside) {
        return path;
    }
    // A walk that failed leaves no folder: the path then names nothing.
    return entry.folder ? Core::Os::HeldFolderPath(entry.folder.get()) / entry.name : fs::path();
}

}  // namespace Gloamvale::Handoff
