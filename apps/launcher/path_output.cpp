/*
 * Wraps a path's text in double quotes and puts a backslash before each backslash or double quote,
 * so a\b prints as "a\\b".
 */
#include "apps/launcher/path_output.h"

namespace Gloamvale::Launcher {

std::string FormatQuotedPath(const std::filesystem::path& path) {
    std::string quoted = "\"";
    for (const char c : path.string()) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace Gloamvale::Launcher
