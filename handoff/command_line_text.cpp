/*
 * Two separate pure text functions for Windows command lines. QuoteWindowsArgument wraps one
 * UTF-16 argument in quotes, holding back each run of backslashes until it sees what follows the
 * run. Utf8ToWide decodes UTF-8 one sequence at a time into UTF-16 and gives up on the whole text
 * at the first invalid sequence.
 */
#include "handoff/command_line_text.h"

#include <cstdint>

namespace Gloamvale::Handoff {

std::u16string QuoteWindowsArgument(std::u16string_view text) {
    std::u16string quoted;
    // Two extra for the quotes; escapes may still grow the string past this.
    quoted.reserve(text.size() + 2);
    quoted.push_back(u'"');
    // Backslashes seen but not yet written, since their count depends on the next character.
    std::size_t backslashes = 0;
    for (const char16_t ch : text) {
        if (ch == u'\\') {
            ++backslashes;
            continue;
        }
        if (ch == u'"') {
            // n backslashes before an inner quote become 2n+1: n pairs for n literal backslashes,
            // one to escape the quote, so a\"b becomes "a\\\"b".
            quoted.append(2 * backslashes + 1, u'\\');
        } else {
            // Backslashes before any other character are literal to the parser and are written as
            // they are.
            quoted.append(backslashes, u'\\');
        }
        quoted.push_back(ch);
        backslashes = 0;
    }
    quoted.append(2 * backslashes, u'\\');
    quoted.push_back(u'"');
    return quoted;
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            return {};
        }
        // Checked before reading continuation bytes, so a sequence cut off at the end is refused
        // rather than read past the text.
        if (text.size() - i < length) {
            return {};
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return {};
            }
            code = (code << 6) | (next & 0x3F);
        }
        // The minimum refuses overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return {};
        }
        // U+1F3AE less 0x10000 is 0xF3AE; 0xF3AE >> 10 is 0x3C giving 0xD83C, and 0xF3AE & 0x3FF
        // is 0x3AE giving 0xDFAE.
        if (code >= 0x10000) {
            code -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return wide;
}

}  // namespace Gloamvale::Handoff
