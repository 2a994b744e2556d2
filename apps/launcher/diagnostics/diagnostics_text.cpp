#include "apps/launcher/diagnostics/diagnostics_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/os/regular_file.h"
#include "core/os/unique_fd.h"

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

std::string ReadBoundedFileTextAt(int dirFd, const char* name, std::uint64_t maxBytes) {
    // Never through a symlink and never blocking on a FIFO: only a regular
    // file itself is read, checked on the descriptor that was opened.
    std::error_code error;
    struct stat info {};
    const Core::Os::UniqueFd fd = Core::Os::OpenRegularFileAt(dirFd, name, O_RDONLY, error, &info);
    if (!fd || static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return {};
    }
    // Read one byte past the bound, so a file that grew meanwhile is refused
    // rather than cut.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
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
            return {};
        }
    }
    if (got > maxBytes) {
        return {};
    }
    text.resize(got);
    return text;
}

std::string ReadBoundedFileText(const std::filesystem::path& path, std::uint64_t maxBytes) {
    return ReadBoundedFileTextAt(AT_FDCWD, path.c_str(), maxBytes);
}

}  // namespace Gloamvale::Launcher
