/*
 * Tests MountVdpPackage and its helpers on packages built by the test writer, on one written byte
 * by byte, and on a mapped file. Table-driven suites mutate either the entry list before
 * serialization or the index text itself. They check the exact issue messages or codes, their
 * order, and how many entries the scan kept. Further tests cover lookup by path, the two
 * byte-range readers, and the low-level member readers and rules.
 */
#include "trust/vdp_mount.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/os/mapped_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"

namespace Gloamvale::Trust {
namespace {

using Testing::MakeVdpPackage;
using Testing::SerializeVdpPackage;
using Testing::VdpIndexPlacement;
using Testing::VdpIndexTextOf;
using Testing::VdpPackageImage;
using Testing::VdpSourceFile;

constexpr std::uint64_t kMountU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kPackageName = "gloamvale_client.vdp";

// Three files, the first holding a NUL byte, built once and shared by every test; the entry
// indexes 0 to 2 in the cases below refer to them.
const std::vector<VdpSourceFile>& SampleFiles() {
    static const std::vector<VdpSourceFile> files{
        {"bin/GloamvaleClient.exe", std::string("MZ\0\x90", 4) + "client code"},
        {"data/levels/one.bin", "level one"},
        {"readme.txt", "hello"},
    };
    return files;
}

std::string AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::string> MountCodesOf(const VdpMountResult& result) {
    std::vector<std::string> codes;
    for (const VdpIssue& issue : result.issues) {
        codes.push_back(issue.code);
    }
    return codes;
}

std::vector<std::string> MessagesOf(const VdpMountResult& result) {
    std::vector<std::string> messages;
    for (const VdpIssue& issue : result.issues) {
        messages.push_back(issue.message);
    }
    return messages;
}

// A mount with the package bytes its texts view, which live as long as it.
struct MountedImage : VdpMountResult {
    std::vector<std::uint8_t> bytes;
};

// The bytes are stored in the result first and then mounted in place, so every view in the mount
// points into that same object's bytes.
MountedImage Mount(const VdpPackageImage& image) {
    MountedImage mounted;
    mounted.bytes = SerializeVdpPackage(image);
    // Only the base part is assigned, which leaves `bytes` untouched.
    static_cast<VdpMountResult&>(mounted) = MountVdpPackage(kPackageName, mounted.bytes);
    return mounted;
}

// Replaces the first occurrence of `from` at or after `after`.
std::string ReplaceAfter(std::string text, std::string_view after, std::string_view from, std::string_view to) {
    // The search for `from` starts at the first `after`, so kSecondEntry anchors edits to the
    // second entry onward. A missing anchor or target fails the calling test and returns the text
    // unchanged.
    const std::size_t start = text.find(after);
    const std::size_t at = start == std::string::npos ? start : text.find(from, start);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(VdpMountTest, MountsAPackageFileThroughAMemoryMap) {
    Testing::TempDir dir;
    const VdpPackageImage image = MakeVdpPackage(SampleFiles());
    ASSERT_TRUE(Testing::WriteVdpPackage(dir / kPackageName, image));

    std::error_code error;
    // The mount reads straight from the mapping, so every check below runs while `file` is still
    // mapped.
    const Core::Os::MappedFile file = Core::Os::MappedFile::Open(dir / kPackageName, error);
    ASSERT_FALSE(error);
    const VdpMountResult mount = MountVdpPackage(kPackageName, file.bytes());

    EXPECT_TRUE(mount.mounted);
    EXPECT_TRUE(mount.issues.empty());
    EXPECT_EQ(mount.packageSize, file.size());
    EXPECT_EQ(mount.indexOffset, VdpIndexPlacement(image));
    EXPECT_EQ(mount.indexText, VdpIndexTextOf(image));
    EXPECT_EQ(mount.manifestText, Testing::VdpManifestTextOf(image));
    ASSERT_EQ(mount.entries.size(), SampleFiles().size());
    for (std::size_t i = 0; i < SampleFiles().size(); ++i) {
        SCOPED_TRACE(SampleFiles()[i].virtualPath);
        const VdpMountedEntry& entry = mount.entries[i];
        EXPECT_EQ(entry.virtualPath, SampleFiles()[i].virtualPath);
        EXPECT_EQ(entry.offset, image.entries[i].offset);
        EXPECT_EQ(entry.size, SampleFiles()[i].content.size());
        EXPECT_EQ(entry.compression, "Stored");
        EXPECT_EQ(entry.sha256, Testing::Sha256Hex(SampleFiles()[i].content));
        EXPECT_EQ(AsText(ReadVdpEntryBytes(file.bytes(), entry)), SampleFiles()[i].content);
        EXPECT_EQ(AsText(VdpEntryByteRange(file.bytes(), entry)), SampleFiles()[i].content);
    }
}

// A package written by hand, byte by byte, without the test writer, so that a
// layout fault shared by the writer and the reader cannot hide. Compact JSON,
// a member unknown to the reader, extra blanks before a number, a gap before
// the manifest and trailing bytes: all of it must read.
TEST(VdpMountTest, ReadsAPackageWrittenByHand) {
    // The last two checks of this test tie these digests to the contents MZ and hello.
    const std::string shaMz = "9b8db510ef42b8ed54a3712636fda55a4f8cfcd5493e20b74ab00cd4f3979f2d";
    const std::string shaHello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
    const std::string index =
        "{\"formatVersion\": 0, \"entries\": [{\"virtualPath\": \"bin/GloamvaleClient.exe\", \"offset\": 64, "
        "\"size\": 2, \"compression\": \"Stored\", \"sha256\": \"" +
        shaMz +
        "\"}, {\"virtualPath\": \"a.txt\", \"offset\":   66, \"size\": 5, \"compression\": \"Stored\", "
        "\"sha256\": \"" +
        shaHello + "\", \"note\": \"x\"}]}";
    const std::string manifest =
        "{\"formatName\": \"Virtual Data Package v0\", \"formatVersion\": 0, \"hashAlgorithm\": \"SHA-256\", "
        "\"files\": [{\"virtualPath\": \"bin/GloamvaleClient.exe\", \"sha256\": \"" +
        shaMz + "\"}, {\"virtualPath\": \"a.txt\", \"sha256\": \"" + shaHello + "\"}]}";
    // The header table below hard-codes these sizes, so editing either text means updating the
    // header bytes too.
    ASSERT_EQ(index.size(), 374u);
    ASSERT_EQ(manifest.size(), 326u);

    // The offsets follow from the data written below. The index is at 64 + 7 bytes of MZhello + 1
    // gap byte = 72. The manifest is at 72 + 374 + 2 gap bytes = 448. The package ends at 448 +
    // 326 + 4 tail bytes = 778.
    const std::uint8_t header[64] = {
        'G',  'V',  'V',  'D',  'P',  '0',  '\r', '\n',  // magic
        0x00, 0x00, 0x00, 0x00,                          // format version 0
        0x40, 0x00, 0x00, 0x00,                          // header size 64
        0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // index offset 72
        0x76, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // index size 374
        0xC0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // manifest offset 448
        0x46, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // manifest size 326
        0x01, 0x00, 0x00, 0x00,                          // hash algorithm 1
        0x00, 0x00, 0x00, 0x00,                          // flags
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
    };
    // Stored data starts right after the header: MZ at 64 with size 2 and hello at 66 with size 5,
    // as the index states.
    std::string package(reinterpret_cast<const char*>(header), sizeof header);
    package += "MZhello";
    package += '\0';  // gap before the index
    package += index;
    package += "\r\n";  // gap before the manifest
    package += manifest;
    package += "tail";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());

    const VdpMountResult mount = MountVdpPackage("client.vdp", bytes);
    // Prints the first issue message on failure, so a layout mismatch shows its cause.
    EXPECT_TRUE(mount.mounted) << (mount.issues.empty() ? "" : mount.issues.front().message);
    EXPECT_EQ(mount.packageSize, 778u);
    EXPECT_EQ(mount.indexOffset, 72u);
    EXPECT_EQ(mount.indexSize, 374u);
    EXPECT_EQ(mount.manifestOffset, 448u);
    EXPECT_EQ(mount.manifestSize, 326u);
    EXPECT_EQ(mount.indexText, index);
    EXPECT_EQ(mount.manifestText, manifest);
    ASSERT_EQ(mount.entries.size(), 2u);
    EXPECT_EQ(mount.entries[0].virtualPath, "bin/GloamvaleClient.exe");
    EXPECT_EQ(mount.entries[0].offset, 64u);
    EXPECT_EQ(mount.entries[0].size, 2u);
    EXPECT_EQ(mount.entries[0].compression, "Stored");
    EXPECT_EQ(mount.entries[0].sha256, shaMz);
    EXPECT_EQ(mount.entries[1].virtualPath, "a.txt");
    EXPECT_EQ(mount.entries[1].offset, 66u);
    EXPECT_EQ(mount.entries[1].size, 5u);
    EXPECT_EQ(mount.entries[1].sha256, shaHello);
    EXPECT_EQ(AsText(VdpEntryByteRange(bytes, mount.entries[0])), "MZ");
    EXPECT_EQ(AsText(VdpEntryByteRange(bytes, *FindVdpEntry(mount, "a.txt"))), "hello");
    EXPECT_EQ(Testing::Sha256Hex("MZ"), shaMz);
    EXPECT_EQ(Testing::Sha256Hex("hello"), shaHello);
}

// One entry-rule case: a change made to the image before it is serialized, and the messages
// expected in order.
struct EntryCase {
    const char* name;
    std::function<void(VdpPackageImage&)> mutate;
    std::vector<std::string> messages;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class VdpMountEntryRulesTest : public testing::TestWithParam<EntryCase> {};

// Entry problems are all reported and every entry stays listed.
TEST_P(VdpMountEntryRulesTest, ReportsEachProblemAndKeepsEveryEntry) {
    VdpPackageImage image = MakeVdpPackage(SampleFiles());
    GetParam().mutate(image);
    const MountedImage mount = Mount(image);
    EXPECT_EQ(MessagesOf(mount), GetParam().messages);
    EXPECT_EQ(mount.mounted, GetParam().messages.empty());
    // Every entry comes back with the values written, whatever issues it raised.
    ASSERT_EQ(mount.entries.size(), image.entries.size());
    for (std::size_t i = 0; i < image.entries.size(); ++i) {
        EXPECT_EQ(mount.entries[i].virtualPath, image.entries[i].virtualPath);
        EXPECT_EQ(mount.entries[i].offset, image.entries[i].offset);
        EXPECT_EQ(mount.entries[i].size, image.entries[i].size);
        EXPECT_EQ(mount.entries[i].compression, image.entries[i].compression);
        EXPECT_EQ(mount.entries[i].sha256, image.entries[i].sha256);
    }
}

// These texts must match kMountFindings exactly; the path message is followed by the path issue
// code.
const std::string kBadPath = "VDP runtime mount rejected an invalid virtual path: ";
const std::string kNotStored = "VDP runtime mount v0 only supports Stored entries.";
const std::string kBadSha = "VDP runtime mount entry SHA-256 metadata was not a lowercase 64-character hex string.";
const std::string kOutside = "VDP runtime mount entry range was outside stored file data.";
const std::string kDuplicate = "VDP runtime mount rejected a duplicate virtual path.";

// Each case changes entries after MakeVdpPackage has placed them; an empty message list means the
// mount must succeed.
const EntryCase kEntryCases[] = {
    {"CompressionLowercase", [](VdpPackageImage& p) { p.entries[1].compression = "stored"; }, {kNotStored}},
    {"CompressionEmpty", [](VdpPackageImage& p) { p.entries[1].compression = ""; }, {kNotStored}},
    {"Sha256Uppercase",
     [](VdpPackageImage& p) {
         std::string& sha = p.entries[0].sha256;
         sha[10] = 'A';
     },
     {kBadSha}},
    {"Sha256TooShort", [](VdpPackageImage& p) { p.entries[2].sha256.pop_back(); }, {kBadSha}},
    {"Sha256TooLong", [](VdpPackageImage& p) { p.entries[2].sha256 += "0"; }, {kBadSha}},
    {"Sha256NotHex", [](VdpPackageImage& p) { p.entries[2].sha256[0] = 'g'; }, {kBadSha}},
    {"OffsetInsideHeader", [](VdpPackageImage& p) { p.entries[0].offset = 63; }, {kOutside}},
    {"RunsOneByteIntoIndex",
     [](VdpPackageImage& p) { p.entries[2].size = VdpIndexPlacement(p) - p.entries[2].offset + 1; },
     {kOutside}},
    {"EndsExactlyAtIndex",
     [](VdpPackageImage& p) { p.entries[2].size = VdpIndexPlacement(p) - p.entries[2].offset; },
     {}},
    {"EmptyEntryAtIndexOffset",
     [](VdpPackageImage& p) {
         // A zero-size entry starting exactly at the index offset ends there and is allowed; one
         // byte later it is refused, as the next case shows.
         p.entries.push_back({"empty.txt", VdpIndexPlacement(p), 0, "Stored", Testing::Sha256Hex("")});
     },
     {}},
    {"EmptyEntryPastIndexOffset",
     [](VdpPackageImage& p) {
         p.entries.push_back({"empty.txt", VdpIndexPlacement(p) + 1, 0, "Stored", Testing::Sha256Hex("")});
     },
     {kOutside}},
    {"OffsetPastPackageEnd", [](VdpPackageImage& p) { p.entries[1].offset = 1'000'000; }, {kOutside}},
    {"RangeWrapsAround",
     [](VdpPackageImage& p) {
         // Offset max - 3 plus size 8 would wrap past 2^64 to 4, which a plain sum would take as
         // inside the package.
         p.entries[1].offset = kMountU64Max - 3;
         p.entries[1].size = 8;
     },
     {kOutside}},
    {"HugeSize", [](VdpPackageImage& p) { p.entries[1].size = kMountU64Max; }, {kOutside}},
    {"LargestOffset", [](VdpPackageImage& p) { p.entries[1].offset = kMountU64Max; }, {kOutside}},
    {"EmptySegment", [](VdpPackageImage& p) { p.entries[1].virtualPath = "a//b"; }, {kBadPath + "GV-VDP-FORMAT-006"}},
    {"ParentSegment",
     [](VdpPackageImage& p) { p.entries[1].virtualPath = "../outside.bin"; },
     {kBadPath + "GV-VDP-FORMAT-007"}},
    {"AbsolutePath",
     [](VdpPackageImage& p) { p.entries[1].virtualPath = "/etc/passwd"; },
     {kBadPath + "GV-VDP-FORMAT-003"}},
    {"EmptyPath", [](VdpPackageImage& p) { p.entries[1].virtualPath = ""; }, {kBadPath + "GV-VDP-FORMAT-001"}},
    {"Backslash",
     [](VdpPackageImage& p) { p.entries[1].virtualPath = "bin\\x.dll"; },
     {kBadPath + "GV-VDP-FORMAT-004"}},
    {"DuplicatePath", [](VdpPackageImage& p) { p.entries[2].virtualPath = p.entries[0].virtualPath; }, {kDuplicate}},
    {"DuplicateOfAnInvalidPath",
     [](VdpPackageImage& p) {
         // Both copies of the same refused path raise a path issue each, and the second also
         // raises a duplicate, because the duplicate check does not skip refused paths.
         p.entries[0].virtualPath = "x/";
         p.entries[2].virtualPath = "x/";
     },
     {kBadPath + "GV-VDP-FORMAT-006", kBadPath + "GV-VDP-FORMAT-006", kDuplicate}},
    {"SamePathDifferentCase", [](VdpPackageImage& p) { p.entries[2].virtualPath = "BIN/GloamvaleClient.exe"; }, {}},
    {"EveryRuleOfOneEntryInOrder",
     [](VdpPackageImage& p) {
         // One entry breaks all five rules: a path with a ./ segment, the compression, an empty
         // digest, and offset 0 inside the header. The appended copy repeats those four and adds
         // the duplicate, so the messages show the fixed rule order twice.
         p.entries[2].virtualPath = p.entries[0].virtualPath + "/./x";
         p.entries[2].compression = "Deflate";
         p.entries[2].sha256 = "";
         p.entries[2].offset = 0;
         p.entries.push_back(p.entries[2]);
     },
     {kBadPath + "GV-VDP-FORMAT-007", kNotStored, kBadSha, kOutside, kBadPath + "GV-VDP-FORMAT-007", kNotStored,
      kBadSha, kOutside, kDuplicate}},
    {"ProblemsInSeveralEntries",
     [](VdpPackageImage& p) {
         // Issues follow entry order, so entry 0's compression issue comes before the range issue
         // of entry 2, whose offset 10 lies inside the header.
         p.entries[0].compression = "LZ4";
         p.entries[2].offset = 10;
     },
     {kNotStored, kOutside}},
};

INSTANTIATE_TEST_SUITE_P(Entries, VdpMountEntryRulesTest, testing::ValuesIn(kEntryCases),
                         [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

TEST(VdpMountTest, CodesOfEntryIssues) {
    VdpPackageImage image = MakeVdpPackage(SampleFiles());
    // Entry 0 breaks four rules and entry 1 repeats its path. The result is entry 0's four codes
    // in rule order, then entry 1's path issue and its duplicate.
    image.entries[0].virtualPath = "a//b";
    image.entries[0].compression = "stored";
    image.entries[0].sha256[0] = 'F';
    image.entries[0].offset = 63;
    image.entries[1].virtualPath = "a//b";
    EXPECT_EQ(MountCodesOf(Mount(image)),
              (std::vector<std::string>{"GV-VDP-MOUNT-004", "GV-VDP-MOUNT-005", "GV-VDP-MOUNT-006", "GV-VDP-MOUNT-007",
                                        "GV-VDP-MOUNT-004", "GV-VDP-MOUNT-008"}));
}

TEST(VdpMountTest, DuplicatePathsAreListedAndLookupFindsTheFirst) {
    VdpPackageImage image = MakeVdpPackage(SampleFiles());
    // Entries 0 and 2 now share a path: mounting fails, yet all three entries stay listed and
    // lookup returns the first.
    image.entries[2].virtualPath = "bin/GloamvaleClient.exe";
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(image);
    const VdpMountResult mount = MountVdpPackage(kPackageName, bytes);
    EXPECT_FALSE(mount.mounted);
    ASSERT_EQ(mount.entries.size(), 3u);

    const std::optional<VdpMountedEntry> found = FindVdpEntry(mount, "bin/GloamvaleClient.exe");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->offset, image.entries[0].offset);
    EXPECT_EQ(AsText(VdpEntryByteRange(bytes, *found)), SampleFiles()[0].content);

    EXPECT_EQ(FindVdpEntry(mount, "data/levels/one.bin")->offset, image.entries[1].offset);
    // readme.txt was renamed away. Lookup is exact and case-sensitive, matches no prefix, and
    // finds nothing in an empty result.
    EXPECT_FALSE(FindVdpEntry(mount, "readme.txt"));
    EXPECT_FALSE(FindVdpEntry(mount, "bin/gloamvaleclient.exe"));
    EXPECT_FALSE(FindVdpEntry(mount, "bin"));
    EXPECT_FALSE(FindVdpEntry(mount, ""));
    EXPECT_FALSE(FindVdpEntry(VdpMountResult{}, "readme.txt"));
}

// One index-text case: a function that builds the replacement index text from the image, the
// expected issue codes, and how many entries the scan kept before stopping.
struct IndexTextCase {
    const char* name;
    std::function<std::string(const VdpPackageImage&)> index;
    std::vector<std::string> codes;
    std::size_t entryCount;
};

void PrintTo(const IndexTextCase& c, std::ostream* os) { *os << c.name; }

class VdpMountIndexTextTest : public testing::TestWithParam<IndexTextCase> {};

TEST_P(VdpMountIndexTextTest, ReadsTheIndexAsWritten) {
    VdpPackageImage image = MakeVdpPackage(SampleFiles());
    image.indexText = GetParam().index(image);
    const MountedImage mount = Mount(image);
    EXPECT_EQ(MountCodesOf(mount), GetParam().codes);
    EXPECT_EQ(mount.mounted, GetParam().codes.empty());
    EXPECT_EQ(mount.entries.size(), GetParam().entryCount);
    // The index text is reported as written even when the scan stopped.
    EXPECT_EQ(mount.indexText, *image.indexText);
}

// Anchor for ReplaceAfter: edits land in the second entry, so a case that stops the scan there
// keeps 1 entry.
const std::string kSecondEntry = "\"virtualPath\": \"data/levels/one.bin\"";

// In SortedMembers, members sorted by name put virtualPath last in each entry. The text from it to
// the closing brace then holds no other member, so the first entry is unreadable: code 003 and no
// entries.
const IndexTextCase kIndexTextCases[] = {
    {"AsWritten", [](const VdpPackageImage& p) { return VdpIndexTextOf(p); }, {}, 3},
    {"SortedMembers",
     [](const VdpPackageImage& p) { return Testing::FormatVdpIndex(p.entries, Testing::VdpMemberOrder::Sorted); },
     {"GV-VDP-MOUNT-003"},
     0},
    {"OffsetWithoutBlank",
     [](const VdpPackageImage& p) {
         // Without the blank after the colon, the offset member text no longer matches and the
         // second entry is unreadable.
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"offset\": ", "\"offset\":");
     },
     {"GV-VDP-MOUNT-003"},
     1},
    {"OffsetWithSeveralBlanks",
     [](const VdpPackageImage& p) {
         // Further blanks before the digits are skipped.
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"offset\": ", "\"offset\":     ");
     },
     {},
     3},
    {"SizeWithoutDigits",
     [](const VdpPackageImage& p) {
         // A minus sign is not a digit, so no number is read.
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"size\": ", "\"size\": -");
     },
     {"GV-VDP-MOUNT-003"},
     1},
    {"OffsetAsString",
     [](const VdpPackageImage& p) {
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"offset\": ", "\"offset\": \"");
     },
     {"GV-VDP-MOUNT-003"},
     1},
    {"CompressionMissing",
     [](const VdpPackageImage& p) {
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"compression\": \"", "\"codec\": \"");
     },
     {"GV-VDP-MOUNT-003"},
     1},
    // The readers stop at the entry's "}", so a member of the next entry is not borrowed.
    {"Sha256OnlyInTheNextEntry",
     [](const VdpPackageImage& p) {
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"sha256\": \"", "\"digest\": \"");
     },
     {"GV-VDP-MOUNT-003"},
     1},
    {"LargestOffsetThatFits",
     [](const VdpPackageImage& p) {
         // The blank after the inserted digits ends the number, so the original offset that
         // follows is ignored. 2^64 - 1 parses and then fails only the range rule, and the scan
         // goes on through all three entries.
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"offset\": ", "\"offset\": 18446744073709551615 ");
     },
     {"GV-VDP-MOUNT-007"},
     3},
    {"TwentyDigitOffsetThatWraps",
     [](const VdpPackageImage& p) {
         // One more than 2^64 - 1 is refused while parsing, which makes the entry unreadable
         // rather than out of range.
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"offset\": ", "\"offset\": 18446744073709551616 ");
     },
     {"GV-VDP-MOUNT-003"},
     1},
    {"TwentyDigitOffsetThatWrapsOntoRealData",
     [](const VdpPackageImage& p) {
         // 2^64 + 64 would wrap to 64, the first stored byte.
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"offset\": ", "\"offset\": 18446744073709551680 ");
     },
     {"GV-VDP-MOUNT-003"},
     1},
    {"TwentyDigitSize",
     [](const VdpPackageImage& p) {
         // No blank follows here, so the original size digits join these; the number is refused
         // either way.
         return ReplaceAfter(VdpIndexTextOf(p), kSecondEntry, "\"size\": ", "\"size\": 99999999999999999999");
     },
     {"GV-VDP-MOUNT-003"},
     1},
    {"NoEntries",
     [](const VdpPackageImage&) { return std::string("{\"formatVersion\": 0, \"entries\": [], \"sha256\": \"\"}"); },
     {"GV-VDP-MOUNT-002"},
     0},
    {"PathMemberWithoutBlank",
     [](const VdpPackageImage& p) {
         std::string index = VdpIndexTextOf(p);
         for (std::size_t at; (at = index.find("\"virtualPath\": ")) != std::string::npos;) {
             // 15 is the length of the member with its blank. With every path member rewritten the
             // scan finds no entry at all, which gives 002, not 003.
             index.replace(at, 15, "\"virtualPath\":");
         }
         return index;
     },
     {"GV-VDP-MOUNT-002"},
     0},
    {"LastEntryNeverClosed",
     [](const VdpPackageImage& p) {
         std::string index = VdpIndexTextOf(p);
         const std::size_t last = index.rfind("\"virtualPath\"");
         // Removes every closing brace from the last entry on, so that entry has no end while the
         // first two are still read.
         index.erase(std::remove(index.begin() + static_cast<std::ptrdiff_t>(last), index.end(), '}'), index.end());
         return index;
     },
     {"GV-VDP-MOUNT-003"},
     2},
};

INSTANTIATE_TEST_SUITE_P(IndexTexts, VdpMountIndexTextTest, testing::ValuesIn(kIndexTextCases),
                         [](const testing::TestParamInfo<IndexTextCase>& info) { return info.param.name; });

TEST(VdpMountTest, MalformedEntriesEndTheScanWithTheirOwnMessage) {
    VdpPackageImage image = MakeVdpPackage(SampleFiles());
    image.indexText = ReplaceAfter(VdpIndexTextOf(image), kSecondEntry, "\"size\": ", "\"size\": x");
    EXPECT_EQ(MessagesOf(Mount(image)),
              std::vector<std::string>{"VDP runtime mount could not parse a v0 index entry."});

    std::string unclosed = VdpIndexTextOf(image);
    // With no closing brace anywhere, the very first entry has no end.
    unclosed.erase(std::remove(unclosed.begin(), unclosed.end(), '}'), unclosed.end());
    image.indexText = unclosed;
    EXPECT_EQ(MessagesOf(Mount(image)),
              std::vector<std::string>{"VDP runtime mount could not find the end of a v0 index entry."});

    // An index without any virtualPath member yields only the no-entries message.
    image.indexText = "{\"formatVersion\": 0, \"entries\": [], \"sha256\": \"\"}";
    EXPECT_EQ(MessagesOf(Mount(image)),
              std::vector<std::string>{"VDP runtime mount found no file entries in the package index."});
}

TEST(VdpMountTest, InvalidPackageGivesOneIssuePerValidationIssueAndNoEntries) {
    VdpPackageImage image = MakeVdpPackage(SampleFiles());
    // One wrong magic byte makes the validator refuse the package. The mount then reads no
    // entries, yet still reports both texts and the index offset.
    image.header.magic[1] = 'W';
    const MountedImage invalid = Mount(image);
    EXPECT_FALSE(invalid.mounted);
    EXPECT_EQ(MountCodesOf(invalid), std::vector<std::string>{"GV-VDP-MOUNT-001"});
    EXPECT_EQ(MessagesOf(invalid),
              std::vector<std::string>{"VDP runtime mount requires valid package bytes: GV-VDP-VALIDATE-003"});
    EXPECT_TRUE(invalid.entries.empty());
    EXPECT_EQ(invalid.indexText, VdpIndexTextOf(image));
    EXPECT_EQ(invalid.manifestText, Testing::VdpManifestTextOf(image));
    EXPECT_EQ(invalid.indexOffset, VdpIndexPlacement(image));

    // Setting flags and mounting under another name raise three validator issues here. Each is
    // passed on as one mount issue with its code appended, in the validator's order.
    image.header.flags = 4;
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(image);
    VdpMountResult mount = MountVdpPackage("gloamvale_client.VDP", bytes);
    EXPECT_EQ(MessagesOf(mount), (std::vector<std::string>{
                                     "VDP runtime mount requires valid package bytes: GV-VDP-VALIDATE-001",
                                     "VDP runtime mount requires valid package bytes: GV-VDP-VALIDATE-003",
                                     "VDP runtime mount requires valid package bytes: GV-VDP-VALIDATE-006",
                                 }));

    // Empty bytes also give exactly one issue.
    mount = MountVdpPackage(kPackageName, {});
    EXPECT_EQ(MessagesOf(mount),
              std::vector<std::string>{"VDP runtime mount requires valid package bytes: GV-VDP-VALIDATE-002"});
}

TEST(VdpMountTest, EntryBytesOnlyFromInsideTheGivenBytes) {
    const VdpPackageImage image = MakeVdpPackage(SampleFiles());
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(image);
    // The cases cover the first stored bytes, the closing brace and newline that end the package,
    // zero bytes at the very end, one byte past the end, an offset past the end, and two ranges
    // that would wrap in 64 bits. Out-of-range reads give empty results, just as a valid zero-size
    // read does.
    const struct {
        std::uint64_t offset, size;
        std::string expected;
    } cases[] = {
        {64, 4, std::string("MZ\0\x90", 4)},
        {bytes.size() - 2, 2, "}\n"},
        {bytes.size(), 0, ""},
        {bytes.size() - 2, 3, ""},
        {bytes.size() + 1, 0, ""},
        {kMountU64Max, 1, ""},
        {1, kMountU64Max, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        const VdpMountedEntry entry{"x", c.offset, c.size, "Stored", ""};
        EXPECT_EQ(AsText(ReadVdpEntryBytes(bytes, entry)), c.expected);
        EXPECT_EQ(AsText(VdpEntryByteRange(bytes, entry)), c.expected);
    }
    // An entry of a larger package read against a smaller one.
    const std::vector<std::uint8_t> small = SerializeVdpPackage(MakeVdpPackage({{"a", "x"}}));
    // The range starts inside the small package but runs one byte past its end.
    const VdpMountedEntry late{"late", small.size() - 1, 2, "Stored", ""};
    EXPECT_TRUE(VdpEntryByteRange(small, late).empty());
    EXPECT_TRUE(ReadVdpEntryBytes(small, late).empty());
}

TEST(VdpIndexReadersTest, StringMembers) {
    const std::string_view member = "\"sha256\": \"";
    // The string reader ignores escapes and entry ends. For a\"b it reads a and the backslash, a
    // closing brace inside the value is kept, and start 2 skips the first member so the second is
    // read. The first text has 17 characters, so starts 18 and 99 lie past its end.
    const struct {
        std::string text;
        std::size_t start;
        std::optional<std::string> value;
    } cases[] = {
        {"{\"sha256\": \"abc\"}", 0, "abc"},
        {"{\"sha256\": \"\"}", 0, ""},
        {"{\"sha256\": \"a\\\"b\"}", 0, "a\\"},
        {"{\"sha256\": \"a}b\"}", 0, "a}b"},
        {"{\"sha256\": \"abc\"} \"sha256\": \"def\"", 2, "def"},
        {"{\"sha256\": \"abc}", 0, std::nullopt},
        {"{\"sha256\": \"", 0, std::nullopt},
        {"{\"sha256\":\"abc\"}", 0, std::nullopt},
        {"{\"sha256\": \"abc\"}", 18, std::nullopt},
        {"{\"sha256\": \"abc\"}", 99, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " @" + std::to_string(c.start));
        const auto value = ReadVdpIndexString(c.text, c.start, member);
        EXPECT_EQ(value.has_value(), c.value.has_value());
        if (value && c.value) {
            EXPECT_EQ(*value, *c.value);
        }
    }
}

TEST(VdpIndexReadersTest, NumberMembers) {
    const std::string_view member = "\"size\": ";
    // Spaces before the digits are skipped but a tab is not. Leading zeros are accepted, even long
    // runs of them, since the value stays 0 until the last digit. A 21st digit, or 2^64 itself, is
    // refused.
    const struct {
        std::string text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"\"size\": 42,", 42},
        {"\"size\": 0}", 0},
        {"\"size\": 007}", 7},
        {"\"size\":    12 }", 12},
        {"\"size\": 42", 42},
        {"\"size\": 18446744073709551615}", kMountU64Max},
        {"\"size\": 18446744073709551616}", std::nullopt},
        {"\"size\": 184467440737095516150}", std::nullopt},
        {"\"size\": 00000000000000000000000000001}", 1},
        {"\"size\": -1}", std::nullopt},
        {"\"size\": \"1\"}", std::nullopt},
        {"\"size\":\t1}", std::nullopt},
        {"\"size\": ", std::nullopt},
        {"\"size\":    ", std::nullopt},
        {"\"size\":1}", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadVdpIndexNumber(c.text, 0, member), c.value);
    }
}

TEST(VdpMountRulesTest, Sha256TextAndEntryRange) {
    const std::string good(64, 'a');
    EXPECT_TRUE(IsLowercaseSha256Hex(good));
    EXPECT_TRUE(IsLowercaseSha256Hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    // The failing texts include the neighbours of each allowed range: / before 0, : after 9 and `
    // before a. They also include a byte above 127, which the unsigned cast turns into index 225
    // of the table.
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(), std::string(64, 'A'), std::string(63, 'a') + "g",
          std::string(63, 'a') + " ", std::string(63, 'a') + '\0', "/" + std::string(63, '0'),
          std::string(31, '9') + ":" + std::string(32, '9'), std::string(40, 'f') + "`" + std::string(23, 'f'),
          std::string(10, 'a') + "\xe1" + std::string(53, 'a')}) {
        EXPECT_FALSE(IsLowercaseSha256Hex(bad)) << testing::PrintToString(bad);
    }

    // Range cases around an index at 100: ends at 100 pass and at 101 fail, and offset 63 starts
    // inside the header. A zero size is allowed exactly at the index offset, even when the package
    // is only the 64-byte header. Ranges whose end would pass 2^64 - 1 are refused.
    const struct {
        std::uint64_t offset, size, packageSize, indexOffset;
        bool valid;
    } cases[] = {
        {64, 10, 1000, 100, true},
        {64, 36, 1000, 100, true},
        {64, 37, 1000, 100, false},
        {63, 1, 1000, 100, false},
        {100, 0, 1000, 100, true},
        {101, 0, 1000, 100, false},
        {64, 0, 64, 64, true},
        {64, 10, 70, 100, false},
        {kMountU64Max, 0, kMountU64Max, kMountU64Max, true},
        {kMountU64Max - 1, 2, kMountU64Max, kMountU64Max, false},
        {64, kMountU64Max, 1000, 100, false},
    };
    for (const auto& c : cases) {
        const VdpMountedEntry entry{"x", c.offset, c.size, "Stored", good};
        EXPECT_EQ(IsVdpEntryRangeValid(entry, c.packageSize, c.indexOffset), c.valid)
            << c.offset << "+" << c.size << " in " << c.packageSize << " / " << c.indexOffset;
    }
}

}  // namespace
}  // namespace Gloamvale::Trust
