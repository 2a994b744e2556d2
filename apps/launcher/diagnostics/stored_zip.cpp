#include "apps/launcher/diagnostics/stored_zip.h"

#include <fstream>
#include <limits>
#include <system_error>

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

void WriteBytes(std::ostream& out, const void* data, std::size_t size) {
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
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

bool WriteStoredZip(const std::filesystem::path& zipPath, std::vector<DiagnosticsEntry>& entries,
                    std::uint64_t& bytesWritten) {
    const std::filesystem::path parent = zipPath.parent_path();
    if (parent.empty()) {
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        return false;
    }

    std::vector<StoredZipMemberSize> sizes;
    sizes.reserve(entries.size());
    for (const DiagnosticsEntry& entry : entries) {
        sizes.push_back({entry.name.size(), entry.data.size()});
    }
    const std::optional<StoredZipLayout> layout = PlanStoredZip(sizes);
    if (!layout) {
        return false;
    }

    std::ofstream out(zipPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        DiagnosticsEntry& entry = entries[i];
        entry.crc32 = Crc32(entry.data);
        entry.localHeaderOffset = layout->localHeaderOffsets[i];
        WriteLe32(out, kLocalHeaderSignature);
        WriteCommonHeaderFields(out, entry);
        WriteBytes(out, entry.name.data(), entry.name.size());
        WriteBytes(out, entry.data.data(), entry.data.size());
    }
    for (const DiagnosticsEntry& entry : entries) {
        WriteLe32(out, kCentralHeaderSignature);
        WriteLe16(out, kVersion20);  // version made by
        WriteCommonHeaderFields(out, entry);
        WriteLe16(out, 0);  // file comment length
        WriteLe16(out, 0);  // disk number start
        WriteLe16(out, 0);  // internal attributes
        WriteLe32(out, 0);  // external attributes
        WriteLe32(out, entry.localHeaderOffset);
        WriteBytes(out, entry.name.data(), entry.name.size());
    }
    WriteLe32(out, kEndRecordSignature);
    WriteLe16(out, 0);  // this disk
    WriteLe16(out, 0);  // disk of the central directory
    WriteLe16(out, static_cast<std::uint16_t>(entries.size()));
    WriteLe16(out, static_cast<std::uint16_t>(entries.size()));
    WriteLe32(out, layout->centralDirectoryBytes);
    WriteLe32(out, layout->centralDirectoryOffset);
    WriteLe16(out, 0);  // comment length

    out.flush();
    out.close();
    if (!out) {
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(zipPath, error);
    if (error) {
        return false;
    }
    bytesWritten = size;
    return true;
}

}  // namespace Gloamvale::Launcher
