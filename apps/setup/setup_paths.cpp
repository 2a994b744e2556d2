#include "apps/setup/setup_paths.h"

#include <system_error>

#include "trust/sha256_digest.h"

namespace Gloamvale::Launcher {

namespace fs = std::filesystem;

fs::path LauncherConfigPath(const fs::path& installRoot) { return installRoot / "config" / "launcher.json"; }

bool IsDllPayloadFile(const fs::path& path) { return path.filename().extension() == ".dll"; }

bool IsPathInsideRoot(const fs::path& path, const fs::path& root) {
    return PathsEqual(path.lexically_normal(), root.lexically_normal()) || IsPathWithinRoot(root, path);
}

std::string ComputeFileSha256(const fs::path& path) { return Sha256HexOfFile(path); }

bool IsUsableRootPath(const fs::path& path) {
    if (path.empty() || !path.is_absolute()) {
        return false;
    }
    // Usable only when the normal form names more than its root part.
    return !path.lexically_normal().relative_path().empty();
}

bool IsSafeInstallRelativePath(const fs::path& path) {
    if (path.empty() || path.is_absolute()) {
        return false;
    }
    for (const fs::path& element : path) {
        if (element == "..") {
            return false;
        }
    }
    return true;
}

std::optional<fs::path> ResolveInsideRoot(const fs::path& root, const fs::path& relative) {
    fs::path entry = (root / relative).lexically_normal();
    if (!entry.has_filename() && entry.has_parent_path()) {
        entry = entry.parent_path();
    }
    std::error_code error;
    const fs::path canonicalRoot = fs::weakly_canonical(root, error);
    if (error || entry.filename().empty()) {
        return std::nullopt;
    }
    const fs::path parent = fs::weakly_canonical(entry.parent_path(), error);
    if (error) {
        return std::nullopt;
    }
    fs::path resolved = parent / entry.filename();
    const fs::path inside = resolved.lexically_relative(canonicalRoot);
    if (inside.empty() || inside == "." || *inside.begin() == "..") {
        return std::nullopt;
    }
    return resolved;
}

}  // namespace Gloamvale::Launcher
