#pragma once

#include <string>
#include <string_view>

namespace Gloamvale::Core {

// Escapes bytes for a JSON string body: the two-character escapes for
// \b \t \n \f \r " and backslash, \u00XX (capital hex) for other bytes below
// 0x20; every other byte, UTF-8 included, passes unchanged.
std::string EscapeJsonString(std::string_view text);

}  // namespace Gloamvale::Core
