#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/os/unique_fd.h"

// An exclusive advisory lock (flock) that keeps two runs of one account apart,
// held on an owner-only lock file in the folder it guards: another account
// can neither open that file nor so take or block the lock. The lock goes
// with the descriptor, so it is released when the object goes away or its
// process ends, however it ends.
namespace Gloamvale::Core::Os {

struct LockFile {
    UniqueFd fd;              // open while held
    bool busy = false;        // another run kept it for the whole wait
    pid_t holderPid = 0;      // that run's process id, when the system tells it
    std::string refusal;      // why it is not held (one sentence); empty when held

    bool held() const { return static_cast<bool>(fd); }
};

// Takes the lock file `name` in the existing folder `folder`, waiting up to
// `wait` for another holder to let go. The file is created 0600 when missing
// (never through a link); one that is there is used only when it is a regular
// file of the caller's that no other account can open. Anything else there,
// or a folder that cannot be opened, leaves it not held with the reason.
LockFile TakeLockFile(const std::filesystem::path& folder, std::string_view name, std::chrono::milliseconds wait);

}  // namespace Gloamvale::Core::Os
