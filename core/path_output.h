#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Gloamvale::Core {

// A text as the programs quote it in their messages: in double quotes, with
// each backslash and double quote inside preceded by a backslash.
std::string FormatQuotedText(std::string_view text);

// A path as the command runners print it: FormatQuotedText of its text.
std::string FormatQuotedPath(const std::filesystem::path& path);

}  // namespace Gloamvale::Core
