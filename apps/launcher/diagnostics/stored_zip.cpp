#include "apps/launcher/diagnostics/stored_zip.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <sstream>
#include <system_error>

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/held_entries.h"
#include "core/step_result.h"

namespace Gloamvale::Launcher {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint64_t kLocalHeaderBytes = 30;
constexpr std::uint64_t kCentralHeaderBytes = 46;
constexpr std::uint64_t kEndRecordBytes = 22;
constexpr std::uint64_t kMax16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// The fields a local and a central header share, from "version needed" on.
void WriteCommonHeaderFields(std::ostream& out, const DiagnosticsEntry& entry) {
    WriteLe16(out, kVersion20);  // version needed to extract
    WriteLe16(out, 0);           // general purpose flags
    WriteLe16(out, 0);           // method: stored
    WriteLe16(out, 0);           // modification time
    WriteLe16(out, 0);           // modification date
    WriteLe32(out, entry.crc32);
    WriteLe32(out, static_cast<std::uint32_t>(entry.data.size()));  // compressed size
    WriteLe32(out, static_cast<std::uint32_t>(entry.data.size()));  // uncompressed size
    WriteLe16(out, static_cast<std::uint16_t>(entry.name.size()));
    WriteLe16(out, 0);  // extra field length
}

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

void WriteLe16(std::ostream& stream, std::uint16_t value) {
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
    stream.write(bytes, 2);
}

void WriteLe32(std::ostream& stream, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
    stream.write(bytes, 4);
}

std::optional<StoredZipLayout> PlanStoredZip(std::span<const StoredZipMemberSize> members) {
    if (members.size() > kMax16) {
        return std::nullopt;
    }
    StoredZipLayout layout;
    layout.localHeaderOffsets.reserve(members.size());
    // Every sum below stays far from 64-bit overflow: each term is checked
    // against 32 bits before it is added.
    std::uint64_t position = 0;
    for (const StoredZipMemberSize& member : members) {
        if (member.nameBytes == 0 || member.nameBytes > kMax16 || member.dataBytes > kMax32 || position > kMax32) {
            return std::nullopt;
        }
        layout.localHeaderOffsets.push_back(static_cast<std::uint32_t>(position));
        position += kLocalHeaderBytes + member.nameBytes + member.dataBytes;
    }
    if (position > kMax32) {
        return std::nullopt;
    }
    layout.centralDirectoryOffset = static_cast<std::uint32_t>(position);
    std::uint64_t centralBytes = 0;
    for (const StoredZipMemberSize& member : members) {
        centralBytes += kCentralHeaderBytes + member.nameBytes;
    }
    if (centralBytes > kMax32) {
        return std::nullopt;
    }
    layout.centralDirectoryBytes = static_cast<std::uint32_t>(centralBytes);
    layout.archiveBytes = position + centralBytes + kEndRecordBytes;
    return layout;
}

namespace {

// The archive needs its folder; a path without a folder or a file name is
// refused.
std::error_code PrepareZipFolder(const std::filesystem::path& zipPath) {
    const std::filesystem::path parent = zipPath.parent_path();
    if (parent.empty() || zipPath.filename().empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // Made one folder at a time below the last one opened, never by path.
    return Core::Os::CreateFoldersWithMode(parent);
}

// Where each member goes, or nothing when the entries do not fit one
// archive without 64-bit extensions.
std::optional<StoredZipLayout> PlanEntries(const std::vector<DiagnosticsEntry>& entries) {
    std::vector<StoredZipMemberSize> sizes;
    sizes.reserve(entries.size());
    for (const DiagnosticsEntry& entry : entries) {
        sizes.push_back({entry.name.size(), entry.data.size()});
    }
    return PlanStoredZip(sizes);
}

// Each member as its local header and its bytes; the entries keep their
// checksum and offset for the central directory.
std::error_code WriteMembers(int fd, std::vector<DiagnosticsEntry>& entries, const StoredZipLayout& layout) {
    std::error_code error;
    for (std::size_t i = 0; i < entries.size() && !error; ++i) {
        DiagnosticsEntry& entry = entries[i];
        entry.crc32 = Crc32(entry.data);
        entry.localHeaderOffset = layout.localHeaderOffsets[i];
        std::ostringstream header;
        WriteLe32(header, kLocalHeaderSignature);
        WriteCommonHeaderFields(header, entry);
        header.write(entry.name.data(), static_cast<std::streamsize>(entry.name.size()));
        error = Core::Os::WriteAll(fd, header.view());
        if (!error) {
            error = Core::Os::WriteAll(
                fd, std::string_view(reinterpret_cast<const char*>(entry.data.data()), entry.data.size()));
        }
    }
    return error;
}

// The central directory and the end record that closes the archive.
std::string CentralDirectory(const std::vector<DiagnosticsEntry>& entries, const StoredZipLayout& layout) {
    std::ostringstream tail;
    for (const DiagnosticsEntry& entry : entries) {
        WriteLe32(tail, kCentralHeaderSignature);
        WriteLe16(tail, kVersion20);  // version made by
        WriteCommonHeaderFields(tail, entry);
        WriteLe16(tail, 0);  // file comment length
        WriteLe16(tail, 0);  // disk number start
        WriteLe16(tail, 0);  // internal attributes
        WriteLe32(tail, 0);  // external attributes
        WriteLe32(tail, entry.localHeaderOffset);
        tail.write(entry.name.data(), static_cast<std::streamsize>(entry.name.size()));
    }
    WriteLe32(tail, kEndRecordSignature);
    WriteLe16(tail, 0);  // this disk
    WriteLe16(tail, 0);  // disk of the central directory
    WriteLe16(tail, static_cast<std::uint16_t>(entries.size()));
    WriteLe16(tail, static_cast<std::uint16_t>(entries.size()));
    WriteLe32(tail, layout.centralDirectoryBytes);
    WriteLe32(tail, layout.centralDirectoryOffset);
    WriteLe16(tail, 0);  // comment length
    return std::move(tail).str();
}

// The whole archive into the open file; its size as written.
Core::StepResult<std::uint64_t, std::error_code> WriteArchive(int fd, std::vector<DiagnosticsEntry>& entries,
                                                              const StoredZipLayout& layout) {
    std::error_code error = WriteMembers(fd, entries, layout);
    if (!error) {
        error = Core::Os::WriteAll(fd, CentralDirectory(entries, layout));
    }
    struct stat info {};
    if (!error && ::fstat(fd, &info) != 0) {
        error = {errno, std::generic_category()};
    }
    if (error) {
        return Core::StepFailed(error);
    }
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

bool WriteStoredZip(const std::filesystem::path& zipPath, std::vector<DiagnosticsEntry>& entries,
                    std::uint64_t& bytesWritten, std::error_code* why) {
    std::error_code error = PrepareZipFolder(zipPath);
    const Core::Os::EntryBelow target =
        error ? Core::Os::EntryBelow() : Core::Os::OpenEntryFolder(zipPath, Core::Os::FolderRule::AsNamed, error);
    if (!target.folder) {
        if (why != nullptr) {
            *why = error;
        }
        return false;
    }
    return WriteStoredZipAt(target.folder.get(), target.name, entries, bytesWritten, why);
}

bool WriteStoredZipAt(int folderFd, std::string_view name, std::vector<DiagnosticsEntry>& entries,
                      std::uint64_t& bytesWritten, std::error_code* why) {
    const auto fail = [&](std::error_code reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    const std::optional<StoredZipLayout> layout = PlanEntries(entries);
    if (!layout) {
        return fail(std::make_error_code(std::errc::value_too_large));
    }
    // A new 0600 file beside the target, renamed over it once complete:
    // whatever stood at the name (a link, a planted file) is replaced, never
    // written through, and a reader never sees half an archive.
    const std::string temp = std::string(name) + std::string(Core::InstallFolderNames::kTemporarySuffix);
    std::error_code error;
    Core::Os::PendingFile pending =
        Core::Os::CreatePendingFileAt(folderFd, name, temp, {.mode = 0600, .refuseOddTarget = true}, error);
    if (error) {
        return fail(error);
    }
    const Core::StepResult<std::uint64_t, std::error_code> size = WriteArchive(pending.Fd(), entries, *layout);
    if (!size) {
        return fail(size.failure());
    }
    if ((error = pending.Commit())) {
        return fail(error);
    }
    bytesWritten = *size;
    return true;
}

}  // namespace Gloamvale::Launcher
