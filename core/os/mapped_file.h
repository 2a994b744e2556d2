#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace Gloamvale::Core::Os {

// A read-only view of a whole regular file through a private memory map, so
// that packages of any size are read without copying them into memory. The
// map is released when the view goes away. An empty file is a valid, empty
// view (there is nothing to map).
//
// The map reflects the file as it is on disk: callers map files they own
// (staged or installed packages); a file truncated by someone else while
// mapped would fault on access.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opens and maps `path`. Anything that is not a regular file (missing, a
    // folder, a FIFO, a device) is refused with an error and an empty view.
    static MappedFile Open(const std::filesystem::path& path, std::error_code& error);

    // Maps the file open at `fd`, with the same refusals; the descriptor stays
    // open and the caller's, so that reads through it and the view see one file.
    static MappedFile Map(int fd, std::error_code& error);

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void Release();

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace Gloamvale::Core::Os
