#include "apps/launcher/diagnostics/diagnostics_text.h"

#include <fcntl.h>

#include <utility>

#include "core/os/regular_file.h"

namespace Gloamvale::Launcher {

std::string PathToGenericString(const std::filesystem::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

std::vector<std::uint8_t> TextToBytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string ReadBoundedFileTextAt(int dirFd, const char* name, std::uint64_t maxBytes) {
    // Never through a symlink and never blocking on a FIFO: only a regular
    // file itself is read, and one that grew past the bound meanwhile is
    // refused rather than cut.
    Core::Os::FileRead read = Core::Os::ReadFileAt(dirFd, name, maxBytes);
    return read.outcome == Core::Os::FileReadOutcome::Read ? std::move(read.bytes) : std::string();
}

std::string ReadBoundedFileText(const std::filesystem::path& path, std::uint64_t maxBytes) {
    return ReadBoundedFileTextAt(AT_FDCWD, path.c_str(), maxBytes);
}

}  // namespace Gloamvale::Launcher
