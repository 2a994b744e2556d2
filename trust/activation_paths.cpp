/*
 * Implements the path rules of activation and recovery: lexical validation of relative package
 * paths, normalisation to absolute form, and containment and identity tests that consult the file
 * system. Each function turns errors and exceptions into false or an empty path instead of
 * throwing.
 */
#include "trust/activation_paths.h"

#include <algorithm>

namespace Gloamvale::Trust {
namespace {

bool IsSeparator(char ch) { return ch == '/' || ch == '\\'; }

bool HasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        // NUL counts as a control byte, so a string_view with an embedded zero is refused.
        return byte < 0x20 || byte == 0x7F;
    });
}

bool HasDrivePrefix(std::string_view text) {
    // A letter and a colon are enough, so a drive-relative form such as "C:Packages" is refused
    // too.
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

std::string_view LastSegment(std::string_view text) {
    const auto pos = text.find_last_of("/\\");
    return pos == std::string_view::npos ? text : text.substr(pos + 1);
}

}  // namespace

std::filesystem::path NormalizeAbsolutePath(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    if (path.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    try {
        std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (error) {
            return {};
        }
        std::filesystem::path normal = absolute.lexically_normal();
        // "/a/b/" normalises to "/a/b/"; drop the empty last component.
        if (!normal.has_filename() && normal != normal.root_path()) {
            normal = normal.parent_path();
        }
        return normal;
    } catch (const std::exception&) {
        // Filesystem path operations may throw, for example bad_alloc. Any such exception is
        // reported as not_enough_memory.
        error = std::make_error_code(std::errc::not_enough_memory);
        return {};
    }
}

bool AllPathComponentsSafe(std::string_view components) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < components.size() && !IsSeparator(components[end])) {
            ++end;
        }
        const std::string_view segment = components.substr(start, end - start);
        // A leading, doubled or trailing separator yields an empty segment, so "a//b", "/a" and
        // "a/" all fail, as does the empty string.
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        if (end == components.size()) {
            return true;
        }
        start = end + 1;
    }
}

bool IsSafeVdpPackagePath(std::string_view path) {
    if (path.empty() || IsSeparator(path.front()) || HasDrivePrefix(path) || HasControlByte(path)) {
        return false;
    }
    const std::string_view name = LastSegment(path);
    // The extension starts at the last dot that is not the name's first byte.
    const auto dot = name.rfind('.');
    // dot == 0 refuses a bare ".vdp" name. For "c.d.vdp" the last dot gives ".vdp", so it passes.
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot) != ".vdp") {
        return false;
    }
    // Runs after the name check so that every segment, not only the last, is tested for ".", ".."
    // and emptiness.
    return AllPathComponentsSafe(path);
}

std::string GenericRelativePath(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

bool IsPathWithinRoot(const std::filesystem::path& root, const std::filesystem::path& path) {
    try {
        std::error_code error;
        // weakly_canonical resolves symlinks in the existing prefix. A link inside the root that
        // points outside therefore yields a path that no longer starts with the root.
        const std::filesystem::path resolvedRoot = std::filesystem::weakly_canonical(root, error);
        if (error || resolvedRoot.empty()) {
            return false;
        }
        const std::filesystem::path resolvedPath = std::filesystem::weakly_canonical(path, error);
        if (error || resolvedPath.empty()) {
            return false;
        }
        auto pathIt = resolvedPath.begin();
        for (auto rootIt = resolvedRoot.begin(); rootIt != resolvedRoot.end(); ++rootIt, ++pathIt) {
            // A trailing separator of the root adds an empty last component.
            if (rootIt->empty() && std::next(rootIt) == resolvedRoot.end()) {
                break;
            }
            // Comparison is by whole components, so "/x/install-other" is not inside "/x/install".
            if (pathIt == resolvedPath.end() || *pathIt != *rootIt) {
                return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PathsEquivalent(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // equivalent reports an error when neither path exists, and that error becomes false here.
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

bool PathsEqual(const std::filesystem::path& a, const std::filesystem::path& b) { return a.compare(b) == 0; }

std::filesystem::path WithSuffix(const std::filesystem::path& path, std::string_view suffix) {
    // Appends to the raw text instead of replacing the extension, so "client.vdp" becomes
    // "client.vdp.previous".
    std::string text = path.native();
    text.append(suffix);
    return std::filesystem::path(std::move(text));
}

}  // namespace Gloamvale::Trust
