/*
 * Accepts a slash-separated relative path only when no character could escape its folder or alter
 * a URL, and no segment is empty, "." or "..".
 */
#include "update/safe_relative_path.h"

namespace Gloamvale::Update {

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // "%", "#" and "?" would change the package URL the path is put into.
        if (c == '\\' || c == ':' || c == '%' || c == '#' || c == '?' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Rejects "a//b" and a trailing "a/" as well as "a/../b"; "data/pak.bin" passes.
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

}  // namespace Gloamvale::Update
