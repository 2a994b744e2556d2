/*
 * Quotes text for messages by putting double quotes around it and a backslash before each
 * backslash or double quote inside; paths quote their native text.
 */
#include "core/path_output.h"

namespace Gloamvale::Core {

std::string FormatQuotedText(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Without the escape, an inner quote would end the quoted text early.
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string FormatQuotedPath(const std::filesystem::path& path) { return FormatQuotedText(path.native()); }

}  // namespace Gloamvale::Core
