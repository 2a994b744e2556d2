/*
 * Tests the Ed25519ph file checks against a published vector, a multi-chunk file, unreadable
 * targets, an empty file, and an open file changed during the check. The fixture initialises
 * libsodium first, as the checked functions require of their caller. Signatures come from the test
 * signing helpers and are parsed back to bytes by Signature.
 */
#include "trust/file_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sodium.h>

#include <functional>
#include <string>

#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/hex_text.h"

namespace Gloamvale::Trust {
namespace {

using Testing::TempDir;

std::array<std::uint8_t, 64> Signature(const std::string& hex) {
    std::array<std::uint8_t, 64> bytes{};
    // A hex text that fails to parse fails the test here, so a later Mismatch cannot come from a
    // malformed signature text.
    EXPECT_TRUE(ParseSignatureHex(hex, bytes));
    return bytes;
}

// Bytes that differ from chunk to chunk, so that a misplaced chunk shows.
std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The i/4099 term changes the pattern every 4099 bytes: i = 4099 gives 536970, whose low
        // byte is 138, where i*131 alone gives 137.
        bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    }
    return bytes;
}

class FileSignatureTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before any check runs without libsodium.
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    TempDir dir_;
};

// RFC 8032, section 7.3, test "abc": pins the prehash (SHA-512, empty
// context) both for the test signer and for the verifier.
TEST_F(FileSignatureTest, MatchesTheRfc8032Ed25519phVector) {
    const Testing::SigningKey key =
        Testing::SigningKeyFromSeedHex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42");
    const std::string signature =
        "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
        "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406";
    EXPECT_EQ(Testing::PublicKeyHex(key), "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
    // The test signer is held to the vector too, so the other tests' signatures are made the way
    // the verifier checks them.
    EXPECT_EQ(Testing::SignBytes(key, "abc"), signature);

    Testing::WriteFile(dir_ / "abc.bin", "abc");
    const FileSignatureCheck check = VerifyFileEd25519ph(dir_ / "abc.bin", Signature(signature), key.publicKey);
    EXPECT_EQ(check.status, static_cast<std::uint32_t>(FileSignatureStatus::Verified));
    EXPECT_EQ(check.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(FileSignatureTest, VerifiesEveryChunkOfALargeFile) {
    const Testing::SigningKey key = Testing::GenerateSigningKey();
    const std::filesystem::path file = dir_ / "package.vdp";
    // The file is more than two mebibytes and ends 4099 bytes past a mebibyte boundary, so it
    // takes several reads.
    std::string bytes = PatternBytes(2 * 1'048'576 + 4099);
    Testing::WriteFile(file, bytes);
    const std::string signature = Testing::SignFile(key, file);

    const FileSignatureCheck good = VerifyFileEd25519ph(file, Signature(signature), key.publicKey);
    EXPECT_EQ(good.status, static_cast<std::uint32_t>(FileSignatureStatus::Verified));
    EXPECT_EQ(good.sha256, Testing::Sha256Hex(bytes));

    // One byte changed in the last, short chunk: a mismatch that still
    // reports the digest of what was read.
    bytes[bytes.size() - 7] ^= 0x01;
    Testing::WriteFile(file, bytes);
    const FileSignatureCheck bad = VerifyFileEd25519ph(file, Signature(signature), key.publicKey);
    EXPECT_EQ(bad.status, static_cast<std::uint32_t>(FileSignatureStatus::Mismatch));
    EXPECT_EQ(bad.sha256, Testing::Sha256Hex(bytes));

    // Another key does not verify it either.
    const FileSignatureCheck otherKey =
        VerifyFileEd25519ph(file, Signature(signature), Testing::GenerateSigningKey().publicKey);
    EXPECT_EQ(otherKey.status, static_cast<std::uint32_t>(FileSignatureStatus::Mismatch));
}

TEST_F(FileSignatureTest, AnUnreadableTargetIsAReadFailureWithoutDigest) {
    const Testing::SigningKey key = Testing::GenerateSigningKey();
    const auto signature = Signature(Testing::SignBytes(key, ""));
    // A folder opens but is not a file; /proc/self/mem opens and fails to read.
    for (const std::filesystem::path& target :
         {dir_.path(), dir_ / "missing.bin", std::filesystem::path("/proc/self/mem")}) {
        const FileSignatureCheck check = VerifyFileEd25519ph(target, signature, key.publicKey);
        EXPECT_EQ(check.status, static_cast<std::uint32_t>(FileSignatureStatus::ReadFailed)) << target;
        EXPECT_EQ(check.sha256, "") << target;
    }
}

TEST_F(FileSignatureTest, AnEmptyFileIsSignedLikeAnyOther) {
    const Testing::SigningKey key = Testing::GenerateSigningKey();
    Testing::WriteFile(dir_ / "empty.bin", "");
    const FileSignatureCheck check =
        VerifyFileEd25519ph(dir_ / "empty.bin", Signature(Testing::SignBytes(key, "")), key.publicKey);
    EXPECT_EQ(check.status, static_cast<std::uint32_t>(FileSignatureStatus::Verified));
    // This is the SHA-256 of zero bytes, so an empty read counts as complete.
    EXPECT_EQ(check.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// An opened file that changes while its bytes are read is refused: the bytes
// read may verify, but the file that would run afterwards is another one.
TEST_F(FileSignatureTest, AnOpenedFileThatChangesDuringTheCheckIsAReadFailure) {
    const Testing::SigningKey key = Testing::GenerateSigningKey();
    const std::filesystem::path file = dir_ / "GloamvaleLauncher.exe";
    const std::string bytes = PatternBytes(1'048'576 + 17);
    std::string rewritten = bytes;
    rewritten[0] ^= 0x01;
    // Times well in the past, so that any change during the check shows in them.
    const struct timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    struct Case {
        const char* name;
        std::function<void()> during;
        FileSignatureStatus status;
    };
    const Case cases[] = {
        {"unchanged", [] {}, FileSignatureStatus::Verified},
        {"rewritten in place, same size", [&] { Testing::WriteFile(file, rewritten); }, FileSignatureStatus::ReadFailed},
        {"grown", [&] { Testing::WriteFile(file, bytes + "tail"); }, FileSignatureStatus::ReadFailed},
        {"cut short", [&] { Testing::WriteFile(file, bytes.substr(0, 10)); }, FileSignatureStatus::ReadFailed},
        {"modification time changed",
         [&] {
             // These times are 500 seconds after the past time and the bytes are left as they
             // were, so a change of time alone must fail.
             const struct timespec later[2] = {{1'000'000'500, 0}, {1'000'000'500, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
         },
         FileSignatureStatus::ReadFailed},
    };
    for (const Case& c : cases) {
        // Each case starts from the original bytes and the past times and opens a new descriptor,
        // so one case's change does not carry into the next.
        Testing::WriteFile(file, bytes);
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int hookCalls = 0;
        // The hook runs inside VerifyDescriptorEd25519ph after the bytes are read and before the
        // second status is taken, which is where each case changes the file.
        SetDescriptorReadHook([&](int readFd) {
            EXPECT_EQ(readFd, fd);
            ++hookCalls;
            c.during();
        });
        // The signature is over the original bytes, which are what was read before the hook ran.
        // Only the identity comparison can therefore turn the changed cases into ReadFailed.
        const FileSignatureCheck check = VerifyDescriptorEd25519ph(fd, Signature(Testing::SignBytes(key, bytes)), key.publicKey);
        // The hook is cleared before the next case, so a leftover hook never runs in another
        // check.
        SetDescriptorReadHook({});
        ::close(fd);
        // One call per check shows that each case made its change between the read and the
        // recheck.
        EXPECT_EQ(hookCalls, 1) << c.name;
        EXPECT_EQ(check.status, static_cast<std::uint32_t>(c.status)) << c.name;
    }
}

}  // namespace
}  // namespace Gloamvale::Trust
