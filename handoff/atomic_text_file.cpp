#include "handoff/atomic_text_file.h"

#include <string>

#include "core/os/atomic_file.h"

namespace Gloamvale::Launcher {

bool WriteTextFileAtomically(const std::filesystem::path& path, std::string_view text) {
    return !path.empty() && !Core::Os::WriteFileAtomicBeside(path, text, ".pending");
}

bool WriteSignatureSidecar(const std::filesystem::path& filePath, std::string_view signatureHex) {
    std::string text(signatureHex);
    text += '\n';
    return WriteTextFileAtomically(filePath.string() + ".sig", text);
}

}  // namespace Gloamvale::Launcher
