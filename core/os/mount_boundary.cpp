/*
 * Gives the place of a folder or entry as its device number plus mount id, read by statx without
 * following a final link or triggering an automount. ReadMountPlace records where a walk starts.
 * The two judging functions compare a later place with it and also answer true when statx fails.
 */
#include "core/os/mount_boundary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Gloamvale::Core::Os {
namespace {

bool StatxAt(int fd, const char* name, int flags, struct statx& info) {
    return ::statx(fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &info) ==
           0;
}

MountPlace PlaceOf(const struct statx& info) {
    return {::makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_mnt_id, (info.stx_mask & STATX_MNT_ID) != 0};
}

bool Differs(const struct statx& info, const MountPlace& start) {
    const bool mountRoot =
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    const MountPlace place = PlaceOf(info);
    // Mount ids are compared only when both sides have one, so on a kernel without STATX_MNT_ID
    // the device and the mount-root attribute decide alone.
    return mountRoot || place.device != start.device ||
           (place.hasMountId && start.hasMountId && place.mountId != start.mountId);
}

}  // namespace

bool ReadMountPlace(int fd, MountPlace& place) {
    struct statx info {};
    if (!StatxAt(fd, "", AT_EMPTY_PATH, info)) {
        return false;
    }
    place = PlaceOf(info);
    return true;
}

bool OnOtherFileSystem(int fd, const MountPlace& start) {
    struct statx info {};
    return !StatxAt(fd, "", AT_EMPTY_PATH, info) || Differs(info, start);
}

bool EntryOnOtherFileSystem(int folderFd, const std::string& name, const MountPlace& start) {
    struct statx info {};
    return !StatxAt(folderFd, name.c_str(), 0, info) || Differs(info, start);
}

}  // namespace Gloamvale::Core::Os
