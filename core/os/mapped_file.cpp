/*
 * Maps a whole regular file read-only and private, and owns that map as a move-only view. Open
 * gets a descriptor that cannot block on a FIFO, hands it to Map, then closes it. Map uses fstat
 * to check that the descriptor is a regular file whose size fits size_t, and only then calls mmap.
 * A move hands over the pointer and size and leaves the source empty. Release, run by the
 * destructor and by move assignment, unmaps only while a pointer is held.
 */
#include "core/os/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/os/last_error.h"

namespace Gloamvale::Core::Os {
namespace {

}  // namespace

MappedFile::~MappedFile() { Release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this check, a self-move would unmap the view and leave it empty.
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void MappedFile::Release() {
    if (data_ != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    // Resetting both fields makes a second Release, such as the destructor of a moved-from view, a
    // no-op.
    data_ = nullptr;
    size_ = 0;
}

MappedFile MappedFile::Open(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; it has no
    // effect on a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = LastError();
        return {};
    }
    MappedFile view = Map(fd, error);
    // The map stays valid after the descriptor is closed.
    ::close(fd);
    return view;
}

MappedFile MappedFile::Map(int fd, std::error_code& error) {
    error.clear();
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = LastError();
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
        return {};
    }
    // mmap rejects a length of zero, so an empty file returns an empty view with the error still
    // cleared.
    if (info.st_size <= 0) {
        return {};
    }
    // Where size_t is 32 bits and off_t is 64, a 5 GiB file would pass fstat but could not be
    // mapped whole, so it is refused here.
    if (static_cast<std::uintmax_t>(info.st_size) > std::numeric_limits<std::size_t>::max()) {
        error = std::make_error_code(std::errc::file_too_large);
        return {};
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        error = LastError();
        return {};
    }
    return MappedFile(static_cast<const std::uint8_t*>(mapped), size);
}

}  // namespace Gloamvale::Core::Os
