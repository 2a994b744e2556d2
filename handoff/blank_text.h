#pragma once

#include <string_view>

namespace Gloamvale::Handoff {

// True for an empty text or one of only blanks, tabs, line feeds and carriage
// returns (a vertical tab or form feed is not blank).
constexpr bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace Gloamvale::Handoff
