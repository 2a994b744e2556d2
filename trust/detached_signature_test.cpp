/*
 * Tests how a file is checked against a detached Ed25519ph signature given as hex, by path and by
 * an already opened descriptor. A fixture writes a file of a little over 2 MiB, signs it with a
 * fresh key and keeps the signature, key hex and key fingerprint for each test. One table runs
 * every outcome through VerifyDetachedFileSignature and checks each result field and the Security
 * error lines logged. Further tests pin down which text of a ".sig" file is accepted once read,
 * and that a held descriptor is verified from its first byte even after its path has been
 * replaced.
 */
#include "trust/detached_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/file_text.h"
#include "tests/support/log_records.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"

namespace Gloamvale::Trust {
namespace {

namespace fs = std::filesystem;
using Testing::WriteFile;

constexpr std::uint32_t DetachedStatusCode(DetachedSignatureStatus status) {
    return static_cast<std::uint32_t>(status);
}

// Only the letters a to f change, so the verifier must accept upper-case hex in both the signature
// and the key; digits and other characters are left as they are.
std::string UppercaseSignatureHex(std::string text) {
    for (char& ch : text) {
        if (ch >= 'a' && ch <= 'f') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return text;
}

// Reads back only the Security lines at Error level from the in-memory log, which are the lines a
// trust failure writes.
std::vector<std::string> DetachedSecurityLines() {
    return Testing::LoggedMessages(Core::LogCategory::Security, Core::LogLevel::Error);
}

class DetachedSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logging goes to memory so that the tests can read back and clear the lines each call
        // writes.
        Testing::UseInMemoryLogging();
        key_ = Testing::GenerateSigningKey();
        executable_ = dir_ / "GloamvaleLauncher.exe";
        // 2 * 1,048,576 bytes of 0x7f plus the 8-byte "ELF tail" make 2,097,160 bytes.
        bytes_ = std::string(1'048'576 * 2, '\x7f') + "ELF tail";
        WriteFile(executable_, bytes_);
        signature_ = Testing::SignBytes(key_, bytes_);
        keyHex_ = Testing::PublicKeyHex(key_);
        // The expected fingerprint is the SHA-256 hex of the raw public key bytes, not of their
        // hex text.
        fingerprint_ = Testing::Sha256Hex(std::string(key_.publicKey.begin(), key_.publicKey.end()));
    }

    Testing::TempDir dir_;
    Testing::SigningKey key_;
    fs::path executable_;
    std::string bytes_;
    std::string signature_;
    std::string keyHex_;
    std::string fingerprint_;
};

TEST_F(DetachedSignatureTest, OutcomeTable) {
    std::string changed = bytes_;
    // Flips bit 0x20 of byte 5, turning 0x7f into 0x5f, so the file keeps its size but differs by
    // one bit.
    changed[5] ^= 0x20;
    WriteFile(dir_ / "changed.exe", changed);
    // A folder with an executable's name must count as file-missing, not read-failed.
    fs::create_directories(dir_ / "folder.exe");
    const Testing::SigningKey otherKey = Testing::GenerateSigningKey();
    const std::string otherFingerprint =
        Testing::Sha256Hex(std::string(otherKey.publicKey.begin(), otherKey.publicKey.end()));

    struct Case {
        const char* name;
        fs::path file;
        std::string signature;
        std::string key;
        DetachedSignatureStatus status;
        const char* message;
        std::string sha256;
        std::string fingerprint;
    };
    // Expected sha256 is empty unless the file was read to its end, and a mismatch still reports
    // it. The fingerprint is present whenever the key parses, even if the signature or the file
    // fails afterwards. A key of 65 characters or an empty one yields neither value.
    const std::vector<Case> cases = {
        {"verified", executable_, signature_, keyHex_, DetachedSignatureStatus::Verified,
         "Detached file signature verified.", Testing::Sha256Hex(bytes_), fingerprint_},
        {"upper-case signature and key", executable_, UppercaseSignatureHex(signature_), UppercaseSignatureHex(keyHex_),
         DetachedSignatureStatus::Verified, "Detached file signature verified.", Testing::Sha256Hex(bytes_),
         fingerprint_},
        {"key of 65 characters", executable_, signature_, keyHex_ + "0", DetachedSignatureStatus::InvalidPublicKey,
         "Detached file verification public key is invalid.", "", ""},
        {"empty key", executable_, signature_, "", DetachedSignatureStatus::InvalidPublicKey,
         "Detached file verification public key is invalid.", "", ""},
        {"signature with a leading blank", executable_, " " + signature_, keyHex_,
         DetachedSignatureStatus::InvalidSignature,
         "Detached file signature must be exactly 128 hexadecimal characters.", "", fingerprint_},
        {"signature with a line end", executable_, signature_ + "\n", keyHex_,
         DetachedSignatureStatus::InvalidSignature,
         "Detached file signature must be exactly 128 hexadecimal characters.", "", fingerprint_},
        {"missing file", dir_ / "missing.exe", signature_, keyHex_, DetachedSignatureStatus::FileMissing,
         "Detached signature target file is missing.", "", fingerprint_},
        {"folder", dir_ / "folder.exe", signature_, keyHex_, DetachedSignatureStatus::FileMissing,
         "Detached signature target file is missing.", "", fingerprint_},
        {"unreadable file", "/proc/self/mem", signature_, keyHex_, DetachedSignatureStatus::ReadFailed,
         "Detached signature target could not be read.", "", fingerprint_},
        {"one byte changed", dir_ / "changed.exe", signature_, keyHex_, DetachedSignatureStatus::SignatureMismatch,
         "Detached signature does not match the target file.", Testing::Sha256Hex(changed), fingerprint_},
        {"another key", executable_, signature_, Testing::PublicKeyHex(otherKey),
         DetachedSignatureStatus::SignatureMismatch, "Detached signature does not match the target file.",
         Testing::Sha256Hex(bytes_), otherFingerprint},
    };
    // Ordered by status code, so words[code] gives the name that goes into the expected log line.
    const char* words[] = {"verified",    "file-missing",       "invalid-public-key",          "invalid-signature",
                           "read-failed", "signature-mismatch", "crypto-initialization-failed"};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so every case sees only the lines its own call wrote.
        Core::ClearInMemoryLogRecords();
        const DetachedSignatureResult result = VerifyDetachedFileSignature(c.file, c.signature, c.key);
        const bool verified = c.status == DetachedSignatureStatus::Verified;
        EXPECT_EQ(result.status, DetachedStatusCode(c.status));
        EXPECT_EQ(result.verified, verified);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.filePath, c.file.string());
        EXPECT_EQ(result.sha256, c.sha256);
        EXPECT_EQ(result.publicKeyFingerprint, c.fingerprint);
        // Every failing status in the table, including a mismatch, is flagged as a security event.
        EXPECT_EQ(result.securityEvent, !verified);
        if (verified) {
            EXPECT_TRUE(DetachedSecurityLines().empty());
        } else {
            // A failure logs exactly one line, and it names the failed check by its status name.
            EXPECT_EQ(DetachedSecurityLines(),
                      std::vector<std::string>{"Detached executable verification failed: " +
                                               std::string(words[DetachedStatusCode(c.status)]) + "."});
        }
    }
}

// Signature text is read back through Core::ReadFileText, the same way the programs read a ".sig"
// file. Trailing blanks, tabs, CR and LF are accepted, while a leading blank or a second line is
// rejected.
TEST_F(DetachedSignatureTest, SignatureFilesAreReadTheWayTheProgramsReadThem) {
    // The helper writes "<file>.sig" as hex and one line feed.
    const fs::path written = Testing::WriteSignatureFile(key_, executable_);
    EXPECT_EQ(written, fs::path(executable_.string() + ".sig"));
    EXPECT_EQ(Testing::ReadFile(written), signature_ + "\n");

    struct Case {
        const char* name;
        std::string content;
        DetachedSignatureStatus status;
    };
    const Case cases[] = {
        {"line feed", signature_ + "\n", DetachedSignatureStatus::Verified},
        {"carriage return and line feed", signature_ + "\r\n", DetachedSignatureStatus::Verified},
        {"trailing blanks and tabs", signature_ + " \t\r\n", DetachedSignatureStatus::Verified},
        {"leading blank", " " + signature_ + "\n", DetachedSignatureStatus::InvalidSignature},
        {"second line", signature_ + "\ncomment\n", DetachedSignatureStatus::InvalidSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(written, c.content);
        // The verifier itself rejects signature_ + "\n", as the table above shows, so the trailing
        // whitespace accepted here must be removed by Core::ReadFileText.
        const DetachedSignatureResult result =
            VerifyDetachedFileSignature(executable_, Core::ReadFileText(written), keyHex_);
        EXPECT_EQ(result.status, DetachedStatusCode(c.status));
    }
}

// Checks that verification through a held descriptor uses the file that was opened and ignores
// whatever lies at its path now.
TEST_F(DetachedSignatureTest, AnOpenedFileIsCheckedFromItsFirstByteWhateverLiesAtItsPathNow) {
    const int fd = ::open(executable_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor's offset has moved, and other bytes now lie at the path.
    ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
    WriteFile(dir_ / "other.exe", "other bytes");
    // The rename gives the path a new file, while fd still refers to the original one.
    fs::rename(dir_ / "other.exe", executable_);

    const DetachedSignatureResult opened = VerifyDetachedDescriptorSignature(fd, executable_, signature_, keyHex_);
    EXPECT_TRUE(opened.verified);
    EXPECT_EQ(opened.sha256, Testing::Sha256Hex(bytes_));
    EXPECT_EQ(opened.filePath, executable_.string());
    // The path now holds "other bytes", so checking by path fails while the descriptor check above
    // passes.
    EXPECT_FALSE(VerifyDetachedFileSignature(executable_, signature_, keyHex_).verified);
    ::close(fd);

    const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A negative descriptor and a directory descriptor are both reported as file-missing.
    for (const int notAFile : {-1, folder}) {
        const DetachedSignatureResult result =
            VerifyDetachedDescriptorSignature(notAFile, executable_, signature_, keyHex_);
        EXPECT_EQ(result.status, DetachedStatusCode(DetachedSignatureStatus::FileMissing));
    }
    ::close(folder);
}

}  // namespace
}  // namespace Gloamvale::Trust
