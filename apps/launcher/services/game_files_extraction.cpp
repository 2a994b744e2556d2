#include "apps/launcher/services/game_files_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "apps/launcher/services/game_update_steps.h"
#include "core/os/descriptor_room.h"
#include "core/os/executable_path.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_rules.h"
#include "core/os/folder_tree.h"
#include "core/os/folder_walk.h"
#include "core/os/held_entries.h"
#include "core/os/mapped_file.h"
#include "core/os/mount_boundary.h"
#include "core/os/root_folder.h"
#include "core/os/unique_fd.h"
#include "core/path_output.h"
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

namespace {

constexpr std::string_view kCleanFailure = "Could not clean a previous game extraction";

// One line for an entry of the game's folders where another file system is
// mounted, naming it and saying what to do: "<what>: "<path>": another file
// system is mounted there; unmount it ...".
std::string MountedEntryLine(std::string_view what, const fs::path& path) {
    return std::string(what) + ": " + Core::FormatQuotedPath(path) + ": " +
           Core::Os::FolderErrorText(Core::Os::FolderChainError::MountPoint, path) + ".";
}

// Removes the entry `name` of the held install root (named `installRoot`)
// with everything below it; a missing one is fine. What another file system
// mounted there holds is kept, and the line names it.
bool RemoveTreeBelow(int rootFd, const fs::path& installRoot, const std::string& name, std::string& error) {
    std::error_code code;
    fs::path failed;
    Core::Os::RemoveTreeAt(rootFd, name, code, &failed);
    if (code == Core::Os::FolderChainError::MountPoint) {
        return FailExtraction(error, MountedEntryLine(kCleanFailure, installRoot / failed));
    }
    if (code) {
        return FailExtraction(error, std::string(kCleanFailure) + ": " + code.message());
    }
    return true;
}

}  // namespace

bool RemoveTreeUnderRoot(const fs::path& root, const fs::path& directory, std::string& error) {
    fs::path normalRoot;
    fs::path normalDirectory;
    if (!IsLexicallyWithinRoot(root, directory) || !NormalizedAbsolute(root, normalRoot) ||
        !NormalizedAbsolute(directory, normalDirectory)) {
        return FailExtraction(error, "Refused to remove a path outside the install root.");
    }
    // The root opened once as named, the folder that holds the tree walked
    // below it without following a link; a missing one is nothing to remove.
    std::error_code code;
    const Core::Os::UniqueFd held = Core::Os::OpenFolder(normalRoot, Core::Os::FolderRule::AsNamed, code);
    const Core::Os::EntryBelow entry =
        held ? Core::Os::OpenEntryFolderBelow(held.get(), normalDirectory.lexically_relative(normalRoot),
                                              {.check = Core::Os::FolderCheck::None}, code)
             : Core::Os::EntryBelow{};
    if (code == std::errc::no_such_file_or_directory) {
        return true;
    }
    if (!entry.folder) {
        return FailExtraction(error, std::string(kCleanFailure) + ": " + code.message());
    }
    return RemoveTreeBelow(entry.folder.get(), normalDirectory.parent_path(), entry.name, error);
}

namespace {

// Opens the new extraction file `name` of a held folder for writing, never
// through a link: the folder is fresh, so a link at the target can only
// come from the package itself.
int OpenExtractedFileAt(int folderFd, const std::string& name, unsigned mode, std::string& error) {
    const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode));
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

// Reads the entry's bytes from the package in pieces and writes them out to
// the file `name` of the held folder the extraction made for it.
bool WriteEntry(PackageReader& reader, const Trust::VdpMountedEntry& entry, int folderFd, const std::string& name,
                unsigned mode, std::string& error) {
    const int out = OpenExtractedFileAt(folderFd, name, mode, error);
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

constexpr std::string_view kUnpackFailure = "Could not unpack the game files";

// The folders an extraction made below the install folder, from its pending
// folder down, each held from the moment it was made (mkdirat, then opened
// without following a link and judged): every file is written through them
// and no folder is looked up by name again. So a folder where another file
// system lies stops the extraction before anything is written into it, and
// so does one that another file system was mounted over since it was made,
// which is never written through.
class MadeFolders {
public:
    // Makes the pending folder `name` of the held install folder (named
    // `installRoot`); a name already taken fails.
    bool MakePending(int rootFd, const fs::path& installRoot, const std::string& name, std::string& error) {
        pendingPath_ = installRoot / name;
        if (!Core::Os::ReadMountPlace(rootFd, start_)) {
            return FailExtraction(error, "Could not prepare the game extraction directory: " +
                                             std::error_code(errno, std::generic_category()).message());
        }
        return Make(rootFd, name, {}, "Could not prepare the game extraction directory: ", error) != nullptr;
    }

    // The held folder below the pending folder that `elements` name (none:
    // the pending folder itself), each missing one made in turn. -1, with
    // `error` set, when one could not be made, or when one lies on another
    // file system, named.
    int Reach(const std::vector<std::string>& elements, std::string& error) {
        const Folder* folder = &folders_.at({});
        if (MountedOver(*folder, {}, error)) {
            return -1;
        }
        std::string key;
        for (const std::string& element : elements) {
            key += (key.empty() ? "" : "/") + element;
            const auto found = folders_.find(key);
            folder = found != folders_.end() ? &found->second
                                             : Make(folder->fd.get(), element, key,
                                                    "Could not create a game extraction directory: ", error);
            if (folder == nullptr || MountedOver(*folder, key, error)) {
                return -1;
            }
        }
        return folder->fd.get();
    }

    // How many folders the entries' files lie in, the pending folder
    // itself included.
    static std::size_t FolderCount(const std::vector<Trust::VdpMountedEntry>& entries) {
        std::set<std::string_view> folders;
        for (const Trust::VdpMountedEntry& entry : entries) {
            std::string_view path = entry.virtualPath;
            for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
                path = path.substr(0, slash);
                if (!folders.insert(path).second) {
                    break;
                }
            }
        }
        return folders.size() + 1;
    }

private:
    struct Folder {
        Core::Os::UniqueFd fd;
        int parentFd = -1;
        std::string name;
    };

    // Makes the folder `name` of `parentFd` (`key` below the pending folder)
    // and holds it; null, with `error` set, when it could not be made or
    // another file system lies there.
    const Folder* Make(int parentFd, const std::string& name, const std::string& key, std::string_view failure,
                       std::string& error) {
        std::error_code code;
        Core::Os::UniqueFd made = Core::Os::MakeFolderExactly(parentFd, name.c_str(), 0755, code);
        if (!made) {
            // Taken: the package names a file and a folder alike, or a
            // leftover came back after the clean-up.
            FailExtraction(
                error, std::string(failure) + (code ? code : std::make_error_code(std::errc::file_exists)).message());
            return nullptr;
        }
        if (Core::Os::OnOtherFileSystem(made.get(), start_)) {
            FailExtraction(error, MountedEntryLine(kUnpackFailure, PathOf(key)));
            return nullptr;
        }
        return &folders_.insert_or_assign(key, Folder{std::move(made), parentFd, name}).first->second;
    }

    // Whether another file system has been mounted over the held folder
    // since it was made (its name then leads there); `error` names it.
    bool MountedOver(const Folder& folder, const std::string& key, std::string& error) const {
        if (!Core::Os::EntryOnOtherFileSystem(folder.parentFd, folder.name, start_)) {
            return false;
        }
        FailExtraction(error, MountedEntryLine(kUnpackFailure, PathOf(key)));
        return true;
    }

    fs::path PathOf(const std::string& key) const { return key.empty() ? pendingPath_ : pendingPath_ / key; }

    fs::path pendingPath_;
    Core::Os::MountPlace start_;
    std::map<std::string, Folder> folders_;  // by their path below the pending folder; "" for itself
};

// The install folder, opened once, with the three folders of an extraction
// below it named as entries of that descriptor: the game in place, the one
// being written (held once made, with every folder made below it), and the
// one moved aside during the swap.
struct GameFolders {
    fs::path installRoot;  // as the caller named it, for the client's path
    int root = -1;         // the install folder, held by the caller
    MadeFolders made;
    std::string game{kGameFolderName};
    std::string pendingName{kGamePendingFolderName};
    std::string previous{kGamePreviousFolderName};
};

// The package open once, mapped through that descriptor and mounted.
struct OpenedPackage {
    Core::Os::UniqueFd fd;
    Core::Os::MappedFile view;
    Trust::VdpMountResult mount;  // its texts point into `view`
};

// Opens the package once and mounts it. Its size is checked against the
// expected one before anything is read.
ExtractionStep<OpenedPackage> OpenPackage(const GameExtractionPlace& place, const ExpectedGamePackage* expected) {
    // O_NONBLOCK keeps a FIFO at the name from blocking the open.
    Core::Os::UniqueFd package(
        ::openat(place.packageFolderFd, place.packageName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    Trust::VdpMountResult mount = Trust::MountVdpPackage(place.packageName, view.bytes());
    if (!mount.mounted) {
        return StopExtraction("The verified game package did not mount for extraction.");
    }
    if (!Trust::FindVdpEntry(mount, Core::ProgramNames::kClientExe)) {
        return StopExtraction("The verified game package does not contain GloamvaleClient.exe.");
    }
    return OpenedPackage{std::move(package), std::move(view), std::move(mount)};
}

// Leftovers of an earlier extraction go first: the pending folder starts
// empty, and no earlier game waits aside. Everything works below the held
// install folder.
ExtractionStep<Core::StepDone> StartPendingFolder(GameFolders& folders) {
    if (Core::ReachStep(GameUpdateStep::RemoveStaleGameFolders)) {
        return StopExtraction("Could not clean a previous game extraction.");
    }
    std::string error;
    if (!RemoveTreeBelow(folders.root, folders.installRoot, folders.pendingName, error) ||
        !RemoveTreeBelow(folders.root, folders.installRoot, folders.previous, error) ||
        !folders.made.MakePending(folders.root, folders.installRoot, folders.pendingName, error)) {
        return StopExtraction(std::move(error));
    }
    return Core::StepDone{};
}

// Writes every entry into the pending folder, which is complete only with
// the client among them. With an expected package, the whole package is
// hashed from the same reads and checked at the end; a package that differs
// leaves no pending folder behind.
ExtractionStep<Core::StepDone> WriteEntries(const OpenedPackage& package, GameFolders& folders,
                                            const ExpectedGamePackage* expected) {
    PackageReader reader(package.fd.get(), expected != nullptr);
    std::string error;
    const fs::path pending = folders.installRoot / kGamePendingFolderName;
    // Every folder made stays held until the swap.
    const Core::Os::DescriptorRoom room(MadeFolders::FolderCount(package.mount.entries));
    std::vector<std::string> elements;
    for (const Trust::VdpMountedEntry& entry : package.mount.entries) {
        if (VdpEntryByteRange(package.view.bytes(), entry).size() != entry.size) {
            return StopExtraction("A game package file could not be read from the mounted VDP.");
        }
        const fs::path relative(entry.virtualPath);
        const std::string name = relative.filename().string();
        if (!IsLexicallyWithinRoot(pending, pending / relative) || name.empty() || name == "." || name == ".." ||
            (relative.has_parent_path() && !Core::Os::SplitBelowRoot(relative.parent_path(), elements))) {
            return StopExtraction("The game package contained a path outside the extraction root.");
        }
        if (!relative.has_parent_path()) {
            elements.clear();
        }
        // The client must start once unpacked: it alone gets the execute bit.
        const unsigned mode = entry.virtualPath == Core::ProgramNames::kClientExe ? 0755 : 0644;
        if (Core::ReachStep(GameUpdateStep::WriteGameFile)) {
            return StopExtraction("Could not finish writing a game extraction file.");
        }
        const int folder = folders.made.Reach(elements, error);
        if (folder < 0 || !WriteEntry(reader, entry, folder, name, mode, error)) {
            return StopExtraction(std::move(error));
        }
    }
    if (expected != nullptr) {
        std::array<std::uint8_t, 32> observed{};
        if (!reader.Final(expected->sizeBytes, observed) ||
            sodium_memcmp(observed.data(), expected->sha256.data(), observed.size()) != 0) {
            std::string ignored;
            RemoveTreeBelow(folders.root, folders.installRoot, folders.pendingName, ignored);
            return NotTheExpectedPackage();
        }
    }
    const int pendingFd = folders.made.Reach({}, error);
    if (pendingFd < 0) {
        return StopExtraction(std::move(error));
    }
    if (!Core::Os::IsRegularFileAt(pendingFd, std::string(Core::ProgramNames::kClientExe))) {
        return StopExtraction("The extracted game client executable is missing.");
    }
    return Core::StepDone{};
}

// Right before the swap, the pending folder and the game in place are
// judged whole, files too: another file system mounted in either since
// (over a folder or a file the extraction made, or in the game the swap
// moves aside and removes) stops the extraction, named, and nothing moves.
ExtractionStep<Core::StepDone> JudgeSwappedFolders(const GameFolders& folders) {
    for (const std::string& name : {folders.pendingName, folders.game}) {
        fs::path failed;
        std::error_code code;
        if (Core::Os::JudgeFolderTree(folders.root, name, {.check = Core::Os::FolderCheck::None}, failed, code,
                                      Core::Os::MountedFolder::Refuse)) {
            continue;
        }
        const fs::path path = folders.installRoot / failed;
        return StopExtraction(code == Core::Os::FolderChainError::MountPoint
                                  ? MountedEntryLine(kUnpackFailure, path)
                                  : std::string(kUnpackFailure) + ": " + Core::FormatQuotedPath(path) + ": " +
                                        code.message() + ".");
    }
    return Core::StepDone{};
}

// The complete pending folder becomes "Game": the game in place is moved
// aside first and put back when the swap fails, then removed. Each move is
// a rename below the held install folder onto a name that must be free.
// Gives the client's path.
ExtractionStep<std::string> SwapIntoPlace(const GameFolders& folders) {
    const int root = folders.root;
    std::error_code code;
    if (Core::Os::EntryExistsAt(root, folders.game)) {
        if (Core::ReachStep(GameUpdateStep::MoveGameAside)) {
            return StopExtraction("Could not move the previous game extraction aside.");
        }
        code = Core::Os::MoveEntryAt(root, folders.game, root, folders.previous, Core::Os::MoveRule::NoReplace);
        if (code) {
            return StopExtraction("Could not move the previous game extraction aside: " + code.message());
        }
    }
    if (Core::ReachStep(GameUpdateStep::MovePendingGameIntoPlace)) {
        code = std::make_error_code(std::errc::io_error);
    } else {
        code = Core::Os::MoveEntryAt(root, folders.pendingName, root, folders.game, Core::Os::MoveRule::NoReplace);
    }
    if (code) {
        if (Core::Os::EntryExistsAt(root, folders.previous)) {
            Core::Os::MoveEntryAt(root, folders.previous, root, folders.game, Core::Os::MoveRule::NoReplace);
        }
        return StopExtraction("Could not activate the extracted game files: " + code.message());
    }
    if (Core::ReachStep(GameUpdateStep::RemovePreviousGame)) {
        return StopExtraction("Could not clean a previous game extraction.");
    }
    std::string error;
    if (!RemoveTreeBelow(root, folders.installRoot, folders.previous, error)) {
        return StopExtraction(std::move(error));
    }
    return (folders.installRoot / kGameFolderName / Core::ProgramNames::kClientExe).string();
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
bool ExtractGamePackage(const GameExtractionPlace& place, const ExpectedGamePackage* expected, std::string& clientPath,
                        std::string& error, bool& mismatch) {
    mismatch = false;
    if (place.packageFolderFd < 0 || place.packageName.empty() || place.installRootFd < 0 ||
        place.installRoot.empty()) {
        return FailExtraction(error, "Game package extraction paths were empty.");
    }
    const ExtractionStep<OpenedPackage> package = OpenPackage(place, expected);
    if (!package) {
        return Stopped(package.failure(), error, mismatch);
    }
    GameFolders folders;
    folders.installRoot = place.installRoot;
    folders.root = place.installRootFd;
    if (const auto started = StartPendingFolder(folders); !started) {
        return Stopped(started.failure(), error, mismatch);
    }
    if (const auto written = WriteEntries(*package, folders, expected); !written) {
        return Stopped(written.failure(), error, mismatch);
    }
    if (const auto judged = JudgeSwappedFolders(folders); !judged) {
        return Stopped(judged.failure(), error, mismatch);
    }
    ExtractionStep<std::string> client = SwapIntoPlace(folders);
    if (!client) {
        return Stopped(client.failure(), error, mismatch);
    }
    clientPath = std::move(*client);
    return true;
}

}  // namespace

bool WriteExtractedFile(const fs::path& target, std::span<const std::uint8_t> bytes, std::string& error,
                        unsigned mode) {
    // The target's folder, made when missing and opened once as named.
    const fs::path parent = target.parent_path();
    std::error_code code;
    const Core::Os::UniqueFd folder =
        Core::Os::OpenFolderChain(parent.empty() ? fs::path(".") : parent, {}, {.checkBase = false}, code);
    if (!folder) {
        return FailExtraction(error, "Could not create a game extraction directory: " + code.message());
    }
    const int fd = OpenExtractedFileAt(folder.get(), target.filename().string(), mode, error);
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

namespace {

// The package's folder and the install folder (made when missing) opened
// once as named, for the path form.
struct NamedExtractionPlace {
    Core::Os::EntryBelow package;
    Core::Os::UniqueFd root;
    GameExtractionPlace place;
};

bool OpenNamedExtractionPlace(const fs::path& packagePath, const fs::path& installRoot, NamedExtractionPlace& named,
                              std::string& error) {
    if (packagePath.empty() || installRoot.empty()) {
        return FailExtraction(error, "Game package extraction paths were empty.");
    }
    std::error_code code;
    named.package = Core::Os::OpenEntryFolder(packagePath, Core::Os::FolderRule::AsNamed, code);
    if (!named.package.folder) {
        return FailExtraction(error, "Could not read the verified game package for extraction.");
    }
    named.root = Core::Os::OpenFolderChain(installRoot, {}, {.createMode = 0755, .checkBase = false}, code);
    if (!named.root) {
        return FailExtraction(error, "Could not prepare the game extraction directory: " + code.message());
    }
    named.place = {named.package.folder.get(), named.package.name, named.root.get(), installRoot};
    return true;
}

}  // namespace

bool ExtractVerifiedGamePackageAt(const GameExtractionPlace& place, std::string& clientPath, std::string& error) {
    bool mismatch = false;
    return ExtractGamePackage(place, nullptr, clientPath, error, mismatch);
}

bool ExtractCheckedGamePackageAt(const GameExtractionPlace& place, const ExpectedGamePackage& expected,
                                 std::string& clientPath, std::string& error, bool& mismatch) {
    return ExtractGamePackage(place, &expected, clientPath, error, mismatch);
}

bool ExtractVerifiedGamePackage(const fs::path& packagePath, const fs::path& installRoot, std::string& clientPath,
                                std::string& error) {
    NamedExtractionPlace named;
    return OpenNamedExtractionPlace(packagePath, installRoot, named, error) &&
           ExtractVerifiedGamePackageAt(named.place, clientPath, error);
}

}  // namespace Gloamvale::Launcher
