/*
 * Tests VerifyStagedPackageHash and VerifyStagedPackageHashAt against real files in a temporary
 * folder. Each test writes a package, builds options with Options, calls the verifier, and checks
 * three things: the result fields, the metadata JSON written beside the package, and whether the
 * package moved to its quarantine name. The fixture writes kBytes to one staged path and keeps the
 * lowercase hex SHA-256 from Testing::Sha256Hex in digest_, so the cases can compare observed
 * digests against it. Separate tests pin the text of FormatPackageHashSummary and the status words
 * of PackageHashStatusName. Table-driven tests reuse one staged file and remove its metadata or
 * quarantine file between cases, so each case starts from a known state.
 */
#include "trust/hash_gate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/enum_words.h"
#include "tests/support/held_folder.h"
#include "tests/support/log_records.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"

namespace Gloamvale::Trust {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// Results carry their status as a plain uint32, so the enum is converted to compare against it; a
// failing EXPECT_EQ then prints both sides as numbers.
constexpr std::uint32_t HashStatusCode(PackageHashStatus status) { return static_cast<std::uint32_t>(status); }

// Only 'a' to 'f' are folded and every other byte passes through unchanged. digest_ is lowercase
// hex, so the whole digest becomes uppercase: "3a9f" becomes "3A9F".
std::string UppercaseDigest(std::string text) {
    for (char& ch : text) {
        if (ch >= 'a' && ch <= 'f') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return text;
}

// Sets only the three fields the tests vary. An empty metadataPath is passed through as given, and
// the tests show the verifier then reports the staged path with ".metadata.json" appended.
PackageHashVerificationOptions Options(bool quarantine, bool metadata, fs::path metadataPath = {}) {
    PackageHashVerificationOptions options;
    options.quarantineOnMismatch = quarantine;
    options.writeMetadata = metadata;
    options.metadataPath = std::move(metadataPath);
    return options;
}

class HashGateTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so staged_ and digest_ are set again before
    // every test body runs.
    void SetUp() override {
        staged_ = dir_ / "gloamvale_client.vdp";
        WriteFile(staged_, kBytes);
        digest_ = Testing::Sha256Hex(kBytes);
    }

    // The suffix is appended to the full path text rather than replacing the extension, so "x.vdp"
    // gives "x.vdp.metadata.json", matching the path the verifier reports.
    fs::path MetadataOf(const fs::path& staged) const { return fs::path(staged.string() + ".metadata.json"); }

    static constexpr std::string_view kBytes = "VDP package bytes";
    // The tests expect HashMismatch, not InvalidExpectedDigest, with this value. So it passes the
    // digest text check and differs from digest_.
    static constexpr std::string_view kOtherDigest = "0000000000000000000000000000000000000000000000000000000000000000";
    Testing::TempDir dir_;
    fs::path staged_;
    std::string digest_;
};

// Expected digest text is checked before the file is read: either letter case passes, and any
// other form is refused with no observed digest and no metadata.
TEST_F(HashGateTest, ExpectedDigestTextTable) {
    struct Case {
        const char* name;
        std::string expected;
        std::uint32_t status;
    };
    // The leading-blank and hex-prefix cases keep 64 characters by dropping leading digits, so
    // they fail on a non-hex byte rather than on length. The line-feed case fails on length, at 65
    // characters.
    const Case cases[] = {
        {"lowercase", digest_, HashStatusCode(PackageHashStatus::Verified)},
        {"uppercase", UppercaseDigest(digest_), HashStatusCode(PackageHashStatus::Verified)},
        {"mixed case", UppercaseDigest(digest_.substr(0, 32)) + digest_.substr(32),
         HashStatusCode(PackageHashStatus::Verified)},
        {"63 characters", digest_.substr(1), HashStatusCode(PackageHashStatus::InvalidExpectedDigest)},
        {"65 characters", digest_ + "0", HashStatusCode(PackageHashStatus::InvalidExpectedDigest)},
        {"leading blank", " " + digest_.substr(1), HashStatusCode(PackageHashStatus::InvalidExpectedDigest)},
        {"trailing line feed", digest_ + "\n", HashStatusCode(PackageHashStatus::InvalidExpectedDigest)},
        {"hex prefix", "0x" + digest_.substr(2), HashStatusCode(PackageHashStatus::InvalidExpectedDigest)},
        {"empty", "", HashStatusCode(PackageHashStatus::InvalidExpectedDigest)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share staged_. The metadata written by a Verified case is removed so that a
        // later refused case can prove none was written.
        fs::remove(MetadataOf(staged_));
        // Quarantine and metadata are both on, so the refused cases also show that neither is
        // acted on before the digest text is accepted.
        const PackageHashVerificationResult result = VerifyStagedPackageHash(staged_, c.expected, Options(true, true));
        EXPECT_EQ(result.status, c.status);
        // expectedSha256 echoes the caller's text, even when it is uppercase or malformed; only
        // observedSha256 is given in lowercase.
        EXPECT_EQ(result.expectedSha256, c.expected) << "kept as given";
        // The hash check alone never allows install or claims a signature, so both flags stay
        // false even for Verified.
        EXPECT_EQ(result.installAllowed, false);
        EXPECT_EQ(result.signatureVerified, false);
        if (c.status == HashStatusCode(PackageHashStatus::Verified)) {
            EXPECT_TRUE(result.hashVerified);
            EXPECT_EQ(result.observedSha256, digest_) << "observed is lowercase";
            EXPECT_TRUE(result.constantTimeCompare);
            EXPECT_EQ(result.message, "Staged package SHA-256 matches the validated manifest.");
            EXPECT_EQ(result.validationToken, "Real hash verification validated");
            // The metadata keeps the expected digest in the caller's letter case, for example
            // uppercase in the "uppercase" case.
            EXPECT_NE(ReadFile(MetadataOf(staged_)).find("\"expectedSha256\": \"" + c.expected + "\""),
                      std::string::npos);
        } else {
            EXPECT_FALSE(result.hashVerified);
            EXPECT_EQ(result.observedSha256, "");
            EXPECT_FALSE(result.constantTimeCompare);
            EXPECT_EQ(result.message, "Expected SHA-256 must be exactly 64 hexadecimal characters.");
            EXPECT_EQ(result.validationToken, "");
            EXPECT_FALSE(fs::exists(MetadataOf(staged_))) << "no metadata before the file was hashed";
            EXPECT_TRUE(fs::exists(staged_)) << "the file is not touched";
        }
    }
}

// The form at a held folder reads, quarantines and records in the folder it
// holds, even once another folder has taken that folder's name; the results
// still name the package by the path given.
TEST_F(HashGateTest, TheFormAtAHeldFolderStaysInThatFolder) {
    // "Staging" is the folder the verifier must keep using; "aside" is where that folder ends up
    // after the rename below.
    const fs::path folder = dir_ / "Staging";
    const fs::path aside = dir_ / "aside";
    struct Case {
        const char* name;
        std::string expected;
        std::uint32_t status;
        bool quarantined;
    };
    const Case cases[] = {
        {"matching digest", digest_, HashStatusCode(PackageHashStatus::Verified), false},
        {"other digest", std::string(kOtherDigest), HashStatusCode(PackageHashStatus::HashMismatch), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::remove_all(aside);
        WriteFile(folder / "gloamvale_client.vdp", kBytes);
        // The descriptor is taken before the rename, so it keeps referring to the folder that
        // becomes "aside".
        const Core::Os::UniqueFd held = Testing::HoldFolder(folder);
        // After this rename a new folder takes the old name and holds different bytes. Reading by
        // path would hash those bytes and fail the observedSha256 check.
        fs::rename(folder, aside);
        WriteFile(folder / "gloamvale_client.vdp", "another package at the name");

        const fs::path named = folder / "gloamvale_client.vdp";
        // The three values are the held folder, the entry name inside it, and the path used only
        // for naming the package in the result.
        const PackageHashVerificationResult result = VerifyStagedPackageHashAt(
            {held.get(), "gloamvale_client.vdp", named}, c.expected, Options(true, true));
        EXPECT_EQ(result.status, c.status) << result.message;
        EXPECT_EQ(result.observedSha256, digest_) << "the held package's bytes";
        EXPECT_EQ(result.stagedPath, named.string());
        EXPECT_EQ(result.metadataPath, MetadataOf(named).string());
        // Reported paths are built from the named path, while the quarantine move happens in
        // "aside", as the next check shows.
        EXPECT_EQ(result.quarantinePath,
                  c.quarantined ? named.string() + ".quarantine.hash-mismatch" : std::string());
        EXPECT_EQ(fs::exists(aside / "gloamvale_client.vdp.quarantine.hash-mismatch"), c.quarantined);
        // The metadata lands in the held folder, but its stagedPath field still names the path
        // given.
        EXPECT_EQ(nlohmann::json::parse(ReadFile(aside / "gloamvale_client.vdp.metadata.json"))["stagedPath"],
                  named.string());
        EXPECT_EQ(ReadFile(named), "another package at the name");
        EXPECT_FALSE(fs::exists(MetadataOf(named))) << "nothing is written in the folder now at the name";
    }
}

TEST_F(HashGateTest, OnlyARegularFileThatCanBeReadCompletelyIsHashed) {
    // A folder and a symlink to staged_ serve as the non-file inputs. The link is expected to
    // verify because it is followed to a regular file.
    fs::create_directories(dir_ / "folder.vdp");
    fs::create_symlink(staged_, dir_ / "link.vdp");
    struct Case {
        fs::path path;
        std::uint32_t status;
        const char* message;
    };
    // A folder at the name and an empty path both report FileMissing with the same message as an
    // absent file.
    const Case cases[] = {
        {dir_ / "missing.vdp", HashStatusCode(PackageHashStatus::FileMissing), "Staged package file does not exist."},
        {dir_ / "folder.vdp", HashStatusCode(PackageHashStatus::FileMissing), "Staged package file does not exist."},
        {"", HashStatusCode(PackageHashStatus::FileMissing), "Staged package file does not exist."},
        // Reading /proc/self/mem at offset 0 fails after a successful open.
        {"/proc/self/mem", HashStatusCode(PackageHashStatus::ReadFailed),
         "Staged package could not be read completely."},
        // A link is followed to its regular file.
        {dir_ / "link.vdp", HashStatusCode(PackageHashStatus::Verified),
         "Staged package SHA-256 matches the validated manifest."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Quarantine is on, but every case either matches or fails before hashing, so none may
        // quarantine and quarantinePath stays empty.
        const PackageHashVerificationResult result = VerifyStagedPackageHash(c.path, digest_, Options(true, false));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.quarantinePath, "");
        // A failure before hashing reports no observed digest and no comparison.
        if (c.status != HashStatusCode(PackageHashStatus::Verified)) {
            EXPECT_EQ(result.observedSha256, "");
            EXPECT_FALSE(result.constantTimeCompare);
        }
    }
}

TEST_F(HashGateTest, AFileThatCannotBeOpenedIsAReadFailure) {
    // Root opens mode-000 files; the kernel refuses reading this one even to root.
    fs::path unreadable = "/proc/sys/vm/drop_caches";
    // A non-root process cannot open a mode-000 file even when it owns it, so a file in the
    // temporary folder serves there.
    if (::geteuid() != 0) {
        unreadable = dir_ / "unreadable.vdp";
        WriteFile(unreadable, kBytes);
        fs::permissions(unreadable, fs::perms::none);
    }
    // Skips when the chosen path is not a regular file on this system, rather than failing.
    if (!fs::is_regular_file(unreadable)) {
        GTEST_SKIP() << "no unreadable regular file available";
    }
    const PackageHashVerificationResult result = VerifyStagedPackageHash(unreadable, digest_, Options(true, true));
    EXPECT_EQ(result.status, HashStatusCode(PackageHashStatus::ReadFailed));
    // An open failure shares the ReadFailed status with a short read but has its own message,
    // unlike the /proc/self/mem case above.
    EXPECT_EQ(result.message, "Staged package could not be opened.");
    EXPECT_EQ(result.observedSha256, "");
    // Nothing was hashed, so no metadata is written even though writeMetadata is on.
    EXPECT_FALSE(fs::exists(MetadataOf(unreadable)));
}

TEST_F(HashGateTest, HashesEmptyAndMultiChunkFiles) {
    // 3 * 1048576 + 17 = 3145745 bytes, a length that is not a multiple of 1048576.
    std::string large(3 * 1'048'576 + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>((i * 7919 + i / 1'048'576) & 0xff);
    }
    // The lengths are 0, 3145745 and exactly 1048576: empty input, a length with a remainder, and
    // an exact multiple.
    for (const std::string& bytes : {std::string(), large, std::string(1'048'576, 'x')}) {
        SCOPED_TRACE(bytes.size());
        // Each pass rewrites staged_ whole. With quarantine and metadata off, no other file
        // appears between passes.
        WriteFile(staged_, bytes);
        const std::string expected = Testing::Sha256Hex(bytes);
        const PackageHashVerificationResult result = VerifyStagedPackageHash(staged_, expected, Options(false, false));
        EXPECT_EQ(result.status, HashStatusCode(PackageHashStatus::Verified));
        EXPECT_EQ(result.observedSha256, expected);
    }
    EXPECT_EQ(Testing::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(HashGateTest, MismatchWithoutQuarantineLeavesTheFile) {
    // Quarantine is off and metadata is on, so the mismatch is recorded while the package stays at
    // its path.
    const PackageHashVerificationResult result = VerifyStagedPackageHash(staged_, kOtherDigest, Options(false, true));
    EXPECT_EQ(result.status, HashStatusCode(PackageHashStatus::HashMismatch));
    EXPECT_EQ(result.message, "Observed SHA-256 does not match the validated manifest.");
    EXPECT_FALSE(result.hashVerified);
    EXPECT_EQ(result.observedSha256, digest_);
    // constantTimeCompare reports that the comparison ran, so it is true even though the digests
    // differ.
    EXPECT_TRUE(result.constantTimeCompare);
    EXPECT_EQ(result.quarantinePath, "");
    EXPECT_EQ(ReadFile(staged_), kBytes);
    EXPECT_FALSE(fs::exists(staged_.string() + ".quarantine.hash-mismatch"));
    EXPECT_NE(ReadFile(MetadataOf(staged_)).find("\"status\": \"hash-mismatch\""), std::string::npos);
}

TEST_F(HashGateTest, MismatchIsQuarantinedWithAndWithoutAnOlderQuarantineFile) {
    const fs::path quarantine = staged_.string() + ".quarantine.hash-mismatch";
    for (const bool olderPresent : {false, true}) {
        SCOPED_TRACE(olderPresent ? "older quarantine file present" : "no older quarantine file");
        // Each pass starts with no quarantine file and a rewritten package, because the previous
        // pass moved staged_ away.
        fs::remove(quarantine);
        WriteFile(staged_, kBytes);
        if (olderPresent) {
            // With this file present, the move must replace it rather than fail or keep its bytes.
            WriteFile(quarantine, "older quarantined bytes");
        }
        const PackageHashVerificationResult result =
            VerifyStagedPackageHash(staged_, kOtherDigest, Options(true, true));
        EXPECT_EQ(result.status, HashStatusCode(PackageHashStatus::HashMismatch));
        EXPECT_EQ(result.quarantinePath, quarantine.string());
        EXPECT_FALSE(fs::exists(staged_));
        EXPECT_EQ(ReadFile(quarantine), kBytes) << "the older file is replaced";
        EXPECT_EQ(result.observedSha256, digest_);

        const std::string metadata = ReadFile(MetadataOf(staged_));
        EXPECT_NE(metadata.find("\"status\": \"hash-mismatch\""), std::string::npos);
        EXPECT_NE(metadata.find("\"quarantinePath\": \"" + quarantine.string() + "\""), std::string::npos);
        // After the move, the metadata still names the original staged path and also records where
        // the file went.
        EXPECT_NE(metadata.find("\"stagedPath\": \"" + staged_.string() + "\""), std::string::npos);
    }
}

TEST_F(HashGateTest, AQuarantineThatCannotMoveTheFileIsReportedAndRecorded) {
    // A folder that is not empty cannot be replaced by the rename.
    const fs::path quarantine = staged_.string() + ".quarantine.hash-mismatch";
    // This makes the quarantine name a folder that is not empty.
    WriteFile(quarantine / "keep.txt", "kept");
    const PackageHashVerificationResult result = VerifyStagedPackageHash(staged_, kOtherDigest, Options(true, true));
    EXPECT_EQ(result.status, HashStatusCode(PackageHashStatus::QuarantineFailed));
    EXPECT_EQ(result.message, "Hash mismatch detected, but the staged file could not be quarantined.");
    // quarantinePath is filled only when the move succeeded, so it stays empty here.
    EXPECT_EQ(result.quarantinePath, "");
    EXPECT_EQ(result.observedSha256, digest_);
    EXPECT_EQ(ReadFile(staged_), kBytes) << "the file stays where it was";
    EXPECT_EQ(ReadFile(quarantine / "keep.txt"), "kept");
    EXPECT_NE(ReadFile(MetadataOf(staged_)).find("\"status\": \"quarantine-failed\""), std::string::npos);
}

TEST_F(HashGateTest, MetadataBytesAreTheEightKeysSortedWithIndentTwo) {
    // Unlike the "\xff" path in the write-failure test, this folder name is expected to reach the
    // JSON and verify.
    const fs::path staged = dir_ / "caf\xc3\xa9" / "client.vdp";
    WriteFile(staged, kBytes);
    const std::string expected = UppercaseDigest(digest_);
    const PackageHashVerificationResult result = VerifyStagedPackageHash(staged, expected, Options(false, true));
    ASSERT_EQ(result.status, HashStatusCode(PackageHashStatus::Verified));
    EXPECT_EQ(result.metadataPath, staged.string() + ".metadata.json");
    // The eight keys appear in alphabetical order with a two-space indent and a final line feed.
    // expectedSha256 keeps the caller's uppercase, while observedSha256 is lowercase.
    EXPECT_EQ(ReadFile(result.metadataPath),
              "{\n"
              "  \"expectedSha256\": \"" +
                  expected +
                  "\",\n"
                  "  \"hashVerified\": true,\n"
                  "  \"installAllowed\": false,\n"
                  "  \"observedSha256\": \"" +
                  digest_ +
                  "\",\n"
                  "  \"quarantinePath\": \"\",\n"
                  "  \"signatureVerified\": false,\n"
                  "  \"stagedPath\": \"" +
                  staged.string() +
                  "\",\n"
                  "  \"status\": \"verified\"\n"
                  "}\n");
    // No ".tmp" file may be left beside the metadata after the write.
    EXPECT_FALSE(fs::exists(result.metadataPath + ".tmp"));

    // The writer by path writes the same bytes for the same result.
    ASSERT_TRUE(WriteHashVerificationMetadata(result, dir_ / "again" / "metadata.json"));
    EXPECT_EQ(ReadFile(dir_ / "again" / "metadata.json"), ReadFile(result.metadataPath));
}

TEST_F(HashGateTest, MetadataGoesWhereTheCallerSaysAndIsReplacedWhole) {
    const fs::path metadata = dir_ / "meta" / "nested" / "result.json";
    // A 4096-byte file of '#' already sits at the path. The checks below show it is replaced
    // whole, with no tail of the old bytes left.
    WriteFile(metadata, std::string(4096, '#'));
    const PackageHashVerificationResult result =
        VerifyStagedPackageHash(staged_, digest_, Options(false, true, metadata));
    EXPECT_EQ(result.status, HashStatusCode(PackageHashStatus::Verified));
    EXPECT_EQ(result.metadataPath, metadata.string());
    const std::string text = ReadFile(metadata);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.find('#'), std::string::npos);
    // When a metadataPath is given, nothing is written at the default name beside the package.
    EXPECT_FALSE(fs::exists(MetadataOf(staged_)));
}

TEST_F(HashGateTest, MetadataPathIsReportedEvenWhenNothingIsWritten) {
    const PackageHashVerificationResult result = VerifyStagedPackageHash(staged_, digest_, Options(false, false));
    // The default metadata path is reported even though writeMetadata is off and no file exists.
    EXPECT_EQ(result.metadataPath, staged_.string() + ".metadata.json");
    EXPECT_FALSE(fs::exists(MetadataOf(staged_)));
    EXPECT_EQ(result.stagedPath, staged_.string());
}

TEST_F(HashGateTest, MetadataThatCannotBeWrittenWithdrawsTheVerdict) {
    // A regular file where the metadata folder would have to be.
    WriteFile(dir_ / "blocker", "");
    const fs::path inBlockedFolder = dir_ / "blocker" / "meta.json";
    // A path that is not valid UTF-8 cannot go into the JSON text.
    const fs::path notUtf8 = dir_ / "pkg\xff.vdp";
    WriteFile(notUtf8, kBytes);

    struct Case {
        const char* name;
        fs::path staged;
        fs::path metadata;
        std::string expected;
        bool quarantine;
    };
    // The three blocked-folder cases cover a match, a mismatch and a quarantined mismatch; all
    // must end MetadataWriteFailed whatever the hash verdict was. The last case uses the default
    // metadata path, so its failure comes from the non-UTF-8 staged path rather than a folder.
    const Case cases[] = {
        {"folder cannot be created, match", staged_, inBlockedFolder, digest_, false},
        {"folder cannot be created, mismatch", staged_, inBlockedFolder, std::string(kOtherDigest), false},
        // The file was moved: the result must still say where it went.
        {"folder cannot be created, mismatch quarantined", staged_, inBlockedFolder, std::string(kOtherDigest), true},
        {"staged path not UTF-8", notUtf8, {}, digest_, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The package is rewritten in every case because the quarantined case moves staged_ away.
        WriteFile(c.staged, kBytes);
        const PackageHashVerificationResult result =
            VerifyStagedPackageHash(c.staged, c.expected, Options(c.quarantine, true, c.metadata));
        EXPECT_EQ(result.status, HashStatusCode(PackageHashStatus::MetadataWriteFailed));
        EXPECT_EQ(result.message, "Hash result was computed, but staging metadata could not be written.");
        // A match whose metadata could not be written is not reported as verified and carries no
        // validation token.
        EXPECT_FALSE(result.hashVerified);
        EXPECT_EQ(result.validationToken, "");
        // The hash was still computed and compared, so constantTimeCompare and observedSha256 keep
        // their values.
        EXPECT_TRUE(result.constantTimeCompare);
        EXPECT_EQ(result.observedSha256, digest_);
        EXPECT_FALSE(fs::exists(result.metadataPath));
        EXPECT_FALSE(fs::exists(result.metadataPath + ".tmp"));
        const fs::path quarantined = c.staged.string() + ".quarantine.hash-mismatch";
        EXPECT_EQ(result.quarantinePath, c.quarantine ? quarantined.string() : "");
        EXPECT_EQ(fs::exists(quarantined), c.quarantine);
        // The quarantine move happens before the metadata write and is not undone when that write
        // fails.
        EXPECT_EQ(fs::exists(c.staged), !c.quarantine);
    }
}

TEST_F(HashGateTest, WritesNoLogLines) {
    Testing::UseInMemoryLogging();
    Core::ClearInMemoryLogRecords();
    // One mismatch with quarantine on and one missing file: two different failure paths, neither
    // of which may log.
    VerifyStagedPackageHash(staged_, kOtherDigest, Options(true, true));
    VerifyStagedPackageHash(dir_ / "missing", digest_, Options(true, true));
    EXPECT_EQ(Core::GetInMemoryLogRecords().size(), 0u);
}

TEST(PackageHashSummary, NamesStatusDigestsAndFlags) {
    PackageHashVerificationResult verified;
    verified.hashVerified = true;
    verified.status = HashStatusCode(PackageHashStatus::Verified);
    // The summary prints both digests exactly as stored, so the expected digest stays uppercase
    // here.
    verified.expectedSha256 = "AB";
    verified.observedSha256 = "ab";
    verified.constantTimeCompare = true;
    EXPECT_EQ(FormatPackageHashSummary(verified),
              "Package hash: verified (expected=AB, observed=ab, constant-time=true, signature-verified=false, "
              "install-allowed=false). Real hash verification validated");

    PackageHashVerificationResult failed;
    failed.status = HashStatusCode(PackageHashStatus::InvalidExpectedDigest);
    // Empty digests print as "none", and the validation text is left out for a status other than
    // Verified.
    EXPECT_EQ(FormatPackageHashSummary(failed),
              "Package hash: invalid-expected-digest (expected=none, observed=none, constant-time=false, "
              "signature-verified=false, install-allowed=false).");

    // A metadata failure after a match shows no validation text.
    verified.hashVerified = false;
    // The summary must end with ")." here, so the validation text is absent for
    // MetadataWriteFailed even with both digests set.
    verified.status = HashStatusCode(PackageHashStatus::MetadataWriteFailed);
    EXPECT_EQ(FormatPackageHashSummary(verified).substr(FormatPackageHashSummary(verified).size() - 2), ").");
}

TEST(PackageHashStatusName, HasOneWordPerStatusAndReadFailedOutside) {
    // The metadata file stores the word as its "status" and the summary line
    // prints it: each is pinned.
    using HashStatusCode = PackageHashStatus;
    // Inside this test the HashStatusCode alias hides the file's function of that name. Each
    // listed status must map to its word, and codes outside the list map to "read-failed", as the
    // check on 0xffffffff shows.
    Testing::ExpectOneWordPerValue(
        HashStatusCode::CryptoInitializationFailed,
        [](HashStatusCode status) { return PackageHashStatusName(static_cast<std::uint32_t>(status)); },
        {{HashStatusCode::Verified, "verified"},
         {HashStatusCode::FileMissing, "file-missing"},
         {HashStatusCode::InvalidExpectedDigest, "invalid-expected-digest"},
         {HashStatusCode::ReadFailed, "read-failed"},
         {HashStatusCode::HashMismatch, "hash-mismatch"},
         {HashStatusCode::QuarantineFailed, "quarantine-failed"},
         {HashStatusCode::MetadataWriteFailed, "metadata-write-failed"},
         {HashStatusCode::CryptoInitializationFailed, "crypto-initialization-failed"}},
        "read-failed");
    EXPECT_EQ(PackageHashStatusName(0xffffffffu), "read-failed");
}

}  // namespace
}  // namespace Gloamvale::Trust
