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

#include "apps/launcher/services/game_update_steps.h"
#include "core/os/executable_path.h"
#include "core/os/folder_chain.h"
#include "core/os/mapped_file.h"
#include "core/os/unique_fd.h"
#include "core/program_names.h"
#include "core/step_result.h"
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

bool FailExtraction(std::string& error, std::string text) {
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
        return FailExtraction(error, "Refused to remove a path outside the install root.");
    }
    std::error_code code;
    fs::remove_all(directory, code);
    if (code && code != std::errc::no_such_file_or_directory) {
        return FailExtraction(error, "Could not clean a previous game extraction: " + code.message());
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
            FailExtraction(error, "Could not create a game extraction directory: " + code.message());
            return -1;
        }
    }
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        FailExtraction(error, "Could not open a game extraction file for writing.");
        return -1;
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        ::close(fd);
        FailExtraction(error, "Could not finish writing a game extraction file.");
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

    static constexpr std::size_t kPieceBytes = Trust::kFileChunkBytes;

private:
    void StopHelper() {
        if (helper_.joinable()) {
            handover_->Finish();
            helper_.join();
        }
    }

    int fd_;
    bool digest_;
    Trust::Sha256Digest sha256_;
    std::uint64_t hashed_ = 0;
    std::size_t pieces_ = 0;
    Trust::ChunkConsumer hashOnHelper_ = [this](std::span<const std::uint8_t> bytes) { sha256_.Update(bytes); };
    std::optional<Trust::ChunkHandover> handover_;
    std::thread helper_;
    std::vector<std::uint8_t> plain_;
};

// Reads the entry's bytes from the package in pieces and writes them out.
bool WriteEntry(PackageReader& reader, const Trust::VdpMountedEntry& entry, const fs::path& target, unsigned mode,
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
        return FailExtraction(error, "A game package file could not be read from the mounted VDP.");
    }
    if (!written) {
        return FailExtraction(error, "Could not finish writing a game extraction file.");
    }
    return true;
}

// Why an extraction stopped: the error to report, or a package that is not
// the one expected (then no error is reported).
struct ExtractionStop {
    std::string error;
    bool mismatch = false;
};

template <typename Value>
using ExtractionStep = Core::StepResult<Value, ExtractionStop>;

Core::FailedStep<ExtractionStop> StopExtraction(std::string error) {
    return {ExtractionStop{std::move(error), false}};
}

Core::FailedStep<ExtractionStop> NotTheExpectedPackage() { return {ExtractionStop{{}, true}}; }

// The three folders of an extraction below the install folder: the game in
// place, the one being written, and the one moved aside during the swap.
struct GameFolders {
    fs::path game;
    fs::path pending;
    fs::path previous;
};

// The package open once, mapped through that descriptor and mounted.
struct OpenedPackage {
    Core::Os::UniqueFd fd;
    Core::Os::MappedFile view;
    Trust::VdpMountResult mount;  // its texts point into `view`
};

// Opens the package once and mounts it. Its size is checked against the
// expected one before anything is read.
ExtractionStep<OpenedPackage> OpenPackage(const fs::path& packagePath, const ExpectedGamePackage* expected) {
    // O_NONBLOCK keeps a FIFO at the path from blocking the open.
    Core::Os::UniqueFd package(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!package || ::fstat(package.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return StopExtraction("Could not read the verified game package for extraction.");
    }
    if (expected != nullptr && static_cast<std::uint64_t>(info.st_size) != expected->sizeBytes) {
        return NotTheExpectedPackage();
    }
    // The map serves the mount, which reads the header and the index only;
    // the entries are read through the same descriptor.
    std::error_code code;
    Core::Os::MappedFile view = Core::Os::MappedFile::Map(package.get(), code);
    if (code) {
        return StopExtraction("Could not read the verified game package for extraction.");
    }
    Trust::VdpMountResult mount = Trust::MountVdpPackage(packagePath.filename().string(), view.bytes());
    if (!mount.mounted) {
        return StopExtraction("The verified game package did not mount for extraction.");
    }
    if (!Trust::FindVdpEntry(mount, Core::ProgramNames::kClientExe)) {
        return StopExtraction("The verified game package does not contain GloamvaleClient.exe.");
    }
    return OpenedPackage{std::move(package), std::move(view), std::move(mount)};
}

// Leftovers of an earlier extraction go first: the pending folder starts
// empty, and no earlier game waits aside.
ExtractionStep<Core::StepDone> StartPendingFolder(const fs::path& installRoot, const GameFolders& folders) {
    if (Core::ReachStep(GameUpdateStep::RemoveStaleGameFolders)) {
        return StopExtraction("Could not clean a previous game extraction.");
    }
    std::string error;
    if (!RemoveTreeUnderRoot(installRoot, folders.pending, error) ||
        !RemoveTreeUnderRoot(installRoot, folders.previous, error)) {
        return StopExtraction(std::move(error));
    }
    if (const std::error_code code = Core::Os::CreateFoldersWithMode(folders.pending)) {
        return StopExtraction("Could not prepare the game extraction directory: " + code.message());
    }
    return Core::StepDone{};
}

// Writes every entry into the pending folder, which is complete only with
// the client among them. With an expected package, the whole package is
// hashed from the same reads and checked at the end; a package that differs
// leaves no pending folder behind.
ExtractionStep<Core::StepDone> WriteEntries(const OpenedPackage& package, const fs::path& installRoot,
                                            const fs::path& pending, const ExpectedGamePackage* expected) {
    PackageReader reader(package.fd.get(), expected != nullptr);
    std::string error;
    for (const Trust::VdpMountedEntry& entry : package.mount.entries) {
        if (VdpEntryByteRange(package.view.bytes(), entry).size() != entry.size) {
            return StopExtraction("A game package file could not be read from the mounted VDP.");
        }
        const fs::path target = pending / fs::path(entry.virtualPath);
        if (!IsLexicallyWithinRoot(pending, target)) {
            return StopExtraction("The game package contained a path outside the extraction root.");
        }
        // The client must start once unpacked: it alone gets the execute bit.
        const unsigned mode = entry.virtualPath == Core::ProgramNames::kClientExe ? 0755 : 0644;
        if (Core::ReachStep(GameUpdateStep::WriteGameFile)) {
            return StopExtraction("Could not finish writing a game extraction file.");
        }
        if (!WriteEntry(reader, entry, target, mode, error)) {
            return StopExtraction(std::move(error));
        }
    }
    if (expected != nullptr) {
        std::array<std::uint8_t, 32> observed{};
        if (!reader.Final(expected->sizeBytes, observed) ||
            sodium_memcmp(observed.data(), expected->sha256.data(), observed.size()) != 0) {
            std::string ignored;
            RemoveTreeUnderRoot(installRoot, pending, ignored);
            return NotTheExpectedPackage();
        }
    }
    std::error_code statusError;
    if (!fs::is_regular_file(fs::symlink_status(pending / Core::ProgramNames::kClientExe, statusError)) ||
        statusError) {
        return StopExtraction("The extracted game client executable is missing.");
    }
    return Core::StepDone{};
}

// The complete pending folder becomes "Game": the game in place is moved
// aside first and put back when the swap fails, then removed. Gives the
// client's path.
ExtractionStep<std::string> SwapIntoPlace(const fs::path& installRoot, const GameFolders& folders) {
    std::error_code code;
    if (Exists(folders.game)) {
        if (Core::ReachStep(GameUpdateStep::MoveGameAside)) {
            return StopExtraction("Could not move the previous game extraction aside.");
        }
        fs::rename(folders.game, folders.previous, code);
        if (code) {
            return StopExtraction("Could not move the previous game extraction aside: " + code.message());
        }
    }
    if (Core::ReachStep(GameUpdateStep::MovePendingGameIntoPlace)) {
        code = std::make_error_code(std::errc::io_error);
    } else {
        fs::rename(folders.pending, folders.game, code);
    }
    if (code) {
        if (Exists(folders.previous)) {
            std::error_code ignored;
            fs::rename(folders.previous, folders.game, ignored);
        }
        return StopExtraction("Could not activate the extracted game files: " + code.message());
    }
    if (Core::ReachStep(GameUpdateStep::RemovePreviousGame)) {
        return StopExtraction("Could not clean a previous game extraction.");
    }
    std::string error;
    if (!RemoveTreeUnderRoot(installRoot, folders.previous, error)) {
        return StopExtraction(std::move(error));
    }
    return (folders.game / Core::ProgramNames::kClientExe).string();
}

// Reports how a step stopped the extraction; always false.
bool Stopped(const ExtractionStop& stop, std::string& error, bool& mismatch) {
    if (stop.mismatch) {
        mismatch = true;
    } else {
        error = stop.error;
    }
    return false;
}

// Open and mount the package, empty the pending folder, write the entries
// into it (checking the package when one is expected), swap it into place.
bool ExtractGamePackage(const fs::path& packagePath, const fs::path& installRoot, const ExpectedGamePackage* expected,
                        std::string& clientPath, std::string& error, bool& mismatch) {
    mismatch = false;
    if (packagePath.empty() || installRoot.empty()) {
        return FailExtraction(error, "Game package extraction paths were empty.");
    }
    const ExtractionStep<OpenedPackage> package = OpenPackage(packagePath, expected);
    if (!package) {
        return Stopped(package.failure(), error, mismatch);
    }
    const GameFolders folders{installRoot / kGameFolderName, installRoot / kGamePendingFolderName,
                              installRoot / kGamePreviousFolderName};
    if (const auto started = StartPendingFolder(installRoot, folders); !started) {
        return Stopped(started.failure(), error, mismatch);
    }
    if (const auto written = WriteEntries(*package, installRoot, folders.pending, expected); !written) {
        return Stopped(written.failure(), error, mismatch);
    }
    ExtractionStep<std::string> client = SwapIntoPlace(installRoot, folders);
    if (!client) {
        return Stopped(client.failure(), error, mismatch);
    }
    clientPath = std::move(*client);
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
        return FailExtraction(error, "Could not finish writing a game extraction file.");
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
