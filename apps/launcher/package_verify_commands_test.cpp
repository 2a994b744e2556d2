// Drives the two verify commands through the real launcher program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/planted.h"
#include "tests/support/run_program.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// Each test gets a fresh temporary folder holding client.vdp and manifest.json with kPackage and
// kManifest, the same constants the tests hash and sign, so expected digests and signatures match
// the files on disk.
class PackageVerifyCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir_ / "client.vdp", kPackage);
        WriteFile(dir_ / "manifest.json", kManifest);
    }

    // Runs in the temporary folder, so relative paths and the log folder land there.
    Testing::ProgramRun Launcher(const std::vector<std::string>& args) const {
        Testing::ProgramOptions options;
        options.workingDirectory = dir_.path();
        return Testing::RunProgram(Testing::BuiltProgram("GloamvaleLauncher.exe"), args, options);
    }

    // Returns the nine arguments of a signature run signed by `key`, without --hash-verified or
    // --public-key. Index 2 is the staged file and index 6 the manifest file, which the link test
    // overwrites.
    std::vector<std::string> SignatureArgs(const Testing::SigningKey& key) const {
        return {"--package-verify-signature",      "--staged-file",   "client.vdp",    "--package-signature",
                Testing::SignBytes(key, kPackage), "--manifest-file", "manifest.json", "--manifest-signature",
                Testing::SignBytes(key, kManifest)};
    }

    static constexpr std::string_view kPackage = "package bytes";
    static constexpr std::string_view kManifest = "{\"manifestVersion\": 1}";
    Testing::TempDir dir_;
};

TEST_F(PackageVerifyCommandTest, HashCommandWithoutBothOptionsPrintsUsage) {
    // There are three ways to lack an input: no options at all, no --sha256, and --sha256 given
    // last so it reads as empty. Each must print usage and exit 0.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--package-verify-hash"},
                                               {"--package-verify-hash", "--staged-file", "client.vdp"},
                                               {"--package-verify-hash", "--staged-file", "client.vdp", "--sha256"}}) {
        const Testing::ProgramRun run = Launcher(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out,
                  "package-verify-hash usage: --package-verify-hash --staged-file <path> --sha256 <64-hex>\n"
                  "No staged package was supplied; the live dev manifest currently has no package.\n");
    }
}

TEST_F(PackageVerifyCommandTest, HashCommandVerifiesAndWritesMetadataBesideTheFile) {
    // The expected digest is computed from kPackage, so the gate passes. Signature-verified and
    // install-allowed stay false because this command runs the hash gate only.
    const std::string digest = Testing::Sha256Hex(kPackage);
    const Testing::ProgramRun run =
        Launcher({"--package-verify-hash", "--staged-file", "client.vdp", "--sha256", digest});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Package hash: verified (expected=" + digest + ", observed=" + digest +
                           ", constant-time=true, signature-verified=false, install-allowed=false). Real hash "
                           "verification validated\n"
                           "metadata-path=client.vdp.metadata.json\n");
    // The metadata file is written beside the staged package on success too; only its status field
    // is checked here.
    EXPECT_NE(ReadFile(dir_ / "client.vdp.metadata.json").find("\"status\": \"verified\""), std::string::npos);
}

TEST_F(PackageVerifyCommandTest, HashCommandQuarantinesAMismatch) {
    // Sixty-four 'a' characters make a well-formed digest that does not match kPackage.
    const std::string wrong(64, 'a');
    const Testing::ProgramRun run =
        Launcher({"--package-verify-hash", "--staged-file", "client.vdp", "--sha256", wrong});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Package hash: hash-mismatch (expected=" + wrong + ", observed=" + Testing::Sha256Hex(kPackage) +
                           ", constant-time=true, signature-verified=false, install-allowed=false).\n"
                           "metadata-path=client.vdp.metadata.json\n"
                           "quarantine-path=client.vdp.quarantine.hash-mismatch\n");
    // Quarantine moves the file: the original name is gone and the bytes are unchanged under the
    // quarantine name.
    EXPECT_FALSE(fs::exists(dir_ / "client.vdp"));
    EXPECT_EQ(ReadFile(dir_ / "client.vdp.quarantine.hash-mismatch"), kPackage);
}

TEST_F(PackageVerifyCommandTest, SignatureCommandWithoutItsInputsPrintsUsageAndTheEmbeddedFingerprint) {
    const Testing::SigningKey& embedded = Testing::TestSigningKey();
    // The expected fingerprint is the SHA-256 hex of the test key's raw public key bytes, which
    // the usage text prints as the embedded key's fingerprint.
    const std::string fingerprint =
        Testing::Sha256Hex(std::string(embedded.publicKey.begin(), embedded.publicKey.end()));
    std::vector<std::string> args = SignatureArgs(embedded);
    args.pop_back();  // "--manifest-signature" is now the last argument and reads as empty
    const Testing::ProgramRun run = Launcher(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "package-verify-signature usage: --package-verify-signature --staged-file <path> --package-signature "
              "<128-hex> --manifest-file <path> --manifest-signature <128-hex> --hash-verified [--public-key "
              "<64-hex>]\n"
              "Embedded public key fingerprint: " +
                  fingerprint +
                  "\n"
                  "No signed package was supplied; the live dev manifest currently has no package.\n");
}

// Three runs share one fixture: the embedded test key, a fresh key passed by --public-key, and a
// fresh-key signature with an empty --public-key.
TEST_F(PackageVerifyCommandTest, SignatureCommandTrustsTheEmbeddedKeyOrTheGivenOne) {
    const Testing::SigningKey other = Testing::GenerateSigningKey();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* status;
    };
    std::vector<std::string> embedded = SignatureArgs(Testing::TestSigningKey());
    embedded.push_back("--hash-verified");
    std::vector<std::string> given = SignatureArgs(other);
    given.insert(given.end(), {"--hash-verified", "--public-key", Testing::PublicKeyHex(other)});
    // These arguments are signed by `other` but checked against the embedded key. The reported
    // status is manifest-signature-mismatch with exit code 1.
    std::vector<std::string> untrusted = SignatureArgs(other);
    untrusted.insert(untrusted.end(), {"--hash-verified", "--public-key"});  // empty: the embedded key
    const std::vector<Case> cases = {
        {"embedded key", embedded, 0, "verified"},
        {"key from the command line", given, 0, "verified"},
        {"empty key option falls back to the embedded key", untrusted, 1, "manifest-signature-mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failing run quarantines client.vdp, so each case rewrites it first; otherwise a later
        // case would find no staged file.
        WriteFile(dir_ / "client.vdp", kPackage);
        const Testing::ProgramRun run = Launcher(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // rfind at position 0 returning 0 is a prefix test: the output must begin with the status
        // and its opening parenthesis.
        EXPECT_EQ(run.out.rfind(std::string("Package signatures: ") + c.status + " (", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("\nmetadata-path=client.vdp.metadata.json\n"), std::string::npos);
        if (c.exitCode == 0) {
            EXPECT_NE(run.out.find(". Package signature verification validated\n"), std::string::npos);
        }
    }
}

TEST_F(PackageVerifyCommandTest, SignatureCommandRefusesAnUnverifiedHashAndQuarantines) {
    // No --hash-verified is passed, so the gate stops before any signature is checked. Both
    // signature fields stay false, no key fingerprint is reported, and the package is still
    // quarantined.
    const Testing::ProgramRun run = Launcher(SignatureArgs(Testing::TestSigningKey()));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "Package signatures: hash-not-verified (hash-verified=false, package-signature=false, "
              "manifest-signature=false, install-allowed=false, security-event=true, key-fingerprint=none).\n"
              "metadata-path=client.vdp.metadata.json\n"
              "quarantine-path=client.vdp.quarantine.signature-failure\n");
    EXPECT_FALSE(fs::exists(dir_ / "client.vdp"));
    EXPECT_EQ(ReadFile(dir_ / "client.vdp.quarantine.signature-failure"), kPackage);
    // The trust failure reaches the log as one Security error.
    EXPECT_NE(run.err.find("[Security] Launcher package trust verification failed: hash-not-verified."),
              std::string::npos)
        << run.err;
}

// The files named are opened without following a link and judged by the
// owner rule before either gate reads, quarantines or writes beside them: a
// staged package that is a link, a manifest of another account's. One line
// names the file and why.
TEST_F(PackageVerifyCommandTest, BothCommandsRefuseNamedFilesThatAreLinksOrAnotherAccounts) {
    // Handing a file to another account needs root, so for any other user the test is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another account need root";
    }
    fs::create_symlink(dir_ / "client.vdp", dir_ / "linked.vdp");
    WriteFile(dir_ / "friends_manifest.json", kManifest);
    ASSERT_TRUE(Testing::GiveToOtherUser(dir_ / "friends_manifest.json"));
    std::vector<std::string> friendsManifest = SignatureArgs(Testing::TestSigningKey());
    // Index 6 is the manifest file path in SignatureArgs; index 2 below is the staged file.
    friendsManifest[6] = "friends_manifest.json";
    std::vector<std::string> linkedPackage = SignatureArgs(Testing::TestSigningKey());
    linkedPackage[2] = "linked.vdp";
    // The refusal line names the file by its absolute path inside the temporary folder, in double
    // quotes.
    const auto quoted = [this](const char* name) { return "\"" + (dir_ / name).string() + "\""; };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"hash of a package that is a link",
         {"--package-verify-hash", "--staged-file", "linked.vdp", "--sha256", Testing::Sha256Hex(kPackage)},
         "Package hash refused the staged package " + quoted("linked.vdp") + ": a link.\n"},
        {"signatures of a package that is a link", linkedPackage,
         "Package signatures refused the staged package " + quoted("linked.vdp") + ": a link.\n"},
        {"signatures with another account's manifest", friendsManifest,
         "Package signatures refused the manifest file " + quoted("friends_manifest.json") +
             ": belongs to another account (nobody).\n"},
    };
    // Every case must exit 1 with exactly one refusal line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Testing::ProgramRun run = Launcher(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, c.out);
        // The real package keeps its bytes and no metadata file appears beside either name, which
        // shows the refusal came before either gate ran.
        EXPECT_EQ(ReadFile(dir_ / "client.vdp"), kPackage);
        EXPECT_FALSE(fs::exists(dir_ / "linked.vdp.metadata.json"));
        EXPECT_FALSE(fs::exists(dir_ / "client.vdp.metadata.json"));
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
