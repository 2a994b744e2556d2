#pragma once

#include <filesystem>
#include <string>

namespace Gloamvale::Core {

// A path as the command runners print it: its text in double quotes, with
// each backslash and double quote inside preceded by a backslash.
std::string FormatQuotedPath(const std::filesystem::path& path);

}  // namespace Gloamvale::Core
