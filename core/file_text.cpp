/*
 * Bounded readers of small text files, all over Os::ReadFileAt; the two text readers trim trailing
 * whitespace through TrimSignatureText.
 */
#include "core/file_text.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Gloamvale::Core {

FileReadOutcome ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes) {
    Os::FileRead read = Os::ReadFileAt(AT_FDCWD, path.native(), maxBytes);
    bytes = std::move(read.bytes);
    return read.outcome;
}

std::string TrimSignatureText(std::string text) {
    while (!text.empty()) {
        const char last = text.back();
        if (last != '\n' && last != '\r' && last != ' ' && last != '\t') {
            break;
        }
        text.pop_back();
    }
    return text;
}

std::string ReadFileText(const std::filesystem::path& path) {
    std::string text;
    // Only a complete read counts: TooLarge, with its partial bytes, becomes empty.
    if (ReadRegularFile(path, kMaxSignatureTextBytes, text) != FileReadOutcome::Read) {
        text.clear();
    }
    return TrimSignatureText(std::move(text));
}

std::string ReadFirstLineAt(int dirFd, std::string_view name) {
    Os::FileRead read = Os::ReadFileAt(dirFd, name, kMaxSignatureTextBytes);
    // Unlike ReadFileText, a TooLarge read still gives its first line, since that line can end
    // within the bytes read.
    if (read.outcome != FileReadOutcome::Read && read.outcome != FileReadOutcome::TooLarge) {
        return {};
    }
    // With no LF, find gives npos and min turns it into size, so erase removes nothing and the
    // whole read is kept as the line.
    read.bytes.erase(std::min(read.bytes.find('\n'), read.bytes.size()));
    return TrimSignatureText(std::move(read.bytes));
}

}  // namespace Gloamvale::Core
