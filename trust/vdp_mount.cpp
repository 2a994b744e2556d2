#include "trust/vdp_mount.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

namespace Gloamvale::Launcher {
namespace {

constexpr std::string_view kVirtualPathMember = "\"virtualPath\": \"";
constexpr std::string_view kOffsetMember = "\"offset\": ";
constexpr std::string_view kSizeMember = "\"size\": ";
constexpr std::string_view kCompressionMember = "\"compression\": \"";
constexpr std::string_view kSha256Member = "\"sha256\": \"";
constexpr std::string_view kStored = "Stored";

enum class MountFinding : std::size_t {
    InvalidPackage,
    NoEntries,
    EntryEndMissing,
    EntryUnparsable,
    BadVirtualPath,
    NotStored,
    BadSha256,
    RangeOutside,
    DuplicatePath,
};

struct FindingText {
    std::string_view code;
    std::string_view message;
};

constexpr std::array<FindingText, 9> kMountFindings{{
    {"GV-VDP-MOUNT-001", "VDP runtime mount requires valid package bytes: "},
    {"GV-VDP-MOUNT-002", "VDP runtime mount found no file entries in the package index."},
    {"GV-VDP-MOUNT-003", "VDP runtime mount could not find the end of a v0 index entry."},
    {"GV-VDP-MOUNT-003", "VDP runtime mount could not parse a v0 index entry."},
    {"GV-VDP-MOUNT-004", "VDP runtime mount rejected an invalid virtual path: "},
    {"GV-VDP-MOUNT-005", "VDP runtime mount v0 only supports Stored entries."},
    {"GV-VDP-MOUNT-006", "VDP runtime mount entry SHA-256 metadata was not a lowercase 64-character hex string."},
    {"GV-VDP-MOUNT-007", "VDP runtime mount entry range was outside stored file data."},
    {"GV-VDP-MOUNT-008", "VDP runtime mount rejected a duplicate virtual path."},
}};

void AddFinding(VdpMountResult& result, MountFinding finding, std::string_view detail = {}) {
    const FindingText& text = kMountFindings[static_cast<std::size_t>(finding)];
    std::string message(text.message);
    message.append(detail);
    result.issues.push_back({std::string(text.code), std::move(message)});
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Position just after `member` at or after `start`, if the member occurs.
std::optional<std::size_t> FindValueStart(std::string_view text, std::size_t start, std::string_view member) {
    if (start > text.size() || member.size() > text.size() - start) {
        return std::nullopt;
    }
    const std::size_t at = text.find(member, start);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t value = at + member.size();
    if (value >= text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads one entry text; nothing when any of the five members is missing or
// malformed.
std::optional<VdpMountedEntry> ReadEntry(std::string_view entryText) {
    const auto path = ReadVdpIndexString(entryText, 0, kVirtualPathMember);
    const auto offset = path ? ReadVdpIndexNumber(entryText, 0, kOffsetMember) : std::nullopt;
    const auto size = offset ? ReadVdpIndexNumber(entryText, 0, kSizeMember) : std::nullopt;
    const auto compression = size ? ReadVdpIndexString(entryText, 0, kCompressionMember) : std::nullopt;
    const auto sha256 = compression ? ReadVdpIndexString(entryText, 0, kSha256Member) : std::nullopt;
    if (!sha256) {
        return std::nullopt;
    }
    return VdpMountedEntry{std::string(*path), *offset, *size, std::string(*compression), std::string(*sha256)};
}

}  // namespace

std::optional<std::string_view> ReadVdpIndexString(std::string_view text, std::size_t start, std::string_view member) {
    const auto value = FindValueStart(text, start, member);
    if (!value) {
        return std::nullopt;
    }
    const std::size_t quote = text.find('"', *value);
    if (quote == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(*value, quote - *value);
}

std::optional<std::uint64_t> ReadVdpIndexNumber(std::string_view text, std::size_t start, std::string_view member) {
    auto position = FindValueStart(text, start, member);
    if (!position) {
        return std::nullopt;
    }
    std::size_t at = *position;
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    if (at >= text.size() || !IsDigit(text[at])) {
        return std::nullopt;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        // A wrapped number could point an entry at the wrong bytes.
        if (value > (kMax - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool IsLowercaseSha256Hex(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); });
}

bool IsVdpEntryRangeValid(const VdpMountedEntry& entry, std::uint64_t packageSize, std::uint64_t indexOffset) {
    return IsRangeWithin(entry.offset, entry.size, packageSize) &&
           entry.offset >= GetVdpFormatDefinition().headerSize && IsRangeWithin(entry.offset, entry.size, indexOffset);
}

VdpMountResult MountVdpPackage(std::string_view packageName, std::span<const std::uint8_t> bytes) {
    VdpMountResult result;
    VdpValidationResult validation = ValidateVdpPackage(packageName, bytes);
    result.packageSize = validation.packageSize;
    result.indexOffset = validation.indexOffset;
    result.indexSize = validation.indexSize;
    result.manifestOffset = validation.manifestOffset;
    result.manifestSize = validation.manifestSize;
    result.indexText = std::move(validation.indexText);
    result.manifestText = std::move(validation.manifestText);

    if (!validation.valid) {
        for (const VdpIssue& issue : validation.issues) {
            AddFinding(result, MountFinding::InvalidPackage, issue.code);
        }
        return result;
    }

    // Views into result.indexText, which is not modified while they live.
    const std::string_view index = result.indexText;
    // Sizing both containers up front keeps large indexes from rehashing and
    // moving entries as they grow.
    std::size_t expectedEntries = 0;
    for (std::size_t at = index.find(kVirtualPathMember); at != std::string_view::npos;
         at = index.find(kVirtualPathMember, at + kVirtualPathMember.size())) {
        ++expectedEntries;
    }
    result.entries.reserve(expectedEntries);
    std::unordered_set<std::string_view> seenPaths;
    seenPaths.reserve(expectedEntries);
    std::size_t position = 0;
    while (index.size() - position >= kVirtualPathMember.size()) {
        const std::size_t entryStart = index.find(kVirtualPathMember, position);
        if (entryStart == std::string_view::npos) {
            break;
        }
        const std::size_t entryEnd = index.find('}', entryStart);
        if (entryEnd == std::string_view::npos) {
            AddFinding(result, MountFinding::EntryEndMissing);
            return result;
        }
        const std::string_view entryText = index.substr(entryStart, entryEnd - entryStart + 1);
        std::optional<VdpMountedEntry> entry = ReadEntry(entryText);
        if (!entry) {
            AddFinding(result, MountFinding::EntryUnparsable);
            return result;
        }

        const VdpPathValidation path = ValidateVdpVirtualPath(entry->virtualPath);
        if (!path.valid) {
            AddFinding(result, MountFinding::BadVirtualPath, path.issueCode);
        }
        if (entry->compression != kStored) {
            AddFinding(result, MountFinding::NotStored);
        }
        if (!IsLowercaseSha256Hex(entry->sha256)) {
            AddFinding(result, MountFinding::BadSha256);
        }
        if (!IsVdpEntryRangeValid(*entry, result.packageSize, result.indexOffset)) {
            AddFinding(result, MountFinding::RangeOutside);
        }
        // The path view is the one inside the index text, so it outlives the entry.
        const std::string_view pathInIndex = entryText.substr(kVirtualPathMember.size(), entry->virtualPath.size());
        if (!seenPaths.insert(pathInIndex).second) {
            AddFinding(result, MountFinding::DuplicatePath);
        }
        result.entries.push_back(std::move(*entry));
        position = entryEnd + 1;
    }

    if (result.entries.empty()) {
        AddFinding(result, MountFinding::NoEntries);
    }
    result.mounted = result.issues.empty();
    return result;
}

std::optional<VdpMountedEntry> FindVdpEntry(const VdpMountResult& mount, std::string_view virtualPath) {
    const auto found = std::find_if(mount.entries.begin(), mount.entries.end(),
                                    [&](const VdpMountedEntry& entry) { return entry.virtualPath == virtualPath; });
    if (found == mount.entries.end()) {
        return std::nullopt;
    }
    return *found;
}

std::span<const std::uint8_t> VdpEntryByteRange(std::span<const std::uint8_t> bytes, const VdpMountedEntry& entry) {
    if (!IsRangeWithin(entry.offset, entry.size, bytes.size())) {
        return {};
    }
    return bytes.subspan(static_cast<std::size_t>(entry.offset), static_cast<std::size_t>(entry.size));
}

std::vector<std::uint8_t> ReadVdpEntryBytes(std::span<const std::uint8_t> bytes, const VdpMountedEntry& entry) {
    const std::span<const std::uint8_t> range = VdpEntryByteRange(bytes, entry);
    return {range.begin(), range.end()};
}

}  // namespace Gloamvale::Launcher
