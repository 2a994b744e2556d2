/*
 * Turns a DesktopEntry into the text of a desktop launcher file and writes it atomically into a
 * folder. FormatDesktopEntry refuses any field holding a control byte. It quotes the executable
 * and each argument into one Exec line through QuoteDesktopExecArgument, and escapes Name, Comment
 * and Path with EscapeStringValue. One refused field refuses the whole entry, which
 * WriteDesktopEntryAt reports as illegal_byte_sequence.
 */
#include "core/os/desktop_entry.h"

#include <sys/stat.h>

#include <cstdio>

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"

namespace Gloamvale::Core::Os {
namespace {

// Any byte below 0x20, or DEL, counts, so a newline or tab in a value is refused instead of
// breaking the line-based format.
bool HasControlByte(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

bool IsWritableText(std::string_view text) { return !HasControlByte(text); }

// A string value: backslash doubled; a leading blank written as "\s" so that
// readers do not strip it.
std::string EscapeStringValue(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else {
            escaped += c;
        }
    }
    // Only a leading blank is at risk of being stripped, so only the first character is rewritten.
    if (!escaped.empty() && escaped.front() == ' ') {
        escaped.replace(0, 1, "\\s");
    }
    return escaped;
}

}  // namespace

// Each argument is wrapped in double quotes. A backslash is quote-escaped and then string-escaped,
// so one becomes four. A quote becomes two backslashes and the quote, so a"b turns into "a\\"b". %
// is doubled so it is not read as a field code.
std::optional<std::string> QuoteDesktopExecArgument(std::string_view text) {
    if (!IsWritableText(text)) {
        return std::nullopt;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                // Quoting rule: a backslash before the character; the string
                // rule then writes that backslash as two.
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> FormatDesktopEntry(const DesktopEntry& entry) {
    // An empty name or executable refuses the entry; Comment and Path are optional and written
    // only when set.
    if (entry.name.empty() || !IsWritableText(entry.name) || entry.executable.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> exec = QuoteDesktopExecArgument(entry.executable.string());
    if (!exec) {
        return std::nullopt;
    }
    for (const std::string& argument : entry.arguments) {
        const std::optional<std::string> quoted = QuoteDesktopExecArgument(argument);
        if (!quoted) {
            return std::nullopt;
        }
        *exec += ' ';
        *exec += *quoted;
    }
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EscapeStringValue(entry.name) + "\n";
    if (!entry.comment.empty()) {
        if (!IsWritableText(entry.comment)) {
            return std::nullopt;
        }
        text += "Comment=" + EscapeStringValue(entry.comment) + "\n";
    }
    text += "Exec=" + *exec + "\n";
    if (!entry.workingDirectory.empty()) {
        const std::string folder = entry.workingDirectory.string();
        if (!IsWritableText(folder)) {
            return std::nullopt;
        }
        text += "Path=" + EscapeStringValue(folder) + "\n";
    }
    text += "Terminal=false\nCategories=Game;\n";
    return text;
}

std::error_code WriteDesktopEntryAt(int folderFd, const std::string& name, const DesktopEntry& entry) {
    const std::optional<std::string> text = FormatDesktopEntry(entry);
    if (!text) {
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
    // The temporary copy carries the install's pending suffix, and mode 0755 is passed for the
    // written file.
    return WriteFileAtomicAt(folderFd, name, *text, {.mode = 0755, .tempSuffix = InstallFolderNames::kPendingSuffix});
}

}  // namespace Gloamvale::Core::Os
