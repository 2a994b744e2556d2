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
    const FileChunksOutcome outcome = StreamDescriptorChunks(fd, consume);
    ::close(fd);
    return outcome;
}

FileChunksOutcome StreamDescriptorChunks(int fd, const std::function<void(std::span<const std::uint8_t>)>& consume) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileChunksOutcome::OpenFailed;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<std::uint8_t> buffer(kFileChunkBytes, 0);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got > 0) {
            consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
            offset += got;
        } else if (got == 0) {
            return FileChunksOutcome::Complete;
        } else if (errno != EINTR) {
            return FileChunksOutcome::ReadFailed;
        }
    }
}

}  // namespace Gloamvale::Launcher
