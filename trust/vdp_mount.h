#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust/vdp_package.h"

// Read-only mount of a package: the validator first, then one pass over the
// index text that lists every file entry. The result does not hold the
// package bytes: its texts are views into them, so the caller keeps the bytes
// (usually a memory map) for as long as it uses the result.
namespace Gloamvale::Trust {

struct VdpMountedEntry {
    std::string_view virtualPath;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string_view compression;
    std::string_view sha256;
};

struct VdpMountResult {
    bool mounted = false;
    std::vector<VdpIssue> issues;
    std::uint64_t packageSize = 0;
    std::uint64_t indexOffset = 0;
    std::uint64_t indexSize = 0;
    std::uint64_t manifestOffset = 0;
    std::uint64_t manifestSize = 0;
    // In index order, including entries that raised issues: test `mounted`
    // before trusting them.
    std::vector<VdpMountedEntry> entries;
    std::string_view indexText;
    std::string_view manifestText;
};

// Never fails as an operation: every problem is an issue and `mounted` is
// false. Time is linear in the index size.
VdpMountResult MountVdpPackage(std::string_view packageName, std::span<const std::uint8_t> bytes);

// The first entry whose path equals `virtualPath` byte for byte (linear, in
// index order; `mounted` is not consulted).
std::optional<VdpMountedEntry> FindVdpEntry(const VdpMountResult& mount, std::string_view virtualPath);

// The entry's bytes inside `bytes` without copying them; empty when the range
// does not lie inside `bytes`.
std::span<const std::uint8_t> VdpEntryByteRange(std::span<const std::uint8_t> bytes, const VdpMountedEntry& entry);

// A copy of the entry's bytes; empty when the range does not lie inside `bytes`.
std::vector<std::uint8_t> ReadVdpEntryBytes(std::span<const std::uint8_t> bytes, const VdpMountedEntry& entry);

// Exactly 64 bytes of 0-9 and a-f.
bool IsLowercaseSha256Hex(std::string_view text);

// The entry range rule: inside the package and inside the stored data region
// [64, indexOffset), compared without overflow. A size of 0 is allowed.
bool IsVdpEntryRangeValid(const VdpMountedEntry& entry, std::uint64_t packageSize, std::uint64_t indexOffset);

// Field readers over an index entry text. `member` is the member text
// including its colon and blank (and the opening quote of a string value).
// A string value runs to the next double quote, taken as is. A number is
// decimal digits after optional further blanks; a value that does not fit in
// 64 bits is refused.
std::optional<std::string_view> ReadVdpIndexString(std::string_view text, std::size_t start, std::string_view member);
std::optional<std::uint64_t> ReadVdpIndexNumber(std::string_view text, std::size_t start, std::string_view member);

}  // namespace Gloamvale::Trust
