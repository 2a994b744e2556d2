#pragma once

#include <filesystem>
#include <string>

namespace Gloamvale::Core {

// Reads a small regular file (a detached signature, for example) as bytes and
// drops trailing LF, CR, blanks and tabs. Anything that is not a readable
// regular file (missing, a directory, a FIFO) gives the empty text.
std::string ReadFileText(const std::filesystem::path& path);

}  // namespace Gloamvale::Core
