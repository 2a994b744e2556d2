#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// A plain ZIP archive (version 2.0 features only) whose members are stored
// uncompressed: no time stamps, extra fields, comments, data descriptors or
// ZIP64 records, so every common ZIP tool lists and extracts it.
namespace Gloamvale::Launcher {

struct DiagnosticsEntry {
    std::string name;  // forward-slash path inside the archive, bytes as they are
    std::vector<std::uint8_t> data;
    std::uint32_t crc32 = 0;              // filled by the writer
    std::uint32_t localHeaderOffset = 0;  // filled by the writer
};

// Name and data length of one member, all the layout depends on.
struct StoredZipMemberSize {
    std::uint64_t nameBytes = 0;
    std::uint64_t dataBytes = 0;
};

// Where everything lands in the archive.
struct StoredZipLayout {
    std::vector<std::uint32_t> localHeaderOffsets;
    std::uint32_t centralDirectoryOffset = 0;
    std::uint32_t centralDirectoryBytes = 0;
    std::uint64_t archiveBytes = 0;
};

// The layout of an archive of these members, or none when it does not fit
// the format: a name empty or over 65,535 bytes, data over 4,294,967,295
// bytes, more than 65,535 members, or an offset or size past 32 bits.
std::optional<StoredZipLayout> PlanStoredZip(std::span<const StoredZipMemberSize> members);

// Writes the archive as the entry `name` of the folder held open as
// `folderFd` (no folder is made or looked up) and fills crc32 and
// localHeaderOffset of every entry. The archive goes into a new 0600 file
// "<name>.tmp" (a stale one removed first, never followed) that is renamed
// over the name once complete; a name that holds something other than a
// regular file or a symlink (a FIFO, a device, a folder) is refused with
// Core::Os::AtomicFileError::TargetNotRegularFile. On success `bytesWritten`
// is the file's size as the file system reports it. An archive that does not
// fit the format is refused before any file is created; a failed write
// leaves the name as it was. `why`, when given, receives the reason of a
// failure.
bool WriteStoredZipAt(int folderFd, std::string_view name, std::vector<DiagnosticsEntry>& entries,
                      std::uint64_t& bytesWritten, std::error_code* why = nullptr);

// Adapter for a caller with a path: makes the folders of `zipPath`, opens its
// folder once and writes there with WriteStoredZipAt.
bool WriteStoredZip(const std::filesystem::path& zipPath, std::vector<DiagnosticsEntry>& entries,
                    std::uint64_t& bytesWritten, std::error_code* why = nullptr);

// The CRC-32 of ZIP (reflected polynomial 0xEDB88320, register preset to all
// ones, result complemented), computed bit by bit.
std::uint32_t Crc32(std::span<const std::uint8_t> data);

// Little-endian writes, low byte first.
void WriteLe16(std::ostream& stream, std::uint16_t value);
void WriteLe32(std::ostream& stream, std::uint32_t value);

}  // namespace Gloamvale::Launcher
