#pragma once

#include <cstdint>
#include <string_view>

namespace Gloamvale::Launcher {

// True, storing the value, when the whole text is a decimal signed 32-bit
// number (optional leading "-", ASCII digits only, no overflow) that is not
// negative: "007" gives 7 and "-0" gives 0, while "+1", blanks, "0x10" and
// 2147483648 fail. On failure `out` is unchanged.
bool ParseNonNegativeInt32(std::string_view text, std::int32_t& out);

}  // namespace Gloamvale::Launcher
