#pragma once

#include <filesystem>
#include <string>

#include "core/os/regular_file.h"

namespace Gloamvale::Core {

// The bounded reader's words, where the readers of this header use them.
using Os::FileReadOutcome;
using Os::ReadOpenFile;

// Reads a small regular file (a detached signature, for example) as bytes and
// drops trailing LF, CR, blanks and tabs. Anything that is not a readable
// regular file (missing, a directory, a FIFO, a link) gives the empty text.
std::string ReadFileText(const std::filesystem::path& path);

// Adapter over Os::ReadFileAt for a path: the whole regular file at `path`
// (a link at its last name is not followed, a FIFO is refused, not waited
// on), at most `maxBytes` bytes. On any outcome but Read and TooLarge,
// `bytes` is empty.
FileReadOutcome ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes);

// `text` without its trailing LF, CR, blanks and tabs, as ReadFileText gives it.
std::string TrimSignatureText(std::string text);

}  // namespace Gloamvale::Core
