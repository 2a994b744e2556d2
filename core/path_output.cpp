#include "core/path_output.h"

namespace Gloamvale::Core {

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

}  // namespace Gloamvale::Core
