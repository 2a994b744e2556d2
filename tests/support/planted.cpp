#include "tests/support/planted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Gloamvale::Testing {

bool GiveToOtherUser(const std::filesystem::path& path) { return ::lchown(path.c_str(), kOtherUid, kOtherGid) == 0; }

bool GiveToOtherGroup(const std::filesystem::path& path) {
    return ::lchown(path.c_str(), static_cast<uid_t>(-1), kOtherGid) == 0;
}

PlantedFifo::PlantedFifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0666) == 0) {
        readFd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
}

PlantedFifo::~PlantedFifo() {
    if (readFd_ >= 0) {
        ::close(readFd_);
    }
}

std::string PlantedFifo::Drain() {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(readFd_, buffer, sizeof buffer);
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace Gloamvale::Testing
