#include "apps/launcher/diagnostics/diagnostics_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Gloamvale::Launcher {

std::string PathToGenericString(const std::filesystem::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

std::vector<std::uint8_t> TextToBytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string ReadBoundedFileText(const std::filesystem::path& path, std::uint64_t maxBytes) {
    // O_NONBLOCK keeps a FIFO from blocking the open; fstat then refuses
    // anything but a regular file, checked on the file that was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        ::close(fd);
        return {};
    }
    // Read one byte past the bound, so a file that grew meanwhile is refused
    // rather than cut.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (got > maxBytes) {
                break;
            }
            if (got == text.size()) {
                text.resize(text.size() + 65'536);
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return {};
        }
    }
    ::close(fd);
    if (got > maxBytes) {
        return {};
    }
    text.resize(got);
    return text;
}

}  // namespace Gloamvale::Launcher
