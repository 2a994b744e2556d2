#include "handoff/atomic_text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"

namespace Gloamvale::Handoff {

namespace fs = std::filesystem;

bool WriteTextFileAtomically(const fs::path& path, std::string_view text) {
    // Whatever lies at the pending name (a file left by a killed run, a link
    // or a FIFO someone put there) is removed, never opened; the rename
    // replaces what is at the target without opening it.
    if (path.empty() || (path.has_parent_path() && Core::Os::CreateFoldersWithMode(path.parent_path()))) {
        return false;
    }
    return !Core::Os::WriteFileAtomicInFolder(path, text, Core::InstallFolderNames::kPendingSuffix);
}

bool WriteSignatureSidecar(const fs::path& filePath, std::string_view signatureHex) {
    std::string text(signatureHex);
    text += '\n';
    return WriteTextFileAtomically(filePath.string() + ".sig", text);
}

}  // namespace Gloamvale::Handoff
