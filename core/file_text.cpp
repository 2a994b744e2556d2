#include "core/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Gloamvale::Core {

std::string ReadFileText(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                if (got < 0) {
                    text.clear();
                }
                break;
            }
        }
    }
    ::close(fd);

    while (!text.empty()) {
        const char last = text.back();
        if (last != '\n' && last != '\r' && last != ' ' && last != '\t') {
            break;
        }
        text.pop_back();
    }
    return text;
}

}  // namespace Gloamvale::Core
