#include "apps/launcher/diagnostics/redaction_email.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

bool IsEmailDomainChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '.' || c == '-'; }

// Extensions of files the programs and their players name with an "@" in
// them (ship_icon@2x.png): such a name is no address. None of them is a
// top-level domain.
constexpr std::array<std::string_view, 38> kFileExtensions = {
    "png", "jpg", "jpeg", "gif", "bmp", "webp", "svg",  "ico", "tga", "dds", "ktx", "json", "jsonl",
    "log", "txt", "xml",  "ini", "cfg", "toml", "yaml", "yml", "csv", "tgz", "gz",  "xz",   "tar",
    "vdp", "pak", "dat",  "bin", "dll", "exe",  "ogg",  "wav", "ttf", "otf", "pdf", "dmp",
};

bool IsFileExtension(std::string_view word) {
    return std::any_of(kFileExtensions.begin(), kFileExtensions.end(),
                       [word](std::string_view extension) { return HasWord(word, extension); });
}

// The end of the address whose "@" stands at `at`, as the greedy pattern
// [A-Z0-9.\-]+\.[A-Z]{2,} finds it: the longest domain before a "." and at
// least two letters, then every letter that follows, where those letters
// are no file name's extension. None when there is no address.
std::optional<std::size_t> EmailEndAfterAt(const Scan& s, std::size_t at) {
    const std::size_t domainBegin = at + 1;
    std::size_t domainEnd = domainBegin;
    while (domainEnd < s.size() && IsEmailDomainChar(s[domainEnd])) {
        ++domainEnd;
    }
    // The dot needs at least one domain character before it and two letters after it.
    for (std::size_t dot = domainEnd; dot >= domainBegin + 4; --dot) {
        const std::size_t k = dot - 3;
        if (s[k] == '.' && Core::Ascii::IsLetter(s[k + 1]) && Core::Ascii::IsLetter(s[k + 2])) {
            std::size_t end = k + 3;
            while (end < domainEnd && Core::Ascii::IsLetter(s[end])) {
                ++end;
            }
            // A file name's extension: an address may still end at an
            // earlier dot ("pilot@example.org.log").
            if (!IsFileExtension(s.Slice(k + 1, end))) {
                return end;
            }
        }
    }
    return std::nullopt;
}

bool IsEmailLocalChar(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' ||
           c == '-';
}

// A unit of a local part: one of its characters, or one decoded from a
// percent escape, which is written with three of them ("%2F", "%0A"). Of the
// escapes without a backslash only percent ones stand for more than an "@".
bool IsEmailLocalUnit(const Scan& s, std::size_t pos) {
    const char c = s[pos];
    return IsEmailLocalChar(c) || (s.Level(pos) > 0 && c != '@');
}

}  // namespace

bool CanStartEmail(char c) { return c != '@'; }

Look EmailAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    if (pos > 0 && pos != memory.afterMatch && IsEmailLocalUnit(s, pos - 1)) {
        return NoneBefore(pos + 1);
    }
    std::size_t at = pos;
    while (at < s.size() && IsEmailLocalUnit(s, at)) {
        ++at;
    }
    if (at >= s.size() || s[at] != '@') {
        return NoneBefore(at);
    }
    if (const std::optional<std::size_t> end = EmailEndAfterAt(s, at)) {
        return Found(pos, *end);
    }
    // The domain may be the local part of the next address.
    return NoneBefore(at + 1);
}

}  // namespace Gloamvale::Launcher::Redaction
