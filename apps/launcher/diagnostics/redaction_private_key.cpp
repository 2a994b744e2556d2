#include "apps/launcher/diagnostics/redaction_private_key.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "apps/launcher/diagnostics/redaction_key_value.h"
#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

bool IsBase64Char(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '+' || c == '/' || c == '=';
}

bool IsPemLabelChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == ' '; }

// The end line of the block labelled `label`, in any letter case, at `pos`.
bool IsKeyEndAt(const Scan& s, std::size_t pos, std::string_view label) {
    const std::size_t labelAt = pos + 9;
    return HasWordAt(s, pos, "-----end ") && s.size() - labelAt >= label.size() + 5 &&
           std::equal(label.begin(), label.end(), s.Slice(labelAt, labelAt + label.size()).begin(),
                      [](char a, char b) { return Core::Ascii::ToLower(a) == Core::Ascii::ToLower(b); }) &&
           HasTextAt(s, labelAt + label.size(), "-----");
}

// The headers of an encrypted PEM block (RFC 1421), which stand among its data.
bool IsKeyHeaderAt(const Scan& s, std::size_t pos) {
    return HasWordAt(s, pos, "proc-type:") || HasWordAt(s, pos, "dek-info:");
}

// What a secret's key at `pos` is given: on a line after the begin line its
// value must be more than base64 padding to be given there, so a key's last
// line that happens to end in a key's name ("...+password=") stays key data,
// unless no key data follows on the next line: then the value is there.
enum class KeyGiven { Nothing, ValueOnItsLine, ValueOnNextLine };

KeyGiven KeyGivenAt(const Scan& s, std::size_t pos, bool firstLine) {
    const std::optional<std::size_t> assignment = SecretKeyAssignmentAt(s, pos);
    if (!assignment || firstLine) {
        return assignment ? KeyGiven::ValueOnItsLine : KeyGiven::Nothing;
    }
    std::size_t v = *assignment + 1;
    for (; v < s.size(); ++v) {
        const char c = s[v];
        if (c != '=' && c != ' ' && c != '\t') {
            break;
        }
    }
    if (v >= s.size()) {
        return KeyGiven::Nothing;
    }
    return IsLineEnd(s[v]) ? KeyGiven::ValueOnNextLine : KeyGiven::ValueOnItsLine;
}

// The key at `pos` is given its value past a line end as written: after its
// "=" ("password=\nS"), or with the "=" itself on the next line
// ("password\r=S").
bool ValueAfterLineEnd(const Scan& s, std::size_t pos) {
    const std::optional<std::size_t> assignment = SecretKeyAssignmentAt(s, pos);
    if (!assignment) {
        return false;
    }
    for (std::size_t i = pos; i < *assignment; ++i) {
        if (IsLineEnd(s[i]) && s.Literal(i)) {
            return true;
        }
    }
    return KeyGivenAt(s, pos, false) == KeyGiven::ValueOnNextLine;
}

// From a quote glued to key data after a line end as written: where its
// line ends, and whether a key on it is given its value past that end.
struct LineRest {
    std::size_t end = 0;
    bool keyGivenPastEnd = false;
};

LineRest RestOfLine(const Scan& s, std::size_t i) {
    LineRest rest;
    char previous = s[i];
    for (; i < s.size(); ++i) {
        const char unit = s[i];
        if (IsLineEnd(unit) && s.Literal(i)) {
            break;
        }
        rest.keyGivenPastEnd =
            rest.keyGivenPastEnd || (IsKeyChar(unit) && !IsKeyChar(previous) && ValueAfterLineEnd(s, i));
        previous = unit;
    }
    rest.end = i;
    return rest;
}

// A word of key data from `i`: where it ends, a key of its own in it given
// its value on its line, at a word's start or after "+", "/" or "=", and
// whether a key before that is given its value on the next line.
struct DataWord {
    std::size_t end = 0;
    std::optional<std::size_t> key;
    bool keyGivenOnNextLine = false;
};

DataWord DataWordAt(const Scan& s, std::size_t i, bool firstLine) {
    DataWord word;
    const std::size_t wordBegin = i;
    while (i < s.size() && IsBase64Char(s[i])) {
        if ((i == wordBegin || !IsKeyChar(s[i - 1])) && IsKeyChar(s[i])) {
            const KeyGiven given = KeyGivenAt(s, i, firstLine);
            if (given == KeyGiven::ValueOnItsLine) {
                word.key = i;
                break;
            }
            word.keyGivenOnNextLine = word.keyGivenOnNextLine || given == KeyGiven::ValueOnNextLine;
        }
        ++i;
    }
    word.end = i;
    return word;
}

// The end of the key data that begins at `pos`: lines of base64 and
// headers, or base64 words on the begin line itself (a block written on one
// line). Stops at the block's own end line (`end` set), at a quote that
// closes the string the block stands in (after the rest of its line once a
// line end as written stands before it), before a secret's key on the begin
// line, or before the first line that is not key data or holds a secret's
// key given a value, on its line or on a next line that is no key data.
std::size_t KeyDataEnd(const Scan& s, std::size_t pos, std::string_view label, std::optional<std::size_t>& end) {
    std::size_t dataEnd = pos;  // the key data taken
    std::size_t lineEnd = pos;  // the key data of the current line
    bool firstLine = true;
    bool lineStart = false;
    bool afterWrittenLineEnd = false;
    // The data before the last line, when a key on it may be given its value
    // on the next line (`keyLineEnded` once that line has ended).
    std::optional<std::size_t> beforeKeyLine;
    bool keyLineEnded = false;
    const auto stopBeforeKeyLine = [&] {
        if (beforeKeyLine && keyLineEnded) {
            dataEnd = *beforeKeyLine;
        }
    };
    std::size_t i = pos;
    while (i < s.size()) {
        const char c = s[i];
        if (IsLineEnd(c)) {
            // The line after a key's line is key data: the key was data too.
            beforeKeyLine = keyLineEnded ? std::nullopt : beforeKeyLine;
            keyLineEnded = beforeKeyLine.has_value();
            dataEnd = lineEnd;
            firstLine = false;
            lineStart = true;
            afterWrittenLineEnd = afterWrittenLineEnd || s.Literal(i);
            ++i;
        } else if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '-' && IsKeyEndAt(s, i, label)) {
            end = i;
            break;
        } else if (c == '"' && afterWrittenLineEnd && !lineStart) {
            // No string runs on from the begin line past a line end as
            // written: a quote glued to key data there closes none, and the
            // rest of its line goes with the block rather than being read
            // as if the begin line went on; unless a key there is given its
            // value past the line's end, which the token rules read.
            const LineRest rest = RestOfLine(s, i);
            i = rest.end;
            dataEnd = rest.keyGivenPastEnd ? dataEnd : i;
            lineEnd = dataEnd;
            break;
        } else if (c == '"') {
            dataEnd = lineEnd;
            stopBeforeKeyLine();
            break;
        } else if (lineStart && IsKeyHeaderAt(s, i)) {
            for (; i < s.size(); ++i) {
                const char h = s[i];
                if (IsLineEnd(h) || h == '"') {
                    break;
                }
            }
            lineEnd = i;
            lineStart = false;
        } else if (IsBase64Char(c)) {
            // A key of its own, at a word's start or after "+", "/" or "=",
            // is no key data: the key-value rule takes its value
            // ("-----BEGIN PRIVATE KEY-----password": "S1", "...-----++password": S2).
            const std::size_t wordBegin = i;
            const DataWord word = DataWordAt(s, i, firstLine);
            i = word.end;
            if (word.keyGivenOnNextLine && !beforeKeyLine) {
                beforeKeyLine = dataEnd;
            }
            if (word.key) {
                // On a later line the whole line stays, its line end too,
                // so the token rules read it as a line of its own.
                dataEnd = !firstLine ? dataEnd : *word.key == wordBegin ? lineEnd : *word.key;
                break;
            }
            lineEnd = i;
            dataEnd = firstLine ? lineEnd : dataEnd;
            lineStart = false;
        } else {
            stopBeforeKeyLine();
            break;
        }
    }
    return i >= s.size() ? lineEnd : dataEnd;
}

// When a string is open on the block's begin line, it closes at that line's
// end as written: joined to the begin line, the text after the block would
// be read inside it. So a block that crosses such a line end and does not
// end at one keeps the last it crosses, `[begin, end)` shrinking to the data
// before it, or to the data after it when none stands before it.
Look KeepingTheLastLineEnd(const Scan& s, std::size_t begin, std::size_t end) {
    if (end >= s.size() || (IsLineEnd(s[end]) && s.Literal(end))) {
        return Found(begin, end);
    }
    std::size_t i = end;
    while (i > begin && !(IsLineEnd(s[i - 1]) && s.Literal(i - 1))) {
        --i;
    }
    if (i == begin) {
        return Found(begin, end);  // on the begin line alone
    }
    const std::size_t lineEnd = i - 1;
    if (lineEnd > begin) {
        return Found(begin, lineEnd);
    }
    return i < end ? Found(i, end) : NoneBefore(begin);
}

}  // namespace

Look PrivateKeyAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    if (!HasWordAt(s, pos, "-----begin ")) {
        return NoneBefore(pos + 1);
    }
    const std::size_t labelBegin = pos + 11;
    std::size_t labelEnd = labelBegin;
    while (labelEnd < s.size() && IsPemLabelChar(s[labelEnd])) {
        ++labelEnd;
    }
    const std::string_view label = s.Slice(labelBegin, labelEnd);
    std::string lowered(label);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), Core::Ascii::ToLower);
    if (!HasTextAt(s, labelEnd, "-----") || lowered.find("private key") == std::string::npos) {
        return NoneBefore(labelBegin);
    }
    const std::size_t bodyBegin = labelEnd + 5;
    std::optional<std::size_t> end;
    std::size_t dataEnd = KeyDataEnd(s, bodyBegin, label, end);
    if (end && *end > bodyBegin) {
        dataEnd = *end;
    }
    // A block without key data: its body may still hold the next block.
    if (dataEnd <= bodyBegin) {
        return NoneBefore(bodyBegin);
    }
    return memory.openStrings > 0 ? KeepingTheLastLineEnd(s, bodyBegin, dataEnd) : Found(bodyBegin, dataEnd);
}

}  // namespace Gloamvale::Launcher::Redaction
