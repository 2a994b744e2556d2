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

// A secret's key at `pos` given a value. On a line after the begin line
// that value must be more than base64 padding, so a key's last line that
// happens to end in a key's name ("...+password=") stays key data.
bool KeyGivenValueAt(const Scan& s, std::size_t pos, bool firstLine) {
    const std::optional<std::size_t> assignment = SecretKeyAssignmentAt(s, pos);
    if (!assignment || firstLine) {
        return assignment.has_value();
    }
    std::size_t v = *assignment + 1;
    while (v < s.size() && (s[v] == '=' || s[v] == ' ' || s[v] == '\t')) {
        ++v;
    }
    return v < s.size() && !IsLineEnd(s[v]);
}

// The end of the key data that begins at `pos`: lines of base64 and
// headers, or base64 words on the begin line itself (a block written on one
// line). Stops at the block's own end line (`end` set), at a quote that
// closes the string the block stands in (after the rest of its line once a
// line end as written stands before it), before a secret's key on the begin
// line, or before the first line that is not key data or holds a secret's
// key given a value.
std::size_t KeyDataEnd(const Scan& s, std::size_t pos, std::string_view label, std::optional<std::size_t>& end) {
    std::size_t dataEnd = pos;  // the key data taken
    std::size_t lineEnd = pos;  // the key data of the current line
    bool firstLine = true;
    bool lineStart = false;
    bool afterWrittenLineEnd = false;
    std::size_t i = pos;
    while (i < s.size()) {
        const char c = s[i];
        if (IsLineEnd(c)) {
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
            // as if the begin line went on.
            while (i < s.size() && !(IsLineEnd(s[i]) && s.Literal(i))) {
                ++i;
            }
            dataEnd = i;
            lineEnd = i;
            break;
        } else if (c == '"') {
            dataEnd = lineEnd;
            break;
        } else if (lineStart && IsKeyHeaderAt(s, i)) {
            for (; i < s.size(); ++i) {
                const char c = s[i];
                if (IsLineEnd(c) || c == '"') {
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
            std::optional<std::size_t> key;
            while (i < s.size() && IsBase64Char(s[i])) {
                if ((i == wordBegin || !IsKeyChar(s[i - 1])) && IsKeyChar(s[i]) && KeyGivenValueAt(s, i, firstLine)) {
                    key = i;
                    break;
                }
                ++i;
            }
            if (key) {
                // On a later line the whole line stays, its line end too,
                // so the token rules read it as a line of its own.
                dataEnd = !firstLine ? dataEnd : *key == wordBegin ? lineEnd : *key;
                break;
            }
            lineEnd = i;
            dataEnd = firstLine ? lineEnd : dataEnd;
            lineStart = false;
        } else {
            break;
        }
    }
    return i >= s.size() ? lineEnd : dataEnd;
}

}  // namespace

Look PrivateKeyAt(const Scan& s, std::size_t pos, PassMemory&) {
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
    const std::size_t dataEnd = KeyDataEnd(s, bodyBegin, label, end);
    if (end && *end > bodyBegin) {
        return Found(bodyBegin, *end);
    }
    // A block without key data: its body may still hold the next block.
    return dataEnd > bodyBegin ? Found(bodyBegin, dataEnd) : NoneBefore(bodyBegin);
}

}  // namespace Gloamvale::Launcher::Redaction
