/*
 * Parses decimal text into fixed-width integers. A shared digit loop checks overflow against a
 * caller's limit before each step, and the two ParseUnsignedOption overloads choose the limit for
 * their width. ParseNonNegativeInt32 keeps its own loop so that it can accept a leading minus
 * sign.
 */
#include "update/number_parsing.h"

namespace Gloamvale::Update {
namespace {

// Writes out only when every character is a digit and the value never passes limit.
bool ParseUnsignedDecimal(std::string_view text, std::uint64_t limit, std::uint64_t& out) {
    if (text.empty()) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // The check comes before the multiply, so value * 10 + digit cannot wrap. With limit
        // 4294967295, value 429496729 and digit 6, (4294967295 - 6) / 10 is 429496728, so the text
        // is refused, while digit 5 passes.
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

bool ParseNonNegativeInt32(std::string_view text, std::int32_t& out) {
    if (text.empty()) {
        return false;
    }
    std::size_t index = 0;
    const bool negative = text[0] == '-';
    if (negative) {
        ++index;
    }
    // Magnitude limit of the signed 32-bit range on either side of zero.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    std::uint64_t value = 0;
    const std::size_t firstDigit = index;
    for (; index < text.size() && text[index] >= '0' && text[index] <= '9'; ++index) {
        value = value * 10 + static_cast<std::uint64_t>(text[index] - '0');
        // The value is checked after each digit, so it stays at most limit * 10 + 9 and cannot
        // wrap however many digits follow.
        if (value > limit) {
            return false;
        }
    }
    // This fails when there are no digits ("" or "-") or when any character is left over, such as
    // a second minus or a trailing blank.
    if (index == firstDigit || index != text.size()) {
        return false;
    }
    // "-2147483648" gets through the negative limit only to fail here.
    if (negative && value != 0) {
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

bool ParseUnsignedOption(std::string_view text, std::uint32_t& value) {
    std::uint64_t parsed = 0;
    if (!ParseUnsignedDecimal(text, 0xFFFFFFFFull, parsed)) {
        return false;
    }
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

bool ParseUnsignedOption(std::string_view text, std::uint64_t& value) {
    return ParseUnsignedDecimal(text, 0xFFFFFFFFFFFFFFFFull, value);
}

}  // namespace Gloamvale::Update
