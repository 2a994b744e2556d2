#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Gloamvale::Core {

// Reads a small regular file (a detached signature, for example) as bytes and
// drops trailing LF, CR, blanks and tabs. Anything that is not a readable
// regular file (missing, a directory, a FIFO) gives the empty text.
std::string ReadFileText(const std::filesystem::path& path);

enum class FileReadOutcome {
    Read,
    NotOpened,   // missing, unopenable, or not a regular file (a FIFO, a folder)
    TooLarge,    // longer than the limit: `bytes` holds its first limit + 1 bytes
    ReadFailed,  // a read error after the open
};

// Reads a whole regular file as bytes, at most `maxBytes` of them. The open
// never blocks: a FIFO is refused, not waited on. On any outcome but Read
// and TooLarge, `bytes` is empty.
FileReadOutcome ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes);

// The same from a descriptor the caller opened (and judged), read from its
// current offset; NotOpened when it is not a regular file.
FileReadOutcome ReadOpenFile(int fd, std::uint64_t maxBytes, std::string& bytes);

// `text` without its trailing LF, CR, blanks and tabs, as ReadFileText gives it.
std::string TrimSignatureText(std::string text);

}  // namespace Gloamvale::Core
