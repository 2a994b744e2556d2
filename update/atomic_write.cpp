#include "update/atomic_write.h"

#include <string>
#include <system_error>

#include "core/os/atomic_file.h"

namespace Gloamvale::Launcher {

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    try {
        std::error_code error;
        const std::filesystem::path parent = path.parent_path();
        if (!parent.empty()) {
            std::filesystem::create_directories(parent, error);
            if (error) {
                return false;
            }
        }
        const std::filesystem::path temp = path.native() + ".tmp";
        return !Core::Os::WriteFileAtomic(path, bytes, temp);
    } catch (...) {
        return false;
    }
}

}  // namespace Gloamvale::Launcher
