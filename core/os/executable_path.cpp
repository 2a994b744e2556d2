#include "core/os/executable_path.h"

#include <unistd.h>

#include <string>

namespace Gloamvale::Core::Os {

std::filesystem::path CurrentExecutablePath() {
    // readlink does not say whether it truncated: grow until the answer fits.
    std::string buffer(256, '\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 4);
    }
    return {};
}

}  // namespace Gloamvale::Core::Os
