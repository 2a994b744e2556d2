#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// Path rules of package activation and startup recovery. None of them throws:
// every error becomes false or an empty path.
namespace Gloamvale::Trust {

// The path made absolute against the current folder and lexically normalised,
// without a trailing separator. On failure `error` is set and the result is
// empty.
std::filesystem::path NormalizeAbsolutePath(const std::filesystem::path& path, std::error_code& error);

// A relative package path read the way the install tree's owner wrote it:
// "/" and "\" both separate, no leading separator or drive prefix, no control
// bytes, every segment safe, and a final name whose extension is ".vdp"
// exactly (case matters).
bool IsSafeVdpPackagePath(std::string_view path);

// True when every component is non-empty and neither "." nor ".."; false at
// the first that is. Both "/" and "\" separate components.
bool AllPathComponentsSafe(std::string_view components);

// The relative path with "\" turned into "/" (the form install state records
// use).
std::string GenericRelativePath(std::string_view path);

// Both paths resolved weakly canonically (existing prefixes through the file
// system, the rest lexically); true when the root's components are a prefix
// of the path's (a path equal to the root counts as inside).
bool IsPathWithinRoot(const std::filesystem::path& root, const std::filesystem::path& path);

// True when both name the same existing file; false on any error.
bool PathsEquivalent(const std::filesystem::path& a, const std::filesystem::path& b);

// Component-by-component equality of the two path texts.
bool PathsEqual(const std::filesystem::path& a, const std::filesystem::path& b);

// A path's text with `suffix` appended to its full text ("x.vdp" + ".previous").
std::filesystem::path WithSuffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace Gloamvale::Trust
