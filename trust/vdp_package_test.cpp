/*
 * Tests the VDP package checks: the package validator, the virtual path validator and the format
 * helpers beneath them. Each package case starts from SamplePackage, changes header fields or the
 * index and manifest texts, serializes the image and validates the bytes. It then compares the
 * reported issue codes, in order, with an expected list, and each message with a fixed table. A
 * parameterized suite covers header, bounds and metadata faults. Separate tests cover name checks,
 * short input, byte-exact text copies, the order of path rules, format constants, little-endian
 * readers and IsRangeWithin.
 */
#include "trust/vdp_package.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

#include "tests/support/vdp_builder.h"

namespace Gloamvale::Trust {
namespace {

using Testing::MakeVdpPackage;
using Testing::SerializeVdpPackage;
using Testing::VdpIndexPlacement;
using Testing::VdpIndexTextOf;
using Testing::VdpManifestPlacement;
using Testing::VdpManifestTextOf;
using Testing::VdpPackageImage;

// All-ones 64-bit value, used so that offset plus size overflows and wraps in the range cases.
constexpr std::uint64_t kPackageU64Max = std::numeric_limits<std::uint64_t>::max();

// The messages that go with each code, as the release tooling expects them.
const std::map<std::string, std::string>& ExpectedMessages() {
    // Built once on first use and shared by every ExpectExactMessages call, so a message change
    // must be made here and in the validator together.
    static const std::map<std::string, std::string> messages{
        {"GV-VDP-VALIDATE-001", "VDP package validator requires a lowercase .vdp package filename."},
        {"GV-VDP-VALIDATE-002", "VDP package bytes are smaller than the locked v0 header size."},
        {"GV-VDP-VALIDATE-003", "VDP package magic bytes do not match GVVDP0."},
        {"GV-VDP-VALIDATE-004", "VDP package format version or header size is not v0-compatible."},
        {"GV-VDP-VALIDATE-005", "VDP package index/manifest offsets or sizes are outside the package bounds."},
        {"GV-VDP-VALIDATE-006", "VDP package hash algorithm, flags, or reserved bytes are not valid for v0."},
        {"GV-VDP-VALIDATE-007", "VDP package index or manifest metadata is missing required v0 fields."},
        {"GV-VDP-VALIDATE-008", "VDP package index or manifest is missing required SHA-256 metadata."},
    };
    return messages;
}

VdpPackageImage SamplePackage() {
    // The explicit length 10 is needed because the literal holds a NUL: "MZ\0\x90" is 4 bytes and
    // "client" is 6. Built from a plain char pointer, the string would stop after "MZ".
    return MakeVdpPackage({{"bin/GloamvaleClient.exe", std::string("MZ\0\x90"
                                                                   "client",
                                                                   10)},
                           {"data/levels/one.bin", "level one"},
                           {"readme.txt", "hello"}});
}

// Keeps the codes in report order, so comparing with a vector checks both which issues were raised
// and their order.
std::vector<std::string> ValidationCodesOf(const VdpValidationResult& result) {
    std::vector<std::string> codes;
    for (const VdpIssue& issue : result.issues) {
        codes.push_back(issue.code);
    }
    return codes;
}

void ExpectExactMessages(const VdpValidationResult& result) {
    for (const VdpIssue& issue : result.issues) {
        // In a void helper, ASSERT returns from the helper on an unknown code, so the at() below
        // never runs with a missing key and throws.
        ASSERT_TRUE(ExpectedMessages().count(issue.code)) << issue.code;
        EXPECT_EQ(issue.message, ExpectedMessages().at(issue.code));
    }
}

// Only the first match is replaced. If `from` is absent, a failure is recorded and the text comes
// back unchanged, so a stale pattern cannot silently turn a mutation into the untouched sample.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Validated as the mount validates a package, its texts left in its bytes.
VdpValidationResult Validate(const VdpPackageImage& image, std::string_view name = "gloamvale_client.vdp") {
    // The texts land in `texts` and are discarded; only the issues and layout numbers matter to
    // callers.
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(image);
    VdpPackageTexts texts;
    return ValidateVdpPackageInPlace(name, bytes, texts);
}

TEST(VdpPackageValidatorTest, AcceptsAWellFormedPackageAndReportsItsLayout) {
    VdpPackageImage image = SamplePackage();
    // Gaps between the regions and bytes after the manifest are allowed.
    image.gapBeforeIndex = std::string(7, '\0');
    image.gapBeforeManifest = "pad";
    image.trailing = "trailing bytes";
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(image);

    // This overload returns the index and manifest texts inside the result rather than through a
    // separate VdpPackageTexts.
    const VdpValidationResult result = ValidateVdpPackage("gloamvale_client.vdp", bytes);
    EXPECT_TRUE(result.valid);
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(result.packageSize, bytes.size());
    EXPECT_EQ(result.indexOffset, VdpIndexPlacement(image));
    EXPECT_EQ(result.indexSize, VdpIndexTextOf(image).size());
    EXPECT_EQ(result.manifestOffset, VdpManifestPlacement(image));
    EXPECT_EQ(result.manifestSize, VdpManifestTextOf(image).size());
    EXPECT_EQ(result.indexText, VdpIndexTextOf(image));
    EXPECT_EQ(result.manifestText, VdpManifestTextOf(image));
}

// One mutation case: `name` becomes the test name suffix, `mutate` runs on a fresh sample, and
// `codes` is the exact ordered list expected, empty meaning valid.
struct HeaderCase {
    const char* name;
    std::function<void(VdpPackageImage&)> mutate;
    std::vector<std::string> codes;
};

// Lets gtest print a failing case by its name instead of the raw bytes of the std::function.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class VdpHeaderAndBoundsTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(VdpHeaderAndBoundsTest, ReportsExactlyTheExpectedIssues) {
    VdpPackageImage image = SamplePackage();
    GetParam().mutate(image);
    const VdpValidationResult result = Validate(image);
    EXPECT_EQ(ValidationCodesOf(result), GetParam().codes);
    // Validity must follow from the issue list alone: valid exactly when no code is reported.
    EXPECT_EQ(result.valid, GetParam().codes.empty());
    ExpectExactMessages(result);
}

// Placements of the unmodified sample, for cases that aim at a boundary.
std::uint64_t IndexStart() { return VdpIndexPlacement(SamplePackage()); }
// Each call rebuilds the sample, so these give the untouched layout even while a case is changing
// its own image.
std::uint64_t IndexEnd() { return IndexStart() + VdpIndexTextOf(SamplePackage()).size(); }
// The manifest's end in the untouched sample; it has no gaps or trailing bytes set.
std::uint64_t PackageEnd() { return VdpManifestPlacement(SamplePackage()) + VdpManifestTextOf(SamplePackage()).size(); }

// The boundary cases aim one byte off each limit. Offset 63 falls inside the 64-byte header. A
// manifest starting at IndexEnd()-1 shares one byte with the index. A manifest at 64 begins before
// the index. A size one past PackageEnd runs off the end. All of these must report only 005.
const HeaderCase kHeaderCases[] = {
    {"Untouched", [](VdpPackageImage&) {}, {}},
    {"WrongMagic", [](VdpPackageImage& p) { p.header.magic[5] = '1'; }, {"GV-VDP-VALIDATE-003"}},
    {"MagicWithoutCarriageReturn", [](VdpPackageImage& p) { p.header.magic[6] = '\n'; }, {"GV-VDP-VALIDATE-003"}},
    {"FormatVersion1", [](VdpPackageImage& p) { p.header.formatVersion = 1; }, {"GV-VDP-VALIDATE-004"}},
    {"HeaderSize65", [](VdpPackageImage& p) { p.header.headerSize = 65; }, {"GV-VDP-VALIDATE-004"}},
    {"HashAlgorithm0", [](VdpPackageImage& p) { p.header.hashAlgorithm = 0; }, {"GV-VDP-VALIDATE-006"}},
    {"Flags1", [](VdpPackageImage& p) { p.header.flags = 1; }, {"GV-VDP-VALIDATE-006"}},
    {"LastReservedByte", [](VdpPackageImage& p) { p.header.reserved[7] = 1; }, {"GV-VDP-VALIDATE-006"}},
    {"Flags1AndWrongHeaderSize",
     [](VdpPackageImage& p) {
         // Two header faults in one case: version/size 004 must come before flags 006, whatever
         // order the fields were set.
         p.header.flags = 1;
         p.header.headerSize = 32;
     },
     {"GV-VDP-VALIDATE-004", "GV-VDP-VALIDATE-006"}},
    {"IndexSize0", [](VdpPackageImage& p) { p.header.indexSize = 0; }, {"GV-VDP-VALIDATE-005"}},
    {"ManifestSize0", [](VdpPackageImage& p) { p.header.manifestSize = 0; }, {"GV-VDP-VALIDATE-005"}},
    {"IndexOffset63", [](VdpPackageImage& p) { p.header.indexOffset = 63; }, {"GV-VDP-VALIDATE-005"}},
    {"ManifestOverlapsIndexByOneByte",
     [](VdpPackageImage& p) { p.header.manifestOffset = IndexEnd() - 1; },
     {"GV-VDP-VALIDATE-005"}},
    {"ManifestBeforeIndex", [](VdpPackageImage& p) { p.header.manifestOffset = 64; }, {"GV-VDP-VALIDATE-005"}},
    {"IndexOneBytePastTheEnd",
     [](VdpPackageImage& p) { p.header.indexSize = PackageEnd() - IndexStart() + 1; },
     {"GV-VDP-VALIDATE-005"}},
    {"ManifestOneBytePastTheEnd",
     [](VdpPackageImage& p) { p.header.manifestSize = VdpManifestTextOf(p).size() + 1; },
     {"GV-VDP-VALIDATE-005"}},
    {"IndexOffsetPastTheEnd",
     [](VdpPackageImage& p) { p.header.indexOffset = PackageEnd() + 1; },
     {"GV-VDP-VALIDATE-005"}},
    {"IndexRangeWrapsAround",
     [](VdpPackageImage& p) {
         // (2^64-2)+3 wraps to 1 in 64-bit arithmetic, so a plain offset+size<=total test would
         // pass; the validator must still report 005.
         p.header.indexOffset = kPackageU64Max - 1;
         p.header.indexSize = 3;
     },
     {"GV-VDP-VALIDATE-005"}},
    {"HugeIndexSize", [](VdpPackageImage& p) { p.header.indexSize = kPackageU64Max; }, {"GV-VDP-VALIDATE-005"}},
    {"ManifestRangeWrapsAround",
     [](VdpPackageImage& p) {
         // 2^64-1 plus 1 wraps to 0, the manifest's version of the wrap case.
         p.header.manifestOffset = kPackageU64Max;
         p.header.manifestSize = 1;
     },
     {"GV-VDP-VALIDATE-005"}},
    {"HeaderFaultsThenBounds",
     [](VdpPackageImage& p) {
         // A magic fault does not stop the bounds check: 003 and 005 are both expected, in that
         // order.
         p.header.magic[0] = 'X';
         p.header.indexSize = 0;
     },
     {"GV-VDP-VALIDATE-003", "GV-VDP-VALIDATE-005"}},
    {"IndexVersionWithoutBlank",
     [](VdpPackageImage& p) {
         // The metadata check matches the member text exactly, one blank included, so dropping the
         // blank counts as a missing field.
         p.indexText = Replace(VdpIndexTextOf(p), "\"formatVersion\": 0", "\"formatVersion\":0");
     },
     {"GV-VDP-VALIDATE-007"}},
    {"IndexWithoutEntries",
     [](VdpPackageImage& p) { p.indexText = Replace(VdpIndexTextOf(p), "\"entries\"", "\"files\""); },
     {"GV-VDP-VALIDATE-007"}},
    {"ManifestWithOtherFormatName",
     [](VdpPackageImage& p) { p.manifestText = Replace(VdpManifestTextOf(p), "Package v0", "Package v1"); },
     {"GV-VDP-VALIDATE-007"}},
    {"ManifestWithoutVersion",
     [](VdpPackageImage& p) {
         // A quoted "0" no longer contains the required number text, so the version reads as
         // missing.
         p.manifestText = Replace(VdpManifestTextOf(p), "\"formatVersion\": 0", "\"formatVersion\": \"0\"");
     },
     {"GV-VDP-VALIDATE-007"}},
    {"ManifestWithoutFiles",
     [](VdpPackageImage& p) { p.manifestText = Replace(VdpManifestTextOf(p), "\"files\"", "\"entries\""); },
     {"GV-VDP-VALIDATE-007"}},
    {"IndexWithoutSha256",
     [](VdpPackageImage& p) {
         // The index is rebuilt from the records so that every sha256 key can be renamed, not just
         // the first.
         std::vector<Testing::VdpIndexRecord> entries = p.entries;
         std::string index = Testing::FormatVdpIndex(entries);
         for (std::size_t at; (at = index.find("\"sha256\"")) != std::string::npos;) {
             // 8 is the length of "\"sha256\"", quotes included.
             index.replace(at, 8, "\"digest\"");
         }
         p.indexText = index;
     },
     {"GV-VDP-VALIDATE-008"}},
    {"ManifestHashAlgorithmLowercase",
     [](VdpPackageImage& p) { p.manifestText = Replace(VdpManifestTextOf(p), "\"SHA-256\"", "\"sha-256\""); },
     {"GV-VDP-VALIDATE-008"}},
    {"BothTextsBroken",
     [](VdpPackageImage& p) {
         // The index keeps its version but loses its entries (007); the empty manifest lacks the
         // SHA-256 members (008). Both codes are reported together.
         p.indexText = "{\"formatVersion\": 0}";
         p.manifestText = "{}";
     },
     {"GV-VDP-VALIDATE-007", "GV-VDP-VALIDATE-008"}},
    // Only the bytes are tested: a member text inside a string value or one
    // followed by more digits still counts.
    {"VersionFollowedByMoreDigits",
     [](VdpPackageImage& p) {
         // "01" still contains the exact text "\"formatVersion\": 0", so the check accepts it.
         p.indexText = Replace(VdpIndexTextOf(p), "\"formatVersion\": 0", "\"formatVersion\": 01");
     },
     {}},
    {"MemberTextsInsideAStringValue",
     [](VdpPackageImage& p) {
         // Every required member text appears only inside string values, yet the case expects no
         // issue, because only byte sequences are matched.
         p.manifestText =
             "{\"note\": \"\\\"formatName\\\": \\\"Virtual Data Package v0\\\" \\\"formatVersion\\\": 0 "
             "\\\"files\\\" \\\"sha256\\\"\", \"x\": \"\"formatName\": \"Virtual Data Package v0\"\", "
             "\"y\": \"\"formatVersion\": 0 \"files\" \"hashAlgorithm\": \"SHA-256\" \"sha256\"\"}";
     },
     {}},
};

// The case name becomes the test name suffix, so names must stay unique and use only identifier
// characters.
INSTANTIATE_TEST_SUITE_P(Mutations, VdpHeaderAndBoundsTest, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(VdpPackageValidatorTest, BoundsFailureKeepsTheHeaderNumbersButNoTexts) {
    VdpPackageImage image = SamplePackage();
    // A zero index size is a bounds fault (005): the header numbers are still reported, but
    // neither text is copied out.
    image.header.indexSize = 0;
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(image);
    VdpPackageTexts texts;
    const VdpValidationResult result = ValidateVdpPackageInPlace("gloamvale_client.vdp", bytes, texts);
    EXPECT_EQ(result.indexOffset, VdpIndexPlacement(image));
    EXPECT_EQ(result.indexSize, 0u);
    EXPECT_EQ(result.manifestOffset, VdpManifestPlacement(image));
    EXPECT_EQ(result.manifestSize, VdpManifestTextOf(image).size());
    EXPECT_TRUE(texts.index.empty());
    EXPECT_TRUE(texts.manifest.empty());
}

TEST(VdpPackageValidatorTest, IssuesComeInTheirFixedOrder) {
    VdpPackageImage image = SamplePackage();
    // Faults of every kind except bounds are set together, to pin the report order 001, 003, 004,
    // 006, 007, 008.
    image.header.magic[0] = 'g';
    image.header.formatVersion = 2;
    image.header.reserved[0] = 9;
    // Version 1 in the index gives 007. Neither text carries SHA-256 metadata, which gives 008.
    image.indexText = "{\"formatVersion\": 1, \"entries\": []}";
    image.manifestText = "{\"formatName\": \"Virtual Data Package v0\", \"formatVersion\": 0, \"files\": []}";
    // The upper-case extension supplies 001.
    const VdpValidationResult result = Validate(image, "gloamvale_client.VDP");
    EXPECT_EQ(ValidationCodesOf(result),
              (std::vector<std::string>{"GV-VDP-VALIDATE-001", "GV-VDP-VALIDATE-003", "GV-VDP-VALIDATE-004",
                                        "GV-VDP-VALIDATE-006", "GV-VDP-VALIDATE-007", "GV-VDP-VALIDATE-008"}));
    ExpectExactMessages(result);
    EXPECT_FALSE(result.valid);
}

TEST(VdpPackageValidatorTest, NameIsTestedOnlyForItsExactExtension) {
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"gloamvale_client.vdp", true},
        {".vdp", true},
        {"gloamvale_client.VDP", false},
        {"gloamvale_client.Vdp", false},
        {"", false},
        {"vdp", false},
        {"client.vdp.part", false},
        {"client.vdp ", false},
    };
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(SamplePackage());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // HasVdpExtension alone must agree with the case table; for "" the expectation is false.
        EXPECT_EQ(HasVdpExtension(c.name), c.accepted && *c.name != '\0');
        VdpPackageTexts texts;
        const VdpValidationResult result = ValidateVdpPackageInPlace(c.name, bytes, texts);
        EXPECT_EQ(ValidationCodesOf(result),
                  c.accepted ? std::vector<std::string>{} : std::vector<std::string>{"GV-VDP-VALIDATE-001"});
        // The rest of the package is still read and tested.
        EXPECT_EQ(texts.index, VdpIndexTextOf(SamplePackage()));
        EXPECT_EQ(texts.manifest, VdpManifestTextOf(SamplePackage()));
    }
}

TEST(VdpPackageValidatorTest, InputShorterThanAHeaderStopsAtOnce) {
    const std::vector<std::uint8_t> full = SerializeVdpPackage(SamplePackage());
    // Sizes 0, 8 and 63 are all below the 64-byte header, so only 002 is reported and the offsets
    // stay 0 because no header is read.
    for (const std::size_t size : {std::size_t{0}, std::size_t{8}, std::size_t{63}}) {
        SCOPED_TRACE(size);
        const std::span<const std::uint8_t> bytes(full.data(), size);
        VdpPackageTexts texts;
        const VdpValidationResult named = ValidateVdpPackageInPlace("game.vdp", bytes, texts);
        EXPECT_EQ(ValidationCodesOf(named), std::vector<std::string>{"GV-VDP-VALIDATE-002"});
        EXPECT_EQ(named.packageSize, size);
        EXPECT_EQ(named.indexOffset, 0u);
        EXPECT_EQ(named.manifestOffset, 0u);
        EXPECT_TRUE(texts.index.empty());

        // Here 001 is still reported, and it comes before 002.
        const VdpValidationResult unnamed = ValidateVdpPackageInPlace("game.zip", bytes, texts);
        EXPECT_EQ(ValidationCodesOf(unnamed), (std::vector<std::string>{"GV-VDP-VALIDATE-001", "GV-VDP-VALIDATE-002"}));
    }
    // A header alone has nowhere to keep its index.
    VdpPackageTexts texts;
    // Exactly 64 bytes lets the header parse, but the index region lies past the end, giving 005
    // instead of 002.
    EXPECT_EQ(
        ValidationCodesOf(ValidateVdpPackageInPlace("game.vdp", std::span<const std::uint8_t>(full.data(), 64), texts)),
        std::vector<std::string>{"GV-VDP-VALIDATE-005"});
}

TEST(VdpPackageValidatorTest, TextsAreCopiedByteForByte) {
    VdpPackageImage image = SamplePackage();
    std::string index = VdpIndexTextOf(image);
    // NUL, 0xFF, CR and LF are inserted after the first byte. The package stays valid, and the
    // copy must keep all four bytes, so the text's size equals indexSize.
    index.insert(1, std::string("\0\xff\r\n", 4));
    image.indexText = index;
    const VdpValidationResult result = ValidateVdpPackage("gloamvale_client.vdp", SerializeVdpPackage(image));
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.indexText, index);
    EXPECT_EQ(result.indexText.size(), result.indexSize);
}

struct PathCase {
    std::string path;
    // The empty string also selects the "valid" message in the table below.
    const char* code;  // empty when valid
};

// Each path reports only its first broken rule, so rule order shows in the cases. "/" plus 240 'a'
// is 241 bytes and gives 002, not 003. "/a\\b" gives 003 before 004. "a\\/" gives 004 before 006.
// "a\x7f/" gives 005 before 006. "a/../" gives 006 before 007. Length counts bytes: 238 'a' plus a
// 2-byte character is 240 and passes, while 239 plus 2 fails. "1:x" passes where "z:x" does not.
TEST(VdpVirtualPathTest, FirstBrokenRuleWins) {
    const std::map<std::string, std::string> messages{
        {"", "VDP virtual path is valid."},
        {"GV-VDP-FORMAT-001", "VDP virtual path must not be empty."},
        {"GV-VDP-FORMAT-002", "VDP virtual path exceeded the v0 maximum length."},
        {"GV-VDP-FORMAT-003", "VDP virtual path must be relative."},
        {"GV-VDP-FORMAT-004", "VDP virtual path must use forward slashes."},
        {"GV-VDP-FORMAT-005", "VDP virtual path must not contain control characters."},
        {"GV-VDP-FORMAT-006", "VDP virtual path must not contain empty path segments."},
        {"GV-VDP-FORMAT-007", "VDP virtual path must not contain dot or dot-dot segments."},
    };
    const PathCase cases[] = {
        {"bin/GloamvaleClient.exe", ""},
        {"a", ""},
        {"...", ""},
        {".hidden/x..y/..z", ""},
        {"ab:c", ""},
        {"1:x", ""},
        {"caf\xc3\xa9/\xff.bin", ""},
        {std::string(240, 'a'), ""},
        {std::string(238, 'a') + "\xc3\xa9", ""},
        {"", "GV-VDP-FORMAT-001"},
        {std::string(241, 'a'), "GV-VDP-FORMAT-002"},
        {std::string(239, 'a') + "\xc3\xa9", "GV-VDP-FORMAT-002"},
        {"/" + std::string(240, 'a'), "GV-VDP-FORMAT-002"},
        {"/a", "GV-VDP-FORMAT-003"},
        {"/", "GV-VDP-FORMAT-003"},
        {"\\a", "GV-VDP-FORMAT-003"},
        {"/a\\b", "GV-VDP-FORMAT-003"},
        {"C:/x", "GV-VDP-FORMAT-003"},
        {"z:x", "GV-VDP-FORMAT-003"},
        {"a\\b", "GV-VDP-FORMAT-004"},
        {"a\\/", "GV-VDP-FORMAT-004"},
        {std::string("a\0b", 3), "GV-VDP-FORMAT-005"},
        {"a\tb", "GV-VDP-FORMAT-005"},
        {"a\x1f", "GV-VDP-FORMAT-005"},
        {"a\x7f/", "GV-VDP-FORMAT-005"},
        {"a//b", "GV-VDP-FORMAT-006"},
        {"x/", "GV-VDP-FORMAT-006"},
        {"a/../", "GV-VDP-FORMAT-006"},
        {".", "GV-VDP-FORMAT-007"},
        {"..", "GV-VDP-FORMAT-007"},
        {"../a", "GV-VDP-FORMAT-007"},
        {"a/./b", "GV-VDP-FORMAT-007"},
        {"a/..", "GV-VDP-FORMAT-007"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        const VdpPathValidation result = ValidateVdpVirtualPath(c.path);
        // A valid result must carry an empty issue code, checked here and on the next line.
        EXPECT_EQ(result.valid, std::string_view(c.code).empty());
        EXPECT_EQ(result.issueCode, c.code);
        EXPECT_EQ(result.message, messages.at(c.code));
    }
}

TEST(VdpFormatTest, ConstantsAndNames) {
    const VdpFormatDefinition& format = GetVdpFormatDefinition();
    EXPECT_EQ(format.formatName, "Virtual Data Package v0");
    EXPECT_EQ(format.extension, ".vdp");
    EXPECT_EQ(format.formatVersion, 0u);
    EXPECT_EQ(format.headerSize, 64u);
    EXPECT_EQ(format.magicSize, 8u);
    EXPECT_EQ(format.maxVirtualPathLength, 240u);
    EXPECT_EQ(format.compression, 0u);
    EXPECT_EQ(format.hashAlgorithm, 1u);

    const std::uint8_t magic[] = {0x47, 0x56, 0x56, 0x44, 0x50, 0x30, 0x0D, 0x0A};
    // VdpMagic equals the 8 bytes read little-endian, so the first array byte is the constant's
    // lowest byte.
    EXPECT_EQ(VdpMagic(), ReadLe64(magic, 0));
    EXPECT_EQ(VdpMagic(), 0x0A0D305044565647ull);

    // Any compression or hash value without a name maps to "Unknown", including the all-ones
    // 32-bit value.
    EXPECT_EQ(VdpCompressionName(0), "Stored");
    EXPECT_EQ(VdpCompressionName(1), "Unknown");
    EXPECT_EQ(VdpHashAlgorithmName(1), "SHA-256");
    EXPECT_EQ(VdpHashAlgorithmName(0), "Unknown");
    EXPECT_EQ(VdpHashAlgorithmName(0xFFFFFFFF), "Unknown");
}

TEST(VdpFormatTest, LittleEndianReadersAndRangeCheck) {
    // Reading from offset 1 skips the leading 0xFF. The final 0x88 sets the top bit of the 64-bit
    // result, so a sign-extending read would fail: bytes 01 to 04 give 0x04030201.
    const std::uint8_t bytes[] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(ReadLe32(bytes, 1), 0x04030201u);
    EXPECT_EQ(ReadLe64(bytes, 1), 0x8807060504030201ull);

    const struct {
        std::uint64_t offset, size, total;
        bool within;
    } cases[] = {
        {0, 0, 0, true},
        {10, 0, 10, true},
        {11, 0, 10, false},
        {4, 6, 10, true},
        {4, 7, 10, false},
        {kPackageU64Max, 1, kPackageU64Max, false},
        {1, kPackageU64Max, kPackageU64Max, false},
        {kPackageU64Max, 0, kPackageU64Max, true},
        {2, kPackageU64Max - 1, 100, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsRangeWithin(c.offset, c.size, c.total), c.within) << c.offset << "+" << c.size << "/" << c.total;
    }
}

}  // namespace
}  // namespace Gloamvale::Trust
