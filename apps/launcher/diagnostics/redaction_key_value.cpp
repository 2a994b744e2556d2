#include "apps/launcher/diagnostics/redaction_key_value.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/launcher/diagnostics/redaction_secret_keys.h"
#include "apps/launcher/diagnostics/redaction_values.h"
#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

// White space from `pos`, line ends included: where it ends, and whether a
// line end written as such was crossed.
struct Gap {
    std::size_t end = 0;
    bool literalLineEnd = false;
};

Gap SkipWhiteSpace(const Scan& s, std::size_t pos) {
    Gap gap;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (!IsSpace(c)) {
            break;
        }
        gap.literalLineEnd = gap.literalLineEnd || (s.Literal(pos) && IsLineEnd(c));
    }
    gap.end = pos;
    return gap;
}

// A key and its bracket suffixes of a form field ("user[password]" reads
// "user.password").
struct KeyText {
    std::string key;
    std::size_t nameEnd = 0;  // where the key's own characters end
    std::size_t end = 0;      // where its suffixes end
};

KeyText KeyTextAt(const Scan& s, std::size_t pos) {
    KeyText text;
    text.nameEnd = pos;
    while (text.nameEnd < s.size() && IsKeyChar(s[text.nameEnd])) {
        ++text.nameEnd;
    }
    text.key = std::string(s.Slice(pos, text.nameEnd));
    std::size_t i = text.nameEnd;
    while (i < s.size() && s[i] == '[') {
        std::size_t close = i + 1;
        while (close < s.size() && IsKeyChar(s[close])) {
            ++close;
        }
        if (close >= s.size() || s[close] != ']') {
            break;
        }
        text.key += '.';
        text.key += s.Slice(i + 1, close);
        i = close + 1;
    }
    text.end = i;
    return text;
}

// "src/token.rs:17:5:", "auth/password.go:42": a file name with an
// extension, a ":" and a line number is a source location of a trace or a
// panic, not a key and its value. An extension that names a secret itself
// ("x.token:42"), or a key whose last word does ("session.id:42"), stays a key.
bool IsSourceLocation(const Scan& s, const KeyText& key, const KeyClass& kind) {
    const std::string_view name = key.key;
    const std::size_t dot = name.rfind('.');
    if (!kind.describesSecret || key.end != key.nameEnd || dot == std::string_view::npos || dot == 0 ||
        dot + 1 == name.size() || !Core::Ascii::IsLetter(name[dot + 1])) {
        return false;
    }
    const std::string_view extension = name.substr(dot + 1);
    if (!std::all_of(extension.begin(), extension.end(),
                     [](char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c); }) ||
        ClassifyKey(extension).kind != SecretKey::None) {
        return false;
    }
    const std::size_t colon = key.nameEnd;
    if (colon + 1 >= s.size() || s[colon] != ':' || !s.Literal(colon) || !Core::Ascii::IsDigit(s[colon + 1]) ||
        !s.Literal(colon + 1)) {
        return false;
    }
    std::size_t i = colon + 1;
    while (i < s.size() && Core::Ascii::IsDigit(s[i])) {
        ++i;
    }
    return i >= s.size() || !IsWordChar(s[i]);
}

// How a key is given its value: ":" or "=" (also %3A, %3D), or an option's
// blank; where the value is read and where it begins.
struct Assignment {
    ValueContext where;
    bool option = false;     // "--password hunter2": an option and its argument
    std::uint8_t level = 0;  // the round of percent decoding the ":" or "=" came from
    std::size_t valueBegin = 0;
};

// From the key's end over an optional closing quote and blanks (and a line
// end, as JSON may be laid out) to its ":" or "=", or to an option's argument.
std::optional<Assignment> AssignmentAfter(const Scan& s, std::size_t pos, const KeyText& key,
                                          std::uint8_t openStrings) {
    Assignment a;
    a.where.strings = openStrings;
    std::size_t i = key.end;
    bool closingQuote = false;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        if (s[i] == '"') {
            a.where.strings = AfterQuote(a.where.strings, s.Depth(i));
            a.where.keyQuote = s.Depth(i);
            a.where.jsonMember = true;
        }
        ++i;
        closingQuote = true;
    }
    const std::size_t blanksBegin = i;
    while (i < s.size() && IsBlankOnLine(s[i])) {
        ++i;
    }
    // "key" then ":" on a line of its own, as JSON may be laid out.
    if (i < s.size() && IsLineEnd(s[i])) {
        const Gap gap = SkipWhiteSpace(s, i);
        if (gap.end < s.size() && (s[gap.end] == ':' || s[gap.end] == '=')) {
            a.where.strings = gap.literalLineEnd ? 0 : a.where.strings;
            i = gap.end;
        }
    }
    const char at = i < s.size() ? s[i] : '\0';
    const bool assignment = i < s.size() && (at == ':' || at == '=');
    a.level = assignment ? s.Level(i) : 0;
    a.where.jsonMember = a.where.jsonMember && assignment && at == ':';
    a.where.equals = assignment && at == '=';
    const char before = a.where.equals && pos > 0 ? s[pos - 1] : '\0';
    a.where.queryParameter = before == '?' || before == '&';
    // "token: expired": a key in prose, not written as JSON or key=value.
    const char after = assignment && i + 1 < s.size() ? s[i + 1] : '\0';
    a.where.prose = assignment && a.level == 0 && !closingQuote && at == ':' && (after == ' ' || after == '\t');
    a.option = !assignment && !closingQuote && i > blanksBegin && key.key.size() > 2 && key.key[0] == '-' &&
               key.key[1] == '-' && i < s.size() && at != '-' && !IsLineEnd(at);
    if (!assignment && !a.option) {
        return std::nullopt;
    }
    a.valueBegin = assignment ? i + 1 : i;
    return a;
}

// Every unit from `pos` up to and with the first ":" or "=" is written as
// such, no escape.
bool WrittenUpToAssignment(const Scan& s, std::size_t pos) {
    for (; pos < s.size(); ++pos) {
        if (!s.Literal(pos)) {
            return false;
        }
        if (const char c = s[pos]; c == ':' || c == '=') {
            return true;
        }
    }
    return false;
}

// Over the blanks after ":" or "=" (an encoded one's "+" too) to the value;
// when nothing follows on the key's line, to a value on a later line that is
// no key of its own.
void SkipToValue(const Scan& s, Assignment& a) {
    const bool encoded = a.level > 0;
    std::size_t i = a.valueBegin;
    char c = '\0';  // the unit at i
    for (; i < s.size(); ++i) {
        c = s[i];
        if (!IsBlankOnLine(c) && !(encoded && c == '+' && s.Level(i) == 0)) {
            break;
        }
    }
    if (!a.option && !encoded && i < s.size() && IsLineEnd(c)) {
        const Gap gap = SkipWhiteSpace(s, i);
        // A word whose quote closes the string the key stands in is no key
        // of its own ("\"token=\nS\":"): its ":" stands outside that
        // string. Nor is one written with an escape ("a%52b:").
        const bool keyFollows = StartsKeyAndAssignment(s, gap.end) && WrittenUpToAssignment(s, gap.end) &&
                                !(!gap.literalLineEnd && ClosesItsString(s, gap.end, a.where.strings));
        if (gap.end < s.size() && !keyFollows) {
            a.where.strings = gap.literalLineEnd ? 0 : a.where.strings;
            a.where.nextLine = true;
            a.where.acrossLines = gap.literalLineEnd;
            a.where.prose = false;
            i = gap.end;
        }
    }
    a.valueBegin = i;
}

// The value an option, an encoded key or a key written as such is given.
std::optional<Match> ValueOfKey(const Scan& s, PassMemory& memory, const Assignment& a, const KeyClass& kind) {
    if (a.option) {
        return ArgumentAt(s, memory, a.valueBegin, kind, a.where.strings);
    }
    if (a.level > 0) {
        if (const std::optional<std::size_t> end = EncodedValueEnd(s, a.valueBegin, kind, a.level)) {
            return Match{a.valueBegin, *end};
        }
        return std::nullopt;
    }
    return ValueAt(s, memory, a.valueBegin, kind, a.where);
}

}  // namespace

std::optional<std::size_t> SecretKeyAssignmentAt(const Scan& s, std::size_t pos) {
    std::size_t i = pos;
    while (i < s.size() && IsKeyChar(s[i])) {
        ++i;
    }
    if (ClassifyKey(s.Slice(pos, i)).kind == SecretKey::None) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        ++i;
    }
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
    return i < s.size() && (s[i] == ':' || s[i] == '=') ? std::optional<std::size_t>(i) : std::nullopt;
}

bool SecretKeyAssignedAt(const Scan& s, std::size_t pos) { return SecretKeyAssignmentAt(s, pos).has_value(); }

bool ClosesItsString(const Scan& s, std::size_t pos, std::uint8_t strings) {
    std::size_t end = pos;
    while (end < s.size() && IsKeyChar(s[end])) {
        ++end;
    }
    return end < s.size() && s[end] == '"' && s.Depth(end) < strings;
}

Look KeyValueAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    if (pos > 0 && pos != memory.afterMatch && IsKeyChar(s[pos - 1])) {
        return NoneBefore(pos + 1);
    }
    const KeyText key = KeyTextAt(s, pos);
    std::optional<Assignment> assignment = AssignmentAfter(s, pos, key, memory.openStrings);
    if (!assignment) {
        return NoneBefore(key.nameEnd);
    }
    // Only a secret's key has a value to look for.
    const KeyClass kind = ClassifyKey(key.key);
    if (kind.kind == SecretKey::None) {
        return NoneBefore(key.nameEnd);
    }
    SkipToValue(s, *assignment);
    if (assignment->valueBegin >= s.size() || IsSourceLocation(s, key, kind)) {
        return NoneBefore(key.nameEnd);
    }
    const std::optional<Match> match = ValueOfKey(s, memory, *assignment, kind);
    if (!match) {
        return NoneBefore(key.nameEnd);
    }
    return Found(*match);
}

}  // namespace Gloamvale::Launcher::Redaction
