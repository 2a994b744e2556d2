#include "apps/launcher/services/game_files_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/os/executable_path.h"
#include "core/os/folder_chain.h"
#include "core/os/mapped_file.h"
#include "core/os/unique_fd.h"
#include "core/program_names.h"
#include "trust/activation_faults.h"
#include "trust/file_chunks.h"
#include "trust/sha256_digest.h"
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

namespace {

// Opens a new extraction file for writing (the parent folders created),
// never through a link: the folder is fresh, so a link at the target can only
// come from the package itself.
int OpenExtractedFile(const fs::path& target, unsigned mode, std::string& error) {
    std::error_code code;
    if (target.has_parent_path()) {
        code = Core::Os::CreateFoldersWithMode(target.parent_path());
        if (code) {
            Fail(error, "Could not create a game extraction directory: " + code.message());
            return -1;
        }
    }
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        Fail(error, "Could not open a game extraction file for writing.");
        return -1;
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        ::close(fd);
        Fail(error, "Could not finish writing a game extraction file.");
        return -1;
    }
    return fd;
}

bool WriteAllTo(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Reads exactly `buffer.size()` bytes at `offset`; false on an error or a
// file that ends early.
bool ReadAllAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t count = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Reads the package in pieces through one descriptor. With a digest, it
// takes the SHA-256 of the whole package from those reads: every byte is
// hashed once, in file order, on a helper thread from the buffer it was just
// read into, while the caller writes the piece out; only bytes that no entry
// covers (header, gaps, index) are read for the digest alone.
class PackageReader {
public:
    PackageReader(int fd, bool digest) : fd_(fd), digest_(digest) {
        if (!digest_) {
            return;
        }
        handover_.emplace(hashOnHelper_);
        try {
            helper_ = std::thread([this] { handover_->Run(); });
        } catch (const std::system_error&) {
            handover_.reset();  // no second thread to be had: hash here
        }
    }
    ~PackageReader() { StopHelper(); }
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // Reads `length` (at most kPieceBytes) bytes at `offset`; empty when
    // they cannot all be read. The piece stays valid until the next read.
    std::span<const std::uint8_t> Read(std::uint64_t offset, std::size_t length) {
        std::vector<std::uint8_t>& buffer = handover_ ? handover_->Acquire(pieces_) : plain_;
        if (buffer.size() < length) {
            buffer.resize(length);
        }
        const std::span<std::uint8_t> piece(buffer.data(), length);
        if (!ReadAllAt(fd_, piece, offset)) {
            return {};
        }
        const std::uint64_t end = offset + length;
        if (digest_ && offset <= hashed_ && end > hashed_) {
            const auto skip = static_cast<std::size_t>(hashed_ - offset);
            if (handover_) {
                handover_->Hand(pieces_, length - skip, skip);
            } else {
                sha256_.Update(piece.subspan(skip));
            }
            hashed_ = end;
        }
        ++pieces_;
        return piece;
    }

    // Reads and hashes the bytes before `end` that no piece covered.
    bool HashUpTo(std::uint64_t end) {
        while (digest_ && hashed_ < end) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(end - hashed_, kPieceBytes));
            if (Read(hashed_, length).empty()) {
                return false;
            }
        }
        return true;
    }

    // The digest of the bytes up to `size`; false when they could not all be read.
    bool Final(std::uint64_t size, std::array<std::uint8_t, 32>& out) {
        const bool read = HashUpTo(size);
        StopHelper();
        return read && sha256_.Final(out);
    }

    static constexpr std::size_t kPieceBytes = kFileChunkBytes;

private:
    void StopHelper() {
        if (helper_.joinable()) {
            handover_->Finish();
            helper_.join();
        }
    }

    int fd_;
    bool digest_;
    Sha256Digest sha256_;
    std::uint64_t hashed_ = 0;
    std::size_t pieces_ = 0;
    ChunkConsumer hashOnHelper_ = [this](std::span<const std::uint8_t> bytes) { sha256_.Update(bytes); };
    std::optional<ChunkHandover> handover_;
    std::thread helper_;
    std::vector<std::uint8_t> plain_;
};

// Reads the entry's bytes from the package in pieces and writes them out.
bool WriteEntry(PackageReader& reader, const VdpMountedEntry& entry, const fs::path& target, unsigned mode,
                std::string& error) {
    const int out = OpenExtractedFile(target, mode, error);
    if (out < 0) {
        return false;
    }
    bool read = true;
    bool written = true;
    for (std::uint64_t done = 0; done < entry.size;) {
        const std::uint64_t offset = entry.offset + done;
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(entry.size - done, PackageReader::kPieceBytes));
        if (!reader.HashUpTo(offset)) {
            read = false;
            break;
        }
        const std::span<const std::uint8_t> piece = reader.Read(offset, length);
        if (piece.empty()) {
            read = false;
            break;
        }
        if (!WriteAllTo(out, piece)) {
            written = false;
            break;
        }
        done += length;
    }
    if (::close(out) != 0) {
        written = false;
    }
    if (!read) {
        return Fail(error, "A game package file could not be read from the mounted VDP.");
    }
    if (!written) {
        return Fail(error, "Could not finish writing a game extraction file.");
    }
    return true;
}

bool ExtractGamePackage(const fs::path& packagePath, const fs::path& installRoot, const ExpectedGamePackage* expected,
                        std::string& clientPath, std::string& error, bool& mismatch) {
    mismatch = false;
    if (packagePath.empty() || installRoot.empty()) {
        return Fail(error, "Game package extraction paths were empty.");
    }
    // O_NONBLOCK keeps a FIFO at the path from blocking the open.
    const Core::Os::UniqueFd package(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!package || ::fstat(package.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Fail(error, "Could not read the verified game package for extraction.");
    }
    if (expected != nullptr && static_cast<std::uint64_t>(info.st_size) != expected->sizeBytes) {
        mismatch = true;
        return false;
    }
    // The map serves the mount, which reads the header and the index only;
    // the entries are read through the same descriptor below.
    std::error_code code;
    const Core::Os::MappedFile view = Core::Os::MappedFile::Map(package.get(), code);
    if (code) {
        return Fail(error, "Could not read the verified game package for extraction.");
    }
    const std::span<const std::uint8_t> packageBytes = view.bytes();
    const VdpMountResult mount = MountVdpPackage(packagePath.filename().string(), packageBytes);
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
    code = Core::Os::CreateFoldersWithMode(pending);
    if (code) {
        return Fail(error, "Could not prepare the game extraction directory: " + code.message());
    }

    PackageReader reader(package.get(), expected != nullptr);
    for (const VdpMountedEntry& entry : mount.entries) {
        if (VdpEntryByteRange(packageBytes, entry).size() != entry.size) {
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
        if (!WriteEntry(reader, entry, target, mode, error)) {
            return false;
        }
    }

    if (expected != nullptr) {
        std::array<std::uint8_t, 32> observed{};
        if (!reader.Final(expected->sizeBytes, observed) ||
            sodium_memcmp(observed.data(), expected->sha256.data(), observed.size()) != 0) {
            std::string ignored;
            RemoveTreeUnderRoot(installRoot, pending, ignored);
            mismatch = true;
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

}  // namespace

bool WriteExtractedFile(const fs::path& target, std::span<const std::uint8_t> bytes, std::string& error,
                        unsigned mode) {
    const int fd = OpenExtractedFile(target, mode, error);
    if (fd < 0) {
        return false;
    }
    bool written = WriteAllTo(fd, bytes);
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
    bool mismatch = false;
    return ExtractGamePackage(packagePath, installRoot, nullptr, clientPath, error, mismatch);
}

bool ExtractCheckedGamePackage(const fs::path& packagePath, const fs::path& installRoot,
                               const ExpectedGamePackage& expected, std::string& clientPath, std::string& error,
                               bool& mismatch) {
    return ExtractGamePackage(packagePath, installRoot, &expected, clientPath, error, mismatch);
}

}  // namespace Gloamvale::Launcher
