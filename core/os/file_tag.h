#pragma once

#include <string>
#include <string_view>

// A short text kept with an open file in a user extended attribute: it stays
// with the file's bytes (also across a rename) and needs no file of its own.
namespace Gloamvale::Core::Os {

// False when the file system keeps no user attributes (the caller then treats
// the file as untagged).
bool SetFileTag(int fd, std::string_view name, std::string_view value);

// The tag's text; empty when the file has none or it cannot be read.
std::string ReadFileTag(int fd, std::string_view name);

}  // namespace Gloamvale::Core::Os
