#pragma once

#include <cstdint>
#include <string_view>

namespace Gloamvale::Update {

// True, storing the value, when the whole text is a decimal signed 32-bit
// number (optional leading "-", ASCII digits only, no overflow) that is not
// negative: "007" gives 7 and "-0" gives 0, while "+1", blanks, "0x10" and
// 2147483648 fail. On failure `out` is unchanged.
bool ParseNonNegativeInt32(std::string_view text, std::int32_t& out);

// True, storing the value, when the whole text is unsigned decimal (ASCII
// digits only, leading zeros allowed) that fits the target: no sign, blank,
// point or prefix. On failure `value` is unchanged. Option values of the
// updater and the bootstrapper (process ids, time-outs, poll intervals).
bool ParseUnsignedOption(std::string_view text, std::uint32_t& value);
bool ParseUnsignedOption(std::string_view text, std::uint64_t& value);

}  // namespace Gloamvale::Update
