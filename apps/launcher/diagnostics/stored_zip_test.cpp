/*
 * Checks the stored ZIP writer from three sides: the CRC-32 and little-endian helpers against
 * fixed values, PlanStoredZip against the format's 16- and 32-bit limits, and the two writers by
 * reading each written archive back. The test support reader and independent readers, reported as
 * unzipTestPassed and pythonReadPassed, both read the archives. Most archive tests write through
 * the folder descriptor the fixture holds. The path form is checked on its own for the folders it
 * makes and the places it refuses.
 */
#include "apps/launcher/diagnostics/stored_zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/os/unique_fd.h"
#include "tests/support/held_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_reader.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Leaves crc32 and localHeaderOffset at zero, so a test can see the writer fill them.
DiagnosticsEntry Entry(std::string name, std::string_view data) { return {std::move(name), Bytes(data), 0, 0}; }

// Each char goes through uint8_t first, so a byte such as 0xCB is not sign-extended into the high
// bits of the assembled field.
std::uint32_t Le32At(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

TEST(Crc32Test, MatchesTheStandardCheckValues) {
    std::string allBytes;
    for (int i = 0; i < 256; ++i) {
        allBytes += static_cast<char>(i);
    }
    // The empty case gives 0 because the all-ones preset is complemented with no byte folded in.
    // The 256-byte string runs every byte value through the bit-by-bit loop.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},  // the standard's check value
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {allBytes, 0x29058C73u},
    };
    for (const auto& [text, crc] : cases) {
        EXPECT_EQ(Crc32(Bytes(text)), crc) << text.size() << " bytes";
    }
}

TEST(StoredZipTest, LittleEndianWritesPutTheLowByteFirst) {
    std::ostringstream out;
    WriteLe16(out, 0x1234);
    WriteLe32(out, 0xA1B2C3D4u);
    // 0x1234 becomes 34 12 and 0xA1B2C3D4 becomes D4 C3 B2 A1, back to back in one stream.
    EXPECT_EQ(out.str(), std::string("\x34\x12\xD4\xC3\xB2\xA1", 6));
}

// The archive written into a folder held open, as the diagnostics bundle
// writes it.
class StoredZipAtTest : public Testing::HeldFolderTest {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        Hold();
    }

    const fs::path& dir = root_;
};

TEST_F(StoredZipAtTest, EmptyListIsABareEndRecord) {
    std::vector<DiagnosticsEntry> entries;
    // Starts at 99 so the check of 22 shows the writer replaced it. 22 bytes is the end record
    // alone: its signature, then zero counts, size, offset and comment length.
    std::uint64_t size = 99;
    ASSERT_TRUE(WriteStoredZipAt(fd_.get(), "empty.zip", entries, size));
    EXPECT_EQ(size, 22u);
    EXPECT_EQ(ReadFile(dir / "empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_TRUE(Testing::ReadZipIndependently(dir / "empty.zip").pythonReadPassed);
}

TEST_F(StoredZipAtTest, OneEntryLayoutAndFilledFields) {
    std::vector<DiagnosticsEntry> entries = {Entry("diagnostics/a.txt", "123456789")};
    std::uint64_t size = 0;
    ASSERT_TRUE(WriteStoredZipAt(fd_.get(), "one.zip", entries, size));
    const std::size_t n = entries[0].name.size();
    const std::size_t d = 9;
    // One local header of 30 bytes plus the name, the 9 data bytes, one central header of 46 bytes
    // plus the name, and the 22-byte end record. For the 17-byte name that is 56 + 63 + 22 = 141.
    EXPECT_EQ(size, 30 + n + d + 46 + n + 22);
    EXPECT_EQ(entries[0].crc32, 0xCBF43926u);
    EXPECT_EQ(entries[0].localHeaderOffset, 0u);
    const std::string bytes = ReadFile(dir / "one.zip");
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(Le32At(bytes, 14), 0xCBF43926u);                        // local CRC
    EXPECT_EQ(Le32At(bytes, 30 + n + d), 0x02014B50u);                 // central header right after the data
    // The end record holds the directory size 12 bytes and the offset 16 bytes from its start,
    // which with no comment is 10 and 6 bytes before the end.
    EXPECT_EQ(Le32At(bytes, bytes.size() - 6), 30 + n + d);            // central directory offset
    EXPECT_EQ(Le32At(bytes, bytes.size() - 10), 46 + n);               // central directory size
}

TEST_F(StoredZipAtTest, EveryReaderSeesTheSameMembersByteForByte) {
    std::string binary;
    // 7 is odd and so coprime to 256, so the 3000 bytes cycle through every byte value, including
    // zero and those from 0x80 up.
    for (int i = 0; i < 3000; ++i) {
        binary += static_cast<char>((i * 7) & 0xFF);
    }
    std::vector<DiagnosticsEntry> entries = {
        Entry("diagnostics/versions.txt", "line one\nline two\n"),
        Entry("diagnostics/empty.txt", ""),
        Entry("diagnostics/logs/deep/binary.bin", binary),
        Entry("diagnostics/crlf.txt", "a\r\nb\r\n"),
    };
    // Written over a longer file: only the new archive may remain.
    Testing::WriteFile(dir / "bundle.zip", std::string(100000, 'x'));
    std::uint64_t size = 0;
    ASSERT_TRUE(WriteStoredZipAt(fd_.get(), "bundle.zip", entries, size));
    EXPECT_EQ(fs::file_size(dir / "bundle.zip"), size);
    // The empty member's CRC is 0, the value Crc32 gives for empty input.
    EXPECT_EQ(entries[1].crc32, 0u);

    const Testing::ZipArchive own = Testing::ReadStoredZip(dir / "bundle.zip");
    ASSERT_TRUE(own.ok) << own.error;
    ASSERT_EQ(own.members.size(), entries.size());
    const Testing::IndependentZipView independent = Testing::ReadZipIndependently(dir / "bundle.zip");
    EXPECT_TRUE(independent.unzipTestPassed) << independent.unzipOutput;
    ASSERT_TRUE(independent.pythonReadPassed) << independent.pythonOutput;
    ASSERT_EQ(independent.pythonMembers.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string data(entries[i].data.begin(), entries[i].data.end());
        EXPECT_EQ(own.members[i].name, entries[i].name);
        EXPECT_EQ(own.members[i].data, data);
        EXPECT_EQ(own.members[i].crc32, entries[i].crc32);
        EXPECT_EQ(own.members[i].localHeaderOffset, entries[i].localHeaderOffset);
        EXPECT_EQ(independent.pythonMembers[i].first, entries[i].name);
        EXPECT_EQ(independent.pythonMembers[i].second, data);
    }
}

// Each case gives only name and data lengths, so limits near 4 GiB are checked without allocating
// any data.
TEST(StoredZipTest, LayoutRefusesWhatDoesNotFitTheFormat) {
    constexpr std::uint64_t k4G = 4'294'967'296ull;
    struct Case {
        const char* name;
        std::vector<StoredZipMemberSize> members;
        bool fits;
    };
    // With a one-byte name each local header takes 31 bytes. In the fitting two-member case the
    // first member ends at 4 GiB - 33, which puts the directory at 4 GiB - 2. Both values still
    // fit 32 bits. Thirty-one more data bytes, as in the next case, put the second header at
    // exactly 4 GiB.
    const std::vector<Case> cases = {
        {"empty name", {{0, 1}}, false},
        {"longest name", {{65'535, 0}}, true},
        {"name one byte too long", {{65'536, 0}}, false},
        {"largest data", {{1, k4G - 1}}, false},  // fits the size field, but the directory then starts past 4 GiB
        {"data one byte too large", {{1, k4G}}, false},
        {"last local header just below 4 GiB", {{1, k4G - 2 - 31 - 31}, {1, 0}}, true},
        {"local header offset past 4 GiB", {{1, k4G - 31}, {1, 0}}, false},
        {"central directory past 4 GiB", {{1, k4G - 31}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlanStoredZip(c.members).has_value(), c.fits);
    }

    // Names of 3 and 5 bytes give local headers at 0 and 30 + 3 + 10 = 43, and the directory at 43
    // + 30 + 5 = 78. Directory entries take 46 + 3 and 46 + 5 bytes, so the archive is 78 + 100 +
    // 22 = 200 bytes.
    const std::optional<StoredZipLayout> layout = PlanStoredZip(std::vector<StoredZipMemberSize>{{3, 10}, {5, 0}});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->localHeaderOffsets, (std::vector<std::uint32_t>{0, 43}));
    EXPECT_EQ(layout->centralDirectoryOffset, 78u);
    EXPECT_EQ(layout->centralDirectoryBytes, 49u + 51u);
    EXPECT_EQ(layout->archiveBytes, 78u + 100u + 22u);
}

TEST_F(StoredZipAtTest, EntryCountIsBoundedBySixteenBits) {
    EXPECT_TRUE(PlanStoredZip(std::vector<StoredZipMemberSize>(65'535, {1, 0})).has_value());
    EXPECT_FALSE(PlanStoredZip(std::vector<StoredZipMemberSize>(65'536, {1, 0})).has_value());

    // The largest count is written and read back by an independent reader.
    std::vector<DiagnosticsEntry> entries;
    // Names run from "0" to "65534", each unique and one to five bytes long, with empty data, so
    // the archive stays small.
    for (int i = 0; i < 65'535; ++i) {
        entries.push_back(Entry(std::to_string(i), ""));
    }
    std::uint64_t size = 0;
    ASSERT_TRUE(WriteStoredZipAt(fd_.get(), "many.zip", entries, size));
    const Testing::ZipArchive own = Testing::ReadStoredZip(dir / "many.zip");
    ASSERT_TRUE(own.ok) << own.error;
    EXPECT_EQ(own.members.size(), 65'535u);
    EXPECT_EQ(own.members.back().name, "65534");
    EXPECT_TRUE(Testing::ReadZipIndependently(dir / "many.zip").unzipTestPassed);

    entries.push_back(Entry("one-too-many", ""));
    // The 65,536th member is refused at planning, before any file is made, so too-many.zip never
    // appears.
    EXPECT_FALSE(WriteStoredZipAt(fd_.get(), "too-many.zip", entries, size));
    EXPECT_FALSE(fs::exists(dir / "too-many.zip"));
}

TEST_F(StoredZipAtTest, RefusalsLeaveAnExistingFileAlone) {
    Testing::WriteFile(dir / "bundle.zip", "earlier bundle");
    std::vector<DiagnosticsEntry> entries = {Entry("diagnostics/a.txt", "a"), Entry("", "nameless")};
    // The empty name of the second entry makes planning fail. size starts at 7 to show that a
    // refusal leaves bytesWritten untouched.
    std::uint64_t size = 7;
    EXPECT_FALSE(WriteStoredZipAt(fd_.get(), "bundle.zip", entries, size));
    EXPECT_EQ(ReadFile(dir / "bundle.zip"), "earlier bundle");
    EXPECT_EQ(size, 7u);
}

// The path form makes the archive's missing folders and refuses a place that
// cannot hold it.
TEST(StoredZipTest, ThePathFormMakesItsFoldersAndRefusesUnwritablePlaces) {
    Testing::TempDir dir;
    std::vector<DiagnosticsEntry> made = {Entry("diagnostics/a.txt", "a")};
    std::uint64_t written = 0;
    // Neither new nor new/out exists yet; the path form has to make both.
    ASSERT_TRUE(WriteStoredZip(dir / "new" / "out" / "bundle.zip", made, written));
    EXPECT_EQ(fs::file_size(dir / "new" / "out" / "bundle.zip"), written);

    Testing::WriteFile(dir / "file", "x");
    fs::create_directory(dir / "folder.zip");
    std::vector<DiagnosticsEntry> entries = {Entry("diagnostics/a.txt", "a")};
    std::uint64_t size = 0;
    // A relative name, a folder path that runs through a regular file, and a name that is already
    // a folder are each refused.
    for (const fs::path& path : {fs::path("bundle.zip"), dir / "file" / "bundle.zip", dir / "folder.zip"}) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(WriteStoredZip(path, entries, size));
    }
    EXPECT_FALSE(fs::exists("bundle.zip"));
}

// The held folder form writes into the folder it was given, also once that
// folder was renamed away and another was planted at its name.
TEST(StoredZipTest, TheHeldFolderFormWritesIntoTheFolderItHolds) {
    Testing::TempDir dir;
    fs::create_directory(dir / "out");
    // Opened before the rename, so the descriptor keeps naming the folder that then sits at moved.
    const Core::Os::UniqueFd held(::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    fs::rename(dir / "out", dir / "moved");
    // A new out folder with its own bundle.zip at the old path, which the write must leave alone.
    Testing::WriteFile(dir / "out" / "bundle.zip", "planted");
    std::vector<DiagnosticsEntry> entries = {Entry("diagnostics/a.txt", "a")};
    std::uint64_t size = 0;
    ASSERT_TRUE(WriteStoredZipAt(held.get(), "bundle.zip", entries, size));
    EXPECT_EQ(size, fs::file_size(dir / "moved" / "bundle.zip"));
    EXPECT_EQ(ReadFile(dir / "out" / "bundle.zip"), "planted");
    EXPECT_FALSE(WriteStoredZipAt(held.get(), "sub/bundle.zip", entries, size)) << "one entry of the folder only";
}

}  // namespace
}  // namespace Gloamvale::Launcher
