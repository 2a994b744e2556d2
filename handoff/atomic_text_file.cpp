#include "handoff/atomic_text_file.h"

#include <string>

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"

namespace Gloamvale::Handoff {

namespace fs = std::filesystem;

bool WriteTextFileAtomically(const fs::path& path, std::string_view text) {
    // Whatever lies at the pending name (a file left by a killed run, a link
    // or a FIFO someone put there) is removed, never opened; the rename
    // replaces what is at the target without opening it.
    return !path.empty() &&
           !Core::Os::WriteFileAtomic(path, text, {.tempSuffix = Core::InstallFolderNames::kPendingSuffix},
                                      Core::Os::FolderRule::MadeIfMissing);
}

bool WriteSignatureSidecar(const fs::path& filePath, std::string_view signatureHex) {
    std::string text(signatureHex);
    text += '\n';
    return WriteTextFileAtomically(filePath.string() + ".sig", text);
}

}  // namespace Gloamvale::Handoff
