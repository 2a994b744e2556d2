#include "handoff/self_update_mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/install_folder_names.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_rules.h"
#include "core/os/folder_walk.h"
#include "core/os/install_owner.h"
#include "core/os/mount_boundary.h"
#include "core/path_output.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;
namespace Names = Core::InstallFolderNames;

std::string MountedEntryLine(std::string_view action, const fs::path& path, bool folder) {
    const std::error_code mounted = Os::FolderChainError::MountPoint;
    if (folder) {
        return Os::InstallFolderFailureMessage(action, path, mounted);
    }
    return std::string(action) + " refused the file " + Core::FormatQuotedPath(path) + ": " +
           Os::FolderErrorText(mounted, path) + ".";
}

// What stands at the entry `name` of an open folder, judged against `place`.
// A missing entry is no mount point.
struct MetEntry {
    bool present = false;
    bool folder = false;
    bool mounted = false;
};

MetEntry MeetEntry(int folderFd, const std::string& name, const Os::MountPlace& place) {
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        return {};
    }
    return {true, S_ISDIR(info.st_mode), Os::EntryOnOtherFileSystem(folderFd, name, place)};
}

// The file `relative` below the open folder `folderFd` (named `named`) with
// the entries beside it that `suffixes` name: each folder on the way, then
// each entry, against `place`. The walk ends quietly where a folder is
// missing (the update makes it below the folder judged) or is no folder to
// enter (the update's own walk refuses a link or a file there).
std::optional<std::string> JudgeEntriesBelow(int folderFd, const fs::path& named, const fs::path& relative,
                                             const std::vector<std::string>& suffixes, const Os::MountPlace& place,
                                             std::string_view action) {
    const std::vector<fs::path> names(relative.begin(), relative.end());
    Os::UniqueFd held;
    int current = folderFd;
    fs::path reached = named;
    for (std::size_t index = 0; index + 1 < names.size(); ++index) {
        const std::string name = names[index].string();
        reached /= name;
        const MetEntry met = MeetEntry(current, name, place);
        if (met.mounted) {
            return MountedEntryLine(action, reached, met.folder);
        }
        std::error_code error;
        Os::UniqueFd next = met.folder ? Os::OpenFolderStep(current, name, {.searchOnly = true}, error) : Os::UniqueFd();
        if (!next) {
            return std::nullopt;
        }
        held = std::move(next);
        current = held.get();
    }
    for (const std::string& suffix : suffixes) {
        const std::string name = names.back().string() + suffix;
        if (const MetEntry met = MeetEntry(current, name, place); met.mounted) {
            return MountedEntryLine(action, reached / name, met.folder);
        }
    }
    return std::nullopt;
}

// One file of the update with its companions: below the held install when it
// lies there, else in its own folder, opened by the owner rule of the folders
// a program writes for its caller (nothing is made) and judged against it.
std::optional<std::string> JudgePlace(const HeldInstall& install, const Os::MountPlace& installPlace,
                                      const fs::path& path, const std::vector<std::string>& suffixes,
                                      std::string_view action) {
    if (path.empty() || !path.has_filename()) {
        return std::nullopt;
    }
    if (OpenHeldEntry(install, path).inside) {
        const fs::path relative = path.lexically_normal().lexically_relative(install.named);
        return relative == "." ? std::nullopt
                               : JudgeEntriesBelow(install.root.get(), install.named, relative, suffixes,
                                                   installPlace, action);
    }
    std::error_code error;
    const Os::UniqueFd folder = Os::OpenFolderChain(
        path.parent_path(), "", {.checkBase = true, .callersOwn = true, .createMissing = false}, error);
    Os::MountPlace place;
    if (!folder || !Os::ReadMountPlace(folder.get(), place)) {
        return std::nullopt;  // the update's own open of it says why
    }
    return JudgeEntriesBelow(folder.get(), path.parent_path(), path.filename(), suffixes, place, action);
}

}  // namespace

std::optional<std::string> RefuseMountedSelfUpdatePlaces(const HeldInstall& install, const SelfUpdatePlaces& places,
                                                         std::string_view action) {
    Os::MountPlace installPlace;
    if (!install.root || !Os::ReadMountPlace(install.root.get(), installPlace)) {
        return Os::InstallFolderFailureMessage(action, install.named, Os::FolderChainError::MountPoint);
    }
    const std::string pending(Names::kPendingSuffix);
    const std::string record(Names::kSelfUpdateRecordSuffix);
    const struct {
        const fs::path& path;
        std::vector<std::string> suffixes;
    } table[] = {
        {places.activeLauncher,
         {"", ".sig", ".sig" + pending, std::string(Names::kLauncherPendingSuffix), record, record + pending}},
        {places.rollbackLauncher, {"", ".sig", ".sig" + pending}},
        {places.restartProof, {"", pending}},
        {places.resultFile, {"", pending}},
    };
    for (const auto& place : table) {
        if (std::optional<std::string> refusal = JudgePlace(install, installPlace, place.path, place.suffixes, action)) {
            return refusal;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RefuseMountedHeldFolder(const HeldInstall& install, int folderFd, const fs::path& folder,
                                                   std::string_view action) {
    Os::MountPlace installPlace;
    if (!install.root || !Os::ReadMountPlace(install.root.get(), installPlace) ||
        Os::OnOtherFileSystem(folderFd, installPlace)) {
        return MountedEntryLine(action, folder, true);
    }
    return std::nullopt;
}

}  // namespace Gloamvale::Handoff
