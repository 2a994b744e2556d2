#include "apps/launcher/services/game_files_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/os/executable_path.h"
#include "core/os/mapped_file.h"
#include "core/program_names.h"
#include "trust/activation_faults.h"
#include "trust/vdp_mount.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;

// Absolute, lexically normal, without the empty element a trailing
// separator leaves behind.
bool NormalizedAbsolute(const fs::path& path, fs::path& out) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        return false;
    }
    out = absolute.lexically_normal();
    if (!out.empty() && !out.has_filename() && out != out.root_path()) {
        out = out.parent_path();
    }
    return !out.empty();
}

// True when something exists at `path`; a status that cannot be read counts
// as absent, as the swap steps below expect.
bool Exists(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && fs::exists(status);
}

// Large entries are written in pieces so that a caller reading them from a
// map can give the pages back as it goes.
constexpr std::size_t kWriteChunkBytes = std::size_t{8} << 20;

bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

}  // namespace

fs::path ExecutableDirectoryOrEmpty() {
    const fs::path executable = Core::Os::CurrentExecutablePath();
    return executable.empty() ? fs::path() : executable.parent_path();
}

bool IsLexicallyWithinRoot(const fs::path& root, const fs::path& candidate) {
    fs::path normalRoot;
    fs::path normalCandidate;
    if (!NormalizedAbsolute(root, normalRoot) || !NormalizedAbsolute(candidate, normalCandidate)) {
        return false;
    }
    auto candidateElement = normalCandidate.begin();
    for (const fs::path& rootElement : normalRoot) {
        if (candidateElement == normalCandidate.end() || rootElement.native() != candidateElement->native()) {
            return false;
        }
        ++candidateElement;
    }
    return true;
}

bool RemoveTreeUnderRoot(const fs::path& root, const fs::path& directory, std::string& error) {
    if (!IsLexicallyWithinRoot(root, directory)) {
        return Fail(error, "Refused to remove a path outside the install root.");
    }
    std::error_code code;
    fs::remove_all(directory, code);
    if (code && code != std::errc::no_such_file_or_directory) {
        return Fail(error, "Could not clean a previous game extraction: " + code.message());
    }
    return true;
}

bool WriteExtractedFile(const fs::path& target, std::span<const std::uint8_t> bytes, std::string& error, unsigned mode,
                        const Core::Os::MappedFile* source) {
    std::error_code code;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), code);
        if (code) {
            return Fail(error, "Could not create a game extraction directory: " + code.message());
        }
    }
    // The folder is fresh, so a link at the target can only come from the
    // package itself: never write through one.
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        return Fail(error, "Could not open a game extraction file for writing.");
    }
    bool written = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    std::size_t done = 0;
    while (written && done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, kWriteChunkBytes));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            written = false;
            break;
        }
        if (source != nullptr) {
            source->DropResidentPages(static_cast<std::size_t>(bytes.data() + done - source->bytes().data()),
                                      static_cast<std::size_t>(count));
        }
        done += static_cast<std::size_t>(count);
    }
    if (::close(fd) != 0) {
        written = false;
    }
    if (!written) {
        return Fail(error, "Could not finish writing a game extraction file.");
    }
    return true;
}

bool ExtractVerifiedGamePackage(const fs::path& packagePath, const fs::path& installRoot, std::string& clientPath,
                                std::string& error) {
    if (packagePath.empty() || installRoot.empty()) {
        return Fail(error, "Game package extraction paths were empty.");
    }
    std::error_code code;
    const Core::Os::MappedFile package = Core::Os::MappedFile::Open(packagePath, code);
    if (code) {
        return Fail(error, "Could not read the verified game package for extraction.");
    }
    return ExtractGamePackageBytes(packagePath.filename().string(), package, installRoot, clientPath, error);
}

bool ExtractGamePackageBytes(std::string_view packageName, const Core::Os::MappedFile& package,
                             const fs::path& installRoot, std::string& clientPath, std::string& error) {
    const std::span<const std::uint8_t> packageBytes = package.bytes();
    if (installRoot.empty()) {
        return Fail(error, "Game package extraction paths were empty.");
    }
    const VdpMountResult mount = MountVdpPackage(packageName, packageBytes);
    if (!mount.mounted) {
        return Fail(error, "The verified game package did not mount for extraction.");
    }
    constexpr std::string_view kClient = Core::ProgramNames::kClientExe;
    if (!FindVdpEntry(mount, kClient)) {
        return Fail(error, "The verified game package does not contain GloamvaleClient.exe.");
    }

    const fs::path game = installRoot / kGameFolderName;
    const fs::path pending = installRoot / kGamePendingFolderName;
    const fs::path previous = installRoot / kGamePreviousFolderName;
    if (ActivationFaultInjected(ActivationStep::RemoveStaleGameFolders)) {
        return Fail(error, "Could not clean a previous game extraction.");
    }
    if (!RemoveTreeUnderRoot(installRoot, pending, error) || !RemoveTreeUnderRoot(installRoot, previous, error)) {
        return false;
    }
    std::error_code code;
    fs::create_directories(pending, code);
    if (code) {
        return Fail(error, "Could not prepare the game extraction directory: " + code.message());
    }

    for (const VdpMountedEntry& entry : mount.entries) {
        const std::span<const std::uint8_t> bytes = VdpEntryByteRange(packageBytes, entry);
        if (bytes.size() != entry.size) {
            return Fail(error, "A game package file could not be read from the mounted VDP.");
        }
        const fs::path target = pending / fs::path(entry.virtualPath);
        if (!IsLexicallyWithinRoot(pending, target)) {
            return Fail(error, "The game package contained a path outside the extraction root.");
        }
        // The client must start once unpacked: it alone gets the execute bit.
        const unsigned mode = entry.virtualPath == kClient ? 0755 : 0644;
        if (ActivationFaultInjected(ActivationStep::WriteGameFile)) {
            return Fail(error, "Could not finish writing a game extraction file.");
        }
        if (!WriteExtractedFile(target, bytes, error, mode, &package)) {
            return false;
        }
    }

    {
        std::error_code statusError;
        if (!fs::is_regular_file(fs::symlink_status(pending / kClient, statusError)) || statusError) {
            return Fail(error, "The extracted game client executable is missing.");
        }
    }

    if (Exists(game)) {
        if (ActivationFaultInjected(ActivationStep::MoveGameAside)) {
            return Fail(error, "Could not move the previous game extraction aside.");
        }
        fs::rename(game, previous, code);
        if (code) {
            return Fail(error, "Could not move the previous game extraction aside: " + code.message());
        }
    }
    if (ActivationFaultInjected(ActivationStep::MovePendingGameIntoPlace)) {
        code = std::make_error_code(std::errc::io_error);
    } else {
        fs::rename(pending, game, code);
    }
    if (code) {
        if (Exists(previous)) {
            std::error_code ignored;
            fs::rename(previous, game, ignored);
        }
        return Fail(error, "Could not activate the extracted game files: " + code.message());
    }
    if (ActivationFaultInjected(ActivationStep::RemovePreviousGame)) {
        return Fail(error, "Could not clean a previous game extraction.");
    }
    if (!RemoveTreeUnderRoot(installRoot, previous, error)) {
        return false;
    }
    clientPath = (game / kClient).string();
    return true;
}

}  // namespace Gloamvale::Launcher
