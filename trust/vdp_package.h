#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The game's package format: a 64-byte little-endian header, the stored bytes
// of every file, an index text and a manifest text. The validator reads the
// two texts only as bytes (fixed member texts must be present); it parses no
// JSON and checks no entry digest.
namespace Gloamvale::Trust {

struct VdpFormatDefinition {
    std::string_view formatName;
    std::string_view extension;
    std::uint32_t formatVersion = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t magicSize = 0;
    std::uint32_t maxVirtualPathLength = 0;
    std::uint32_t compression = 0;
    std::uint32_t hashAlgorithm = 0;
};

const VdpFormatDefinition& GetVdpFormatDefinition();

// The eight bytes "GVVDP0\r\n" read as one little-endian word.
std::uint64_t VdpMagic();

// "Stored" for 0, else "Unknown".
std::string_view VdpCompressionName(std::uint32_t code);
// "SHA-256" for 1, else "Unknown".
std::string_view VdpHashAlgorithmName(std::uint32_t code);

// True when the name ends with ".vdp", byte for byte (".VDP" does not count).
bool HasVdpExtension(std::string_view name);

struct VdpIssue {
    std::string code;
    std::string message;
};

struct VdpValidationResult {
    bool valid = false;
    std::vector<VdpIssue> issues;
    std::uint64_t packageSize = 0;
    std::uint64_t indexOffset = 0;
    std::uint64_t indexSize = 0;
    std::uint64_t manifestOffset = 0;
    std::uint64_t manifestSize = 0;
    std::string indexText;
    std::string manifestText;
};

// Checks a whole package and collects every finding. Never fails as an
// operation. `packageName` is the file name; only its extension is tested.
VdpValidationResult ValidateVdpPackage(std::string_view packageName, std::span<const std::uint8_t> bytes);

struct VdpPathValidation {
    bool valid = false;
    std::string issueCode;
    std::string message;
};

// The index and manifest texts of a package, as views into its bytes.
struct VdpPackageTexts {
    std::string_view index;
    std::string_view manifest;
};

// ValidateVdpPackage without copying the texts: the result's two texts stay
// empty and `texts` views them inside `bytes` (empty when the package is too
// short or its regions lie outside it).
VdpValidationResult ValidateVdpPackageInPlace(std::string_view packageName, std::span<const std::uint8_t> bytes,
                                              VdpPackageTexts& texts);

// The path rules of a file inside a package; the first rule broken wins.
VdpPathValidation ValidateVdpVirtualPath(std::string_view virtualPath);

// The code of the first rule the path breaks, or empty when it is valid
// (ValidateVdpVirtualPath without building texts).
std::string_view VdpVirtualPathIssueCode(std::string_view virtualPath);

// offset <= total and size <= total - offset, computed without overflow.
bool IsRangeWithin(std::uint64_t offset, std::uint64_t size, std::uint64_t total);

// Plain byte search; an empty needle is always contained.
bool ContainsText(std::string_view haystack, std::string_view needle);

// Little-endian numbers at `offset`; the caller guarantees the bytes exist.
std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint64_t ReadLe64(std::span<const std::uint8_t> bytes, std::size_t offset);

// True when header bytes 56 to 63 are all zero (the caller guarantees 64 bytes).
bool AreReservedBytesZero(std::span<const std::uint8_t> bytes);

}  // namespace Gloamvale::Trust
