#include "trust/file_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Gloamvale::Launcher {

FileChunksOutcome StreamFileChunks(const std::filesystem::path& path,
                                   const std::function<void(std::span<const std::uint8_t>)>& consume) {
    // O_NONBLOCK keeps a FIFO swapped in after the caller's check from
    // blocking the open; fstat then refuses anything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return FileChunksOutcome::OpenFailed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileChunksOutcome::OpenFailed;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<std::uint8_t> buffer(kFileChunkBytes, 0);
    FileChunksOutcome outcome = FileChunksOutcome::Complete;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            outcome = FileChunksOutcome::ReadFailed;
            break;
        }
    }
    ::close(fd);
    return outcome;
}

}  // namespace Gloamvale::Launcher
