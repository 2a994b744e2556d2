#pragma once

#include <string_view>

namespace Gloamvale::Core {

// True when one of argv[1..argc-1] equals `name` exactly (no prefix, no case
// folding, no "=value" form). Null entries never match.
bool HasArgument(int argc, const char* const* argv, std::string_view name);

// The argument after the first exact match of `name` among argv[1..argc-2];
// an empty view (null data) when absent, last, or followed by a null entry.
// The view points into argv.
std::string_view GetOptionValue(int argc, const char* const* argv, std::string_view name);

}  // namespace Gloamvale::Core
