#include "apps/launcher/diagnostics/redaction_scan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Gloamvale::Launcher::Redaction {

bool HasWordAt(const Scan& s, std::size_t pos, std::string_view word) {
    if (pos > s.size() || s.size() - pos < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (Core::Ascii::ToLower(s[pos + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

bool HasTextAt(const Scan& s, std::size_t pos, std::string_view word) {
    if (pos > s.size() || s.size() - pos < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (s[pos + i] != word[i]) {
            return false;
        }
    }
    return true;
}

bool HasWord(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (Core::Ascii::ToLower(text[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

bool WrittenAsText(const Scan& s, std::size_t i) {
    if (s.Level(i) > 0) {
        return true;
    }
    const char last = s.WrittenLast(i);
    return last != 'n' && last != 'r' && last != 't';
}

bool BlankAsWritten(const Scan& s, std::size_t i) {
    return IsBlankOnLine(s[i]) && (s.Literal(i) || !WrittenAsText(s, i));
}

bool IsEscapeLetterAt(const Scan& s, std::size_t pos) {
    if (pos == 0 || pos >= s.size() || s[pos - 1] != '\\') {
        return false;
    }
    const char c = s[pos];
    return c == 'n' || c == 't' || c == 'r' || c == 'b' || c == 'f';
}

std::uint8_t AfterQuote(std::uint8_t open, std::uint8_t depth) {
    if (depth < open) {
        return depth;
    }
    if (depth == open && open < 255) {
        return static_cast<std::uint8_t>(open + 1);
    }
    return open;
}

std::string QuoteForm(std::uint8_t depth) {
    const std::size_t backslashes = depth < 20 ? (std::size_t{1} << depth) - 1 : 0;
    return std::string(backslashes, '\\') + '"';
}

}  // namespace Gloamvale::Launcher::Redaction
