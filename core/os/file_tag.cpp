/*
 * Stores and reads short text tags as extended attributes under a fixed user-namespace prefix.
 */
#include "core/os/file_tag.h"

#include <sys/xattr.h>

#include <array>

namespace Gloamvale::Core::Os {
namespace {

std::string AttributeName(std::string_view name) { return "user.gloamvale." + std::string(name); }

constexpr std::size_t kMaxTagBytes = 256;

}  // namespace

// Longer values are refused, so every tag written fits ReadFileTag's buffer.
bool SetFileTag(int fd, std::string_view name, std::string_view value) {
    if (value.size() > kMaxTagBytes) {
        return false;
    }
    return ::fsetxattr(fd, AttributeName(name).c_str(), value.data(), value.size(), 0) == 0;
}

std::string ReadFileTag(int fd, std::string_view name) {
    std::array<char, kMaxTagBytes> buffer{};
    const ssize_t n = ::fgetxattr(fd, AttributeName(name).c_str(), buffer.data(), buffer.size());
    // A failed read and an empty tag both read as no tag.
    if (n <= 0) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace Gloamvale::Core::Os
