#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// What another local user may leave in a folder before a program writes
// there: files they own, and FIFOs.
namespace Gloamvale::Testing {

// The second user of the tests: "nobody" / "nogroup".
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// Gives the entry at `path` itself (a symlink is not followed) to the other
// user; false when the caller may not (only root may).
bool GiveToOtherUser(const std::filesystem::path& path);

// Gives the entry's group (the owner stays) to the other user's group, one the
// caller shares with other accounts; false when the caller may not.
bool GiveToOtherGroup(const std::filesystem::path& path);

// A way another account may come to write a folder of the caller's: `open`
// sets it up on the folder (false when it cannot be set up here: it needs
// root or setfacl), `close` takes it back to the caller's own 0755.
struct OpenToAnotherAccount {
    const char* name;
    bool (*open)(const std::filesystem::path& folder);
    bool (*close)(const std::filesystem::path& folder);
};

// An ACL that names the other user, and a group the caller shares with it.
const std::vector<OpenToAnotherAccount>& WaysAnotherAccountMayWrite();

// A FIFO at `path` whose read end this object holds open without blocking,
// so that a writer opening it does not hang: whatever was written into it can
// be read back with Drain().
class PlantedFifo {
public:
    explicit PlantedFifo(const std::filesystem::path& path);
    ~PlantedFifo();
    PlantedFifo(const PlantedFifo&) = delete;
    PlantedFifo& operator=(const PlantedFifo&) = delete;

    bool ok() const { return readFd_ >= 0; }
    // Everything written into the FIFO so far.
    std::string Drain();

private:
    int readFd_ = -1;
};

}  // namespace Gloamvale::Testing
