/*
 * Defines the v0 package constants and checks a package's bytes and its virtual paths. Package
 * validation reads fixed header fields at byte offsets 0 to 63 in order, accumulating coded
 * findings. It stops early only when the header is too short or the index and manifest regions lie
 * outside the package. Otherwise it views those two regions as text and searches them for fixed
 * member texts. Path validation runs its rules in a fixed order and reports only the first one
 * broken. Both enums index parallel tables of code and message.
 */
#include "trust/vdp_package.h"

#include <algorithm>
#include <array>
#include <optional>

namespace Gloamvale::Trust {
namespace {

// headerSize is both the minimum package size and the value the header must store at offset 12.
constexpr VdpFormatDefinition kFormat{
    .formatName = "Virtual Data Package v0",
    .extension = ".vdp",
    .formatVersion = 0,
    .headerSize = 64,
    .magicSize = 8,
    .maxVirtualPathLength = 240,
    .compression = 0,
    .hashAlgorithm = 1,
};

constexpr std::string_view kMagicText = "GVVDP0\r\n";

// The enum values index kValidationFindings, so both must keep the same order.
enum class ValidationFinding : std::size_t {
    BadName,
    TooShort,
    BadMagic,
    BadVersionOrHeaderSize,
    OutOfBounds,
    BadHashFlagsOrReserved,
    MissingMetadata,
    MissingSha256,
};

struct VdpFindingText {
    std::string_view code;
    std::string_view message;
};

constexpr std::array<VdpFindingText, 8> kValidationFindings{{
    {"GV-VDP-VALIDATE-001", "VDP package validator requires a lowercase .vdp package filename."},
    {"GV-VDP-VALIDATE-002", "VDP package bytes are smaller than the locked v0 header size."},
    {"GV-VDP-VALIDATE-003", "VDP package magic bytes do not match GVVDP0."},
    {"GV-VDP-VALIDATE-004", "VDP package format version or header size is not v0-compatible."},
    {"GV-VDP-VALIDATE-005", "VDP package index/manifest offsets or sizes are outside the package bounds."},
    {"GV-VDP-VALIDATE-006", "VDP package hash algorithm, flags, or reserved bytes are not valid for v0."},
    {"GV-VDP-VALIDATE-007", "VDP package index or manifest metadata is missing required v0 fields."},
    {"GV-VDP-VALIDATE-008", "VDP package index or manifest is missing required SHA-256 metadata."},
}};

// The enum values index kPathRules, so both must keep the same order.
enum class PathRule : std::size_t {
    Empty,
    TooLong,
    NotRelative,
    Backslash,
    ControlCharacter,
    EmptySegment,
    DotSegment,
};

constexpr std::array<VdpFindingText, 7> kPathRules{{
    {"GV-VDP-FORMAT-001", "VDP virtual path must not be empty."},
    {"GV-VDP-FORMAT-002", "VDP virtual path exceeded the v0 maximum length."},
    {"GV-VDP-FORMAT-003", "VDP virtual path must be relative."},
    {"GV-VDP-FORMAT-004", "VDP virtual path must use forward slashes."},
    {"GV-VDP-FORMAT-005", "VDP virtual path must not contain control characters."},
    {"GV-VDP-FORMAT-006", "VDP virtual path must not contain empty path segments."},
    {"GV-VDP-FORMAT-007", "VDP virtual path must not contain dot or dot-dot segments."},
}};

constexpr std::string_view kValidPathMessage = "VDP virtual path is valid.";

// Member texts that must occur byte for byte.
constexpr std::string_view kIndexVersion = "\"formatVersion\": 0";
constexpr std::string_view kIndexEntries = "\"entries\"";
constexpr std::string_view kManifestFormatName = "\"formatName\": \"Virtual Data Package v0\"";
constexpr std::string_view kManifestVersion = "\"formatVersion\": 0";
constexpr std::string_view kManifestFiles = "\"files\"";
constexpr std::string_view kSha256Key = "\"sha256\"";
constexpr std::string_view kManifestHashAlgorithm = "\"hashAlgorithm\": \"SHA-256\"";

void AddValidationFinding(VdpValidationResult& result, ValidationFinding finding) {
    const VdpFindingText& text = kValidationFindings[static_cast<std::size_t>(finding)];
    result.issues.push_back({std::string(text.code), std::string(text.message)});
}

VdpPathValidation PathFailure(PathRule rule) {
    const VdpFindingText& text = kPathRules[static_cast<std::size_t>(rule)];
    return {false, std::string(text.code), std::string(text.message)};
}

// Callers must first prove the range lies within bytes with IsRangeWithin; nothing here checks it.
std::string_view TextView(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t size) {
    const auto* begin = reinterpret_cast<const char*>(bytes.data()) + offset;
    return std::string_view(begin, static_cast<std::size_t>(size));
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

const VdpFormatDefinition& GetVdpFormatDefinition() { return kFormat; }

// Bytes are folded from the last to the first, so byte 0 ends up lowest; "AB" would give ('B' <<
// 8) | 'A'. This matches ReadLe64 of the first eight header bytes.
std::uint64_t VdpMagic() {
    std::uint64_t value = 0;
    for (std::size_t i = kMagicText.size(); i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(kMagicText[i]);
    }
    return value;
}

std::string_view VdpCompressionName(std::uint32_t code) { return code == kFormat.compression ? "Stored" : "Unknown"; }

std::string_view VdpHashAlgorithmName(std::uint32_t code) {
    return code == kFormat.hashAlgorithm ? "SHA-256" : "Unknown";
}

bool HasVdpExtension(std::string_view name) { return name.ends_with(kFormat.extension); }

// The subtraction happens only after offset <= total holds, so it cannot wrap. For offset 10, size
// 5, total 12: 10 <= 12, but 5 <= 2 fails.
bool IsRangeWithin(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
    return offset <= total && size <= total - offset;
}

bool ContainsText(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Byte offset+3 is shifted in first, so bytes {1,0,0,0} give 1. The span index is not
// bounds-checked here.
std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

std::uint64_t ReadLe64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

bool AreReservedBytesZero(std::span<const std::uint8_t> bytes) {
    // The fixed indices 56 to 63 need at least 64 bytes.
    return std::all_of(bytes.begin() + 56, bytes.begin() + 64, [](std::uint8_t b) { return b == 0; });
}

// Copies the views into owned strings. They are empty when the in-place check returned early.
VdpValidationResult ValidateVdpPackage(std::string_view packageName, std::span<const std::uint8_t> bytes) {
    VdpPackageTexts texts;
    VdpValidationResult result = ValidateVdpPackageInPlace(packageName, bytes, texts);
    result.indexText = std::string(texts.index);
    result.manifestText = std::string(texts.manifest);
    return result;
}

VdpValidationResult ValidateVdpPackageInPlace(std::string_view packageName, std::span<const std::uint8_t> bytes,
                                              VdpPackageTexts& texts) {
    VdpValidationResult result;
    // Resetting first means an early return leaves empty views instead of ones left over from an
    // earlier call.
    texts = {};
    result.packageSize = bytes.size();

    // A bad name is recorded, but checking goes on so every other finding is still collected.
    if (packageName.empty() || !HasVdpExtension(packageName)) {
        AddValidationFinding(result, ValidationFinding::BadName);
    }
    // All later header reads reach up to byte 63, so a short package must return here.
    if (result.packageSize < kFormat.headerSize) {
        AddValidationFinding(result, ValidationFinding::TooShort);
        return result;
    }
    if (ReadLe64(bytes, 0) != VdpMagic()) {
        AddValidationFinding(result, ValidationFinding::BadMagic);
    }
    // The header's own size field at offset 12 must equal 64.
    if (ReadLe32(bytes, 8) != kFormat.formatVersion || ReadLe32(bytes, 12) != kFormat.headerSize) {
        AddValidationFinding(result, ValidationFinding::BadVersionOrHeaderSize);
    }
    result.indexOffset = ReadLe64(bytes, 16);
    result.indexSize = ReadLe64(bytes, 24);
    result.manifestOffset = ReadLe64(bytes, 32);
    result.manifestSize = ReadLe64(bytes, 40);
    // The word at 52 must be zero, and so must bytes 56 to 63.
    if (ReadLe32(bytes, 48) != kFormat.hashAlgorithm || ReadLe32(bytes, 52) != 0 || !AreReservedBytesZero(bytes)) {
        AddValidationFinding(result, ValidationFinding::BadHashFlagsOrReserved);
    }

    // The index lies inside the package before the sum below is formed, so
    // indexOffset + indexSize cannot overflow.
    const bool inBounds = IsRangeWithin(result.indexOffset, result.indexSize, result.packageSize) &&
                          IsRangeWithin(result.manifestOffset, result.manifestSize, result.packageSize) &&
                          result.indexOffset >= kFormat.headerSize &&
                          result.manifestOffset >= result.indexOffset + result.indexSize && result.indexSize != 0 &&
                          result.manifestSize != 0;
    // Returning here keeps TextView from viewing outside the package. For a 100-byte package, an
    // index at 64 of size 16 and a manifest at 80 of size 20 pass, while a manifest at 70 fails
    // because it starts inside the index.
    if (!inBounds) {
        AddValidationFinding(result, ValidationFinding::OutOfBounds);
        return result;
    }

    texts.index = TextView(bytes, result.indexOffset, result.indexSize);
    texts.manifest = TextView(bytes, result.manifestOffset, result.manifestSize);

    const std::string_view index = texts.index;
    const std::string_view manifest = texts.manifest;
    // Matching is by plain substring, spacing included: "\"formatVersion\":0" without the space
    // fails. A match anywhere counts, even inside another value.
    if (!ContainsText(index, kIndexVersion) || !ContainsText(index, kIndexEntries) ||
        !ContainsText(manifest, kManifestFormatName) || !ContainsText(manifest, kManifestVersion) ||
        !ContainsText(manifest, kManifestFiles)) {
        AddValidationFinding(result, ValidationFinding::MissingMetadata);
    }
    // The "sha256" key must appear in both texts.
    if (!ContainsText(index, kSha256Key) || !ContainsText(manifest, kManifestHashAlgorithm) ||
        !ContainsText(manifest, kSha256Key)) {
        AddValidationFinding(result, ValidationFinding::MissingSha256);
    }

    // Any finding, including a bad name alone, makes the package invalid.
    result.valid = result.issues.empty();
    return result;
}

namespace {

// The first path rule broken, if any.
std::optional<PathRule> BrokenPathRule(std::string_view path) {
    if (path.empty()) {
        return PathRule::Empty;
    }
    if (path.size() > kFormat.maxVirtualPathLength) {
        return PathRule::TooLong;
    }
    // Any ASCII letter followed by a colon counts as a drive, so "a:b" is rejected as not
    // relative.
    if (path.front() == '/' || path.front() == '\\' || (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':')) {
        return PathRule::NotRelative;
    }
    // Leading backslashes were already caught above, so this catches only inner ones.
    if (ContainsText(path, "\\")) {
        return PathRule::Backslash;
    }
    // Only bytes below 0x20 and 0x7F count; bytes of 0x80 and above pass, so UTF-8 names are
    // allowed.
    if (std::any_of(path.begin(), path.end(), IsControlByte)) {
        return PathRule::ControlCharacter;
    }
    // A leading slash was caught above; this catches a trailing slash or two slashes in a row.
    if (path.back() == '/' || ContainsText(path, "//")) {
        return PathRule::EmptySegment;
    }
    std::size_t start = 0;
    // Looping while start <= size also visits the segment after the last slash. find returns npos
    // there, so min clamps end to the size, and start = end + 1 then passes the size and ends the
    // loop. For "a/../b" the second segment ".." is found.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return PathRule::DotSegment;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string_view VdpVirtualPathIssueCode(std::string_view path) {
    const std::optional<PathRule> broken = BrokenPathRule(path);
    // The code is a view into a constexpr table, so it never dangles; an empty view means the path
    // is valid.
    return broken ? kPathRules[static_cast<std::size_t>(*broken)].code : std::string_view();
}

VdpPathValidation ValidateVdpVirtualPath(std::string_view path) {
    const std::optional<PathRule> broken = BrokenPathRule(path);
    if (broken) {
        return PathFailure(*broken);
    }
    // A valid path has an empty issue code.
    return {true, "", std::string(kValidPathMessage)};
}

}  // namespace Gloamvale::Trust
