#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Where a walk that removes or judges stays: on the file system, and in the
// mount, of the folder it starts from. A folder met below it that lies on
// another device, in another mount, or that the kernel marks as the root of a
// mount belongs to another file system (a bind mount of a folder on the same
// disk keeps the device number, so the mount is what tells).
namespace Gloamvale::Core::Os {

struct MountPlace {
    dev_t device = 0;
    std::uint64_t mountId = 0;
    bool hasMountId = false;  // an old kernel gives none
};

// The place of the open folder `fd` (an O_PATH descriptor will do, and so
// will AT_FDCWD). False when the kernel could not say.
bool ReadMountPlace(int fd, MountPlace& place);

// Whether the open folder `fd`, met by a walk that started at `start`, lies
// on another file system or is a mount root. A folder the kernel cannot
// describe counts as one: the walk never enters what it cannot place.
bool OnOtherFileSystem(int fd, const MountPlace& start);

// The same for the entry `name` of the open folder `folderFd` (never through
// a link at `name`): a file can be bind-mounted too.
bool EntryOnOtherFileSystem(int folderFd, const std::string& name, const MountPlace& start);

}  // namespace Gloamvale::Core::Os
