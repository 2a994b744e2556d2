#include "core/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace Gloamvale::Core {

FileReadOutcome ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes) {
    bytes.clear();
    // O_NONBLOCK keeps a FIFO from blocking the open; fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return FileReadOutcome::NotOpened;
    }
    const FileReadOutcome outcome = ReadOpenFile(fd, maxBytes, bytes);
    ::close(fd);
    return outcome;
}

FileReadOutcome ReadOpenFile(int fd, std::uint64_t maxBytes, std::string& bytes) {
    bytes.clear();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileReadOutcome::NotOpened;
    }
    FileReadOutcome outcome = FileReadOutcome::Read;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            bytes.clear();
            outcome = FileReadOutcome::ReadFailed;
            break;
        }
        if (got == 0) {
            break;
        }
        // The file may grow while it is read: the limit counts what arrived.
        const std::uint64_t room = maxBytes - bytes.size() + 1;
        bytes.append(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(got))));
        if (bytes.size() > maxBytes) {
            outcome = FileReadOutcome::TooLarge;
            break;
        }
    }
    return outcome;
}

std::string TrimSignatureText(std::string text) {
    while (!text.empty()) {
        const char last = text.back();
        if (last != '\n' && last != '\r' && last != ' ' && last != '\t') {
            break;
        }
        text.pop_back();
    }
    return text;
}

std::string ReadFileText(const std::filesystem::path& path) {
    std::string text;
    if (ReadRegularFile(path, UINT64_MAX - 1, text) != FileReadOutcome::Read) {
        text.clear();
    }
    return TrimSignatureText(std::move(text));
}

}  // namespace Gloamvale::Core
