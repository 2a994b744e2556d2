#include "handoff/atomic_text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/regular_file.h"

namespace Gloamvale::Launcher {

namespace fs = std::filesystem;

bool WriteTextFileAtomically(const fs::path& path, std::string_view text) {
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        error = Core::Os::CreateFoldersWithMode(parent);
        if (error) {
            return false;
        }
    }
    // Whatever lies at the pending name (a file left by a killed run, a link
    // or a FIFO someone put there) is removed, never opened: the pending file
    // is always one this call created.
    const fs::path pending = path.native() + ".pending";
    if (::unlink(pending.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    bool written = false;
    {
        const Core::Os::UniqueFd fd = Core::Os::CreateNewFile(pending, 0644, error);
        if (!fd) {
            return false;
        }
        written = !Core::Os::WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    }
    // The rename replaces whatever is at the target without opening it.
    if (!written || ::rename(pending.c_str(), path.c_str()) != 0) {
        ::unlink(pending.c_str());
        return false;
    }
    Core::Os::SyncDirectory(parent.empty() ? fs::path(".") : parent);
    return true;
}

bool WriteSignatureSidecar(const fs::path& filePath, std::string_view signatureHex) {
    std::string text(signatureHex);
    text += '\n';
    return WriteTextFileAtomically(filePath.string() + ".sig", text);
}

}  // namespace Gloamvale::Launcher
