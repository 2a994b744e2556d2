#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/os/regular_file.h"

namespace Gloamvale::Core {

// The bounded reader's words, where the readers of this header use them.
using Os::FileReadOutcome;
using Os::ReadOpenFile;

// A ".sig" holds 128 hex digits and a line end: a file far longer is no
// signature, and its readers read no further.
inline constexpr std::uint64_t kMaxSignatureTextBytes = 64 * 1024;

// Reads a small regular file (a detached signature, for example) as bytes and
// drops trailing LF, CR, blanks and tabs. Anything that is not a readable
// regular file (missing, a directory, a FIFO, a link) or is longer than
// kMaxSignatureTextBytes gives the empty text.
std::string ReadFileText(const std::filesystem::path& path);

// The first line of the entry `name` of the folder open as `dirFd` (with
// AT_FDCWD, `name` is a path), read by Os::ReadFileAt (never through a link
// at the name, never waiting on a FIFO; at most its first
// kMaxSignatureTextBytes + 1 bytes), without trailing LF, CR, blanks and
// tabs; empty when it cannot be read.
std::string ReadFirstLineAt(int dirFd, std::string_view name);

// Adapter over Os::ReadFileAt for a path: the whole regular file at `path`
// (a link at its last name is not followed, a FIFO is refused, not waited
// on), at most `maxBytes` bytes. On any outcome but Read and TooLarge,
// `bytes` is empty.
FileReadOutcome ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes);

// `text` without its trailing LF, CR, blanks and tabs, as ReadFileText gives it.
std::string TrimSignatureText(std::string text);

}  // namespace Gloamvale::Core
