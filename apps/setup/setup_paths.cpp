/*
 * Setup's path rules: checks on install-relative names, roots and file kinds, digest helpers that
 * call the trust library, and the file mode and link refusal message setup uses. The functions
 * share no state.
 */
#include "apps/setup/setup_paths.h"

#include <system_error>

#include "core/path_output.h"
#include "trust/hex_text.h"
#include "trust/sha256_digest.h"

namespace Gloamvale::Setup {

namespace fs = std::filesystem;

fs::path LauncherConfigPath(const fs::path& installRoot) { return installRoot / "config" / "launcher.json"; }

bool IsDllPayloadFile(const fs::path& path) { return path.filename().extension() == ".dll"; }

bool IsPathInsideRoot(const fs::path& path, const fs::path& root) {
    // Equal lexically normal forms count as inside, so "root/sub/../" matches "root/"; otherwise
    // the trust check, given root first, decides.
    return Trust::PathsEqual(path.lexically_normal(), root.lexically_normal()) || Trust::IsPathWithinRoot(root, path);
}

std::string ComputeFileSha256(const fs::path& path) { return Trust::Sha256HexOfFile(path); }

std::string ComputeDescriptorSha256(int fd) {
    std::array<std::uint8_t, 32> digest{};
    std::uint64_t size = 0;
    // The size the digest call reports is not used; a failed read gives the empty text.
    return Trust::Sha256OfDescriptor(fd, digest, size) ? Trust::EncodeLowerHex(digest) : std::string();
}

mode_t InstalledFileMode(std::string_view name) {
    // Only an exact name match gets 0755; a program name under a subfolder falls through to 0644.
    for (const std::string_view program : kPayloadExecutables) {
        if (name == program) {
            return 0755;
        }
    }
    return 0644;
}

bool IsUsableRootPath(const fs::path& path) {
    if (path.empty() || !path.is_absolute()) {
        return false;
    }
    // Usable only when the normal form names more than its root part.
    return !path.lexically_normal().relative_path().empty();
}

std::string LinkedInstallRootMessage(std::string_view command, const fs::path& installRoot,
                                     const Core::Os::OpenedInstall& opened) {
    std::error_code error;
    // A reached folder gives its resolved path; otherwise the link is resolved as far as it
    // exists, then its stored target is read, which leaves an empty path if that also fails.
    fs::path target = opened.root ? opened.resolved : fs::weakly_canonical(installRoot, error);
    if (error) {
        target = fs::read_symlink(installRoot, error);
    }
    return std::string(command) + " refused an install root that is a link; the folder it points to is " +
           Core::FormatQuotedPath(target) + ".";
}

bool IsSafeInstallRelativePath(const fs::path& path) {
    if (path.empty() || path.is_absolute()) {
        return false;
    }
    // A NUL would cut the name short where the system reads it, and no name
    // setup installs holds a control byte.
    for (const char c : path.native()) {
        // Bytes are compared unsigned so UTF-8 bytes of 0x80 and above, negative as a signed char,
        // are not taken for control bytes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    for (const fs::path& element : path) {
        if (element == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace Gloamvale::Setup
