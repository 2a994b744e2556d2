/*
 * Mounts a package held in memory. ValidateVdpPackageInPlace checks the layout and yields the
 * index and manifest texts. The index text is then scanned by plain text search, not a JSON
 * parser, for entries that each start at the virtualPath member and end at the next closing brace.
 * Each entry's five members are read and checked against five rules in a fixed order; a missing
 * brace or an unreadable member ends the scan at once. Lookup and the byte-range readers then work
 * on the result, whose texts all view the caller's bytes.
 */
#include "trust/vdp_mount.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

namespace Gloamvale::Trust {
namespace {

// Member texts must match exactly, with one blank after the colon, so compact JSON such as
// "offset":64 is not found. A string member ends with its opening quote, so the value starts right
// after it.
constexpr std::string_view kVirtualPathMember = "\"virtualPath\": \"";
constexpr std::string_view kOffsetMember = "\"offset\": ";
constexpr std::string_view kSizeMember = "\"size\": ";
constexpr std::string_view kCompressionMember = "\"compression\": \"";
constexpr std::string_view kEntrySha256Member = "\"sha256\": \"";
constexpr std::string_view kStored = "Stored";

// Each value indexes kMountFindings, so this order and the table's order must stay the same.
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

struct MountFindingText {
    std::string_view code;
    std::string_view message;
};

constexpr std::array<MountFindingText, 9> kMountFindings{{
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

// The detail is appended to the fixed message: the validator's issue code for InvalidPackage, the
// path issue code for BadVirtualPath, and nothing otherwise.
void AddMountFinding(VdpMountResult& result, MountFinding finding, std::string_view detail = {}) {
    const MountFindingText& text = kMountFindings[static_cast<std::size_t>(finding)];
    std::string message(text.message);
    message.append(detail);
    result.issues.push_back({std::string(text.code), std::move(message)});
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The five member texts measure 16 + 10 + 8 + 16 + 11 = 61 characters; adding 64 digest characters
// gives 125. An index of 1000 characters is thus sized for 1000 / 125 + 1 = 9 entries.
constexpr std::size_t kMinimumEntryText = kVirtualPathMember.size() + kOffsetMember.size() + kSizeMember.size() +
                                          kCompressionMember.size() + kEntrySha256Member.size() + 64;

// The virtual paths seen so far: an open-addressing table of views sized once
// for the most entries the index can hold, so that no insert allocates.
class SeenPaths {
public:
    // The capacity is the smallest power of two that is at least 16 and at least twice maxEntries.
    // That lets Insert mask instead of divide and keeps the table at most half full while no more
    // than maxEntries are inserted; 9 entries give 32 slots.
    explicit SeenPaths(std::size_t maxEntries) {
        std::size_t capacity = 16;
        while (capacity < maxEntries * 2) {
            capacity *= 2;
        }
        slots_.resize(capacity);
    }

    // False when the path was seen before.
    bool Insert(std::string_view path) {
        // Linear probing from the hash, wrapping with the mask. The first empty slot stores the
        // view and the first equal path reports a duplicate. Views are stored, not copies, so the
        // paths must outlive the table.
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = std::hash<std::string_view>{}(path)&mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (!slot.used) {
                slot = {path, true};
                return true;
            }
            if (slot.path == path) {
                return false;
            }
        }
    }

private:
    struct Slot {
        std::string_view path;
        bool used = false;
    };
    std::vector<Slot> slots_;
};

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
    // A member at the very end of the text has no value character after it, so it counts as
    // absent.
    if (value >= text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads one entry text; nothing when any of the five members is missing or
// malformed.
std::optional<VdpMountedEntry> ReadEntry(std::string_view entryText) {
    // Each read runs only when the one before it succeeded, and every read searches from the start
    // of the entry text. That text begins at virtualPath and ends at the first closing brace, so
    // members written before virtualPath or after that brace are never seen.
    const auto path = ReadVdpIndexString(entryText, 0, kVirtualPathMember);
    const auto offset = path ? ReadVdpIndexNumber(entryText, 0, kOffsetMember) : std::nullopt;
    const auto size = offset ? ReadVdpIndexNumber(entryText, 0, kSizeMember) : std::nullopt;
    const auto compression = size ? ReadVdpIndexString(entryText, 0, kCompressionMember) : std::nullopt;
    const auto sha256 = compression ? ReadVdpIndexString(entryText, 0, kEntrySha256Member) : std::nullopt;
    if (!sha256) {
        return std::nullopt;
    }
    return VdpMountedEntry{*path, *offset, *size, *compression, *sha256};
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
    // Only spaces are skipped, not tabs. The first character after them must be a digit, which
    // refuses signs and quoted numbers.
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    if (at >= text.size() || !IsDigit(text[at])) {
        return std::nullopt;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    // Example, reading 18446744073709551615: before the last digit the value is
    // 1844674407370955161, and (max - 5) / 10 equals it, so the final 5 is accepted. A final 6
    // would give (max - 6) / 10 = 1844674407370955160, which is smaller, and the number is
    // refused.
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
    // A table and no early exit: digits and letters alternate at random in a
    // digest, so a test per character would mispredict on half of them.
    static constexpr std::array<bool, 256> kLowercaseHex = [] {
        std::array<bool, 256> table{};
        for (char c = '0'; c <= '9'; ++c) {
            table[static_cast<unsigned char>(c)] = true;
        }
        for (char c = 'a'; c <= 'f'; ++c) {
            table[static_cast<unsigned char>(c)] = true;
        }
        return table;
    }();
    if (text.size() != 64) {
        return false;
    }
    bool all = true;
    for (const char c : text) {
        all &= kLowercaseHex[static_cast<unsigned char>(c)];
    }
    return all;
}

bool IsVdpEntryRangeValid(const VdpMountedEntry& entry, std::uint64_t packageSize, std::uint64_t indexOffset) {
    // The lower bound is the format definition's header size, not a literal. With the index at
    // 100, 64 + 36 ends at 100 and passes while 64 + 37 fails; a zero-size entry at 100 passes and
    // one at 101 fails.
    return IsRangeWithin(entry.offset, entry.size, packageSize) &&
           entry.offset >= GetVdpFormatDefinition().headerSize && IsRangeWithin(entry.offset, entry.size, indexOffset);
}

VdpMountResult MountVdpPackage(std::string_view packageName, std::span<const std::uint8_t> bytes) {
    VdpMountResult result;
    VdpPackageTexts texts;
    const VdpValidationResult validation = ValidateVdpPackageInPlace(packageName, bytes, texts);
    // The placement fields and texts are copied before the validity test, so even a refused
    // package reports where its index and manifest lie.
    result.packageSize = validation.packageSize;
    result.indexOffset = validation.indexOffset;
    result.indexSize = validation.indexSize;
    result.manifestOffset = validation.manifestOffset;
    result.manifestSize = validation.manifestSize;
    result.indexText = texts.index;
    result.manifestText = texts.manifest;

    if (!validation.valid) {
        for (const VdpIssue& issue : validation.issues) {
            AddMountFinding(result, MountFinding::InvalidPackage, issue.code);
        }
        return result;
    }

    // Every text below is a view into the caller's bytes.
    const std::string_view index = result.indexText;
    // Every entry text holds the five member texts and a 64-character digest,
    // so this bounds the entry count: the list never grows while it fills.
    result.entries.reserve(index.size() / kMinimumEntryText + 1);
    SeenPaths seenPaths(index.size() / kMinimumEntryText + 1);
    std::size_t position = 0;
    // The scan stops once fewer characters remain than the virtualPath member needs, or when no
    // further member is found. Each pass resumes just past the previous entry's closing brace.
    while (index.size() - position >= kVirtualPathMember.size()) {
        const std::size_t entryStart = index.find(kVirtualPathMember, position);
        if (entryStart == std::string_view::npos) {
            break;
        }
        const std::size_t entryEnd = index.find('}', entryStart);
        if (entryEnd == std::string_view::npos) {
            AddMountFinding(result, MountFinding::EntryEndMissing);
            return result;
        }
        const std::string_view entryText = index.substr(entryStart, entryEnd - entryStart + 1);
        std::optional<VdpMountedEntry> entry = ReadEntry(entryText);
        if (!entry) {
            AddMountFinding(result, MountFinding::EntryUnparsable);
            return result;
        }

        // None of the five entry rules stops the scan, so one entry can add up to five issues,
        // always in this order.
        const std::string_view pathIssue = VdpVirtualPathIssueCode(entry->virtualPath);
        if (!pathIssue.empty()) {
            AddMountFinding(result, MountFinding::BadVirtualPath, pathIssue);
        }
        if (entry->compression != kStored) {
            AddMountFinding(result, MountFinding::NotStored);
        }
        if (!IsLowercaseSha256Hex(entry->sha256)) {
            AddMountFinding(result, MountFinding::BadSha256);
        }
        if (!IsVdpEntryRangeValid(*entry, result.packageSize, result.indexOffset)) {
            AddMountFinding(result, MountFinding::RangeOutside);
        }
        // The duplicate check runs even when the path itself was refused. It compares bytes
        // exactly, so paths that differ only in case are distinct.
        if (!seenPaths.Insert(entry->virtualPath)) {
            AddMountFinding(result, MountFinding::DuplicatePath);
        }
        result.entries.push_back(std::move(*entry));
        position = entryEnd + 1;
    }

    if (result.entries.empty()) {
        AddMountFinding(result, MountFinding::NoEntries);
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

}  // namespace Gloamvale::Trust
