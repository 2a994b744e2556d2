/*
 * Exercises the package signature gate against real files in a temporary folder, with signatures
 * made by a per-test generated key through the test signing helpers. SetUp writes a package a
 * little over one mebibyte and a small manifest, and ValidInputs builds a call that passes every
 * check, so each test spoils only what it means to test before calling Run or another entry point.
 * Outcomes are checked through the returned fields, the staged, quarantine and metadata files left
 * on disk, and the Security error lines kept by in-memory logging, which SetUp clears first. Some
 * tests run the hash gate beforehand to share its digests or its metadata file.
 */
#include "trust/signature_gate.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/enum_words.h"
#include "tests/support/held_folder.h"
#include "tests/support/log_records.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/hash_gate.h"

namespace Gloamvale::Trust {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// Gives the raw code the result's `status` field holds, so expectations compare like with like.
constexpr std::uint32_t SignatureStatusCode(PackageSignatureStatus status) {
    return static_cast<std::uint32_t>(status);
}

// Only 'a' to 'f' change, so a hex string keeps its value: "0a9f" becomes "0A9F".
std::string UppercaseHex(std::string text) {
    for (char& ch : text) {
        if (ch >= 'a' && ch <= 'f') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return text;
}

// Trust failures are reported at Security category, Error level; tests compare this list with
// exactly one expected line, or with none.
std::vector<std::string> GateSecurityLines() {
    return Testing::LoggedMessages(Core::LogCategory::Security, Core::LogLevel::Error);
}

// Everything one call of the gate takes, valid until a case spoils it.
struct GateInputs {
    fs::path staged;
    std::string packageSignature;
    fs::path manifest;
    std::string manifestSignature;
    // True by default, so the hash precondition holds unless a case clears it.
    bool hashVerified = true;
    PackageSignatureVerificationOptions options;
};

class SignatureGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logging goes to memory and is emptied first, so GateSecurityLines sees only lines this
        // test caused.
        Testing::UseInMemoryLogging();
        Core::ClearInMemoryLogRecords();
        key_ = Testing::GenerateSigningKey();
        // 1'048'576 + 333 bytes, just past one mebibyte, with the byte at offset 1'048'583
        // changed, so the tail past the first mebibyte is not all alike and a read that drops or
        // repeats part of it yields bytes other than those signed.
        package_ = std::string(1'048'576 + 333, 'p');
        package_[1'048'576 + 7] = 'q';
        manifest_ = "{\"schemaVersion\": 1}\n";
        // The package sits in its own Staging folder, so that folder can be held, renamed or
        // removed without touching the manifest in dir_.
        staged_ = dir_ / "Staging" / "gloamvale_client.vdp";
        manifestPath_ = dir_ / "launcher_manifest_v1.json";
        WriteFile(staged_, package_);
        WriteFile(manifestPath_, manifest_);
    }

    // Both signatures are made by key_ over the exact bytes SetUp wrote, and quarantine and
    // metadata writing are both on, so every failure also shows on disk.
    GateInputs ValidInputs() const {
        GateInputs in;
        in.staged = staged_;
        in.packageSignature = Testing::SignBytes(key_, package_);
        in.manifest = manifestPath_;
        in.manifestSignature = Testing::SignBytes(key_, manifest_);
        in.options.publicKeyHex = Testing::PublicKeyHex(key_);
        in.options.quarantineOnFailure = true;
        in.options.writeMetadata = true;
        return in;
    }

    // The path form: the gate reads the manifest from `in.manifest` itself.
    static PackageSignatureVerificationResult Run(const GateInputs& in) {
        return VerifyPackageSignatures(in.staged, in.packageSignature, in.manifest, in.manifestSignature,
                                       in.hashVerified, in.options);
    }

    // Built by appending to the staged path's text, the same rule the options give for the default
    // metadata name.
    fs::path Quarantine() const { return fs::path(staged_.string() + ".quarantine.signature-failure"); }
    fs::path Metadata() const { return fs::path(staged_.string() + ".metadata.json"); }

    Testing::TempDir dir_;
    Testing::SigningKey key_;
    std::string package_;
    std::string manifest_;
    fs::path staged_;
    fs::path manifestPath_;
};

TEST_F(SignatureGateTest, BothSignaturesValidAllowTheInstall) {
    // The fixture's files are untouched, so both checks pass.
    const PackageSignatureVerificationResult result = Run(ValidInputs());
    EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::Verified));
    EXPECT_TRUE(result.signatureVerified);
    EXPECT_TRUE(result.installAllowed);
    EXPECT_TRUE(result.packageSignatureVerified);
    EXPECT_TRUE(result.manifestSignatureVerified);
    EXPECT_FALSE(result.securityEvent);
    EXPECT_EQ(result.verifiedPackageSha256, Testing::Sha256Hex(package_));
    EXPECT_EQ(result.verifiedManifestSha256, Testing::Sha256Hex(manifest_));
    // The fingerprint is the SHA-256 hex of the raw public key bytes, not of their hex text.
    EXPECT_EQ(result.publicKeyFingerprint,
              Testing::Sha256Hex(std::string(key_.publicKey.begin(), key_.publicKey.end())));
    EXPECT_EQ(result.message, "Package hash and package/manifest signatures passed the trust gate.");
    EXPECT_EQ(result.validationToken, "Package signature verification validated");
    EXPECT_EQ(result.quarantinePath, "");
    EXPECT_EQ(ReadFile(staged_), package_) << "a verified package stays in place";
    EXPECT_TRUE(GateSecurityLines().empty());
}

// The hash gate's read serves the signature gate only while the staged file
// is the one it read: a file swapped or rewritten in between is read again,
// so its own digest reaches the verdict (and the activation's digest check).
TEST_F(SignatureGateTest, SharedReadServesOnlyTheFileThatWasRead) {
    // Two million bytes, a size other than the package's, so the size alone already differs from
    // the file the hash gate read.
    const std::string other = std::string(2'000'000, 'o');
    struct Case {
        const char* name;
        std::function<void()> between;
        std::string verifiedBytes;
    };
    // `verifiedBytes` are the bytes at the staged name when the signature gate runs, and the
    // package signature is made over them.
    const Case cases[] = {
        {"unchanged", [] {}, package_},
        {"replaced by a rename",
         [&] {
             WriteFile(dir_ / "other.vdp", other);
             // A rename puts a different file at the name, while the in-place rewrite below keeps
             // the same file but changes its size and times; each must make the gate read again.
             fs::rename(dir_ / "other.vdp", staged_);
         },
         other},
        {"rewritten in place", [&] { WriteFile(staged_, other); }, other},
    };
    for (const Case& c : cases) {
        // Each case starts from the original package, so the hash gate always reads package_.
        WriteFile(staged_, package_);
        FileDigests shared;
        const PackageHashVerificationResult hash =
            VerifyStagedPackageHash(staged_, Testing::Sha256Hex(package_), {}, &shared);
        ASSERT_TRUE(hash.hashVerified) << c.name << ": " << hash.message;
        ASSERT_TRUE(shared.complete()) << c.name;
        c.between();

        GateInputs in = ValidInputs();
        in.packageSignature = Testing::SignBytes(key_, c.verifiedBytes);
        in.options.packageDigests = &shared;
        const PackageSignatureVerificationResult result = Run(in);

        EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::Verified))
            << c.name << ": " << result.message;
        EXPECT_EQ(result.verifiedPackageSha256, Testing::Sha256Hex(c.verifiedBytes)) << c.name;
        // Only the unchanged case may agree with the hash gate's digest; in the others the
        // verified digest is of the new bytes, which shows the shared digests were not reused.
        EXPECT_EQ(result.verifiedPackageSha256 == hash.observedSha256, c.verifiedBytes == package_) << c.name;
    }
}

TEST_F(SignatureGateTest, SharedReadGivesTheSameVerdictsAsSeparateReads) {
    // A well-formed signature over other bytes, so it fails as a mismatch rather than as a format
    // error.
    const std::string bad = Testing::SignBytes(key_, "other bytes");
    for (const std::string& signature : {Testing::SignBytes(key_, package_), bad}) {
        GateInputs in = ValidInputs();
        in.packageSignature = signature;
        // Off, so the failing signature's first run leaves the package in place for the hash gate
        // and the second run.
        in.options.quarantineOnFailure = false;
        const PackageSignatureVerificationResult alone = Run(in);
        FileDigests shared;
        const PackageHashVerificationResult hash =
            VerifyStagedPackageHash(staged_, Testing::Sha256Hex(package_), {}, &shared);
        EXPECT_EQ(hash.observedSha256, Testing::Sha256Hex(package_));
        in.options.packageDigests = &shared;
        // The same inputs now with the hash gate's digests, which must change nothing in the
        // verdict or its summary.
        const PackageSignatureVerificationResult together = Run(in);
        EXPECT_EQ(together.status, alone.status);
        EXPECT_EQ(together.verifiedPackageSha256, alone.verifiedPackageSha256);
        EXPECT_EQ(FormatPackageSignatureSummary(together), FormatPackageSignatureSummary(alone));
    }
}

// The gate over manifest bytes at a held folder: it verifies exactly the
// bytes given (there is no manifest file to read, and none is written), and
// reads, quarantines and records in the folder it holds even once another
// folder has taken that folder's name. The metadata names where the bytes
// came from.
TEST_F(SignatureGateTest, TheBytesFormAtAHeldFolderChecksWhatItHolds) {
    // The staged package's folder, held by descriptor and then moved to `aside`.
    const fs::path folder = staged_.parent_path();
    const fs::path aside = dir_ / "aside";
    const std::string name = staged_.filename().string();
    const std::string source = "https://127.0.0.1/gloamvale/manifests/dev/launcher_manifest_v1.json";
    // With no manifest file at its path, any read of the manifest by name would fail, so a pass
    // shows only the given bytes were used.
    fs::remove(manifestPath_);
    struct Case {
        const char* name;
        std::string manifestBytes;
        std::string packageSignature;
        std::uint32_t status;
        bool quarantined;
    };
    const Case cases[] = {
        {"both signed", manifest_, Testing::SignBytes(key_, package_),
         SignatureStatusCode(PackageSignatureStatus::Verified), false},
        {"manifest bytes other than those signed", manifest_ + " ", Testing::SignBytes(key_, package_),
         SignatureStatusCode(PackageSignatureStatus::ManifestSignatureMismatch), true},
        {"package signature of other bytes", manifest_, Testing::SignBytes(key_, "other bytes"),
         SignatureStatusCode(PackageSignatureStatus::PackageSignatureMismatch), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the folder and its moved copy are removed, so the rename into `aside` can succeed
        // and no earlier quarantine or metadata remains.
        fs::remove_all(folder);
        fs::remove_all(aside);
        WriteFile(staged_, package_);
        // The held descriptor keeps referring to this folder after the rename, while WriteFile
        // makes a new folder at the old name holding other content.
        const Core::Os::UniqueFd held = Testing::HoldFolder(folder);
        fs::rename(folder, aside);
        WriteFile(staged_, "another package at the name");

        GateInputs in = ValidInputs();
        const PackageSignatureVerificationResult result =
            VerifyPackageSignaturesAt({held.get(), name, staged_}, c.packageSignature, {c.manifestBytes, source},
                                      in.manifestSignature, true, in.options);
        EXPECT_EQ(result.status, c.status) << result.message;
        EXPECT_EQ(result.manifestPath, source);
        EXPECT_EQ(result.stagedPath, staged_.string());
        // The manifest digest is filled only once the manifest signature holds: empty for the
        // manifest mismatch, set for the package mismatch, whose manifest passed first.
        EXPECT_EQ(result.verifiedManifestSha256,
                  c.status == SignatureStatusCode(PackageSignatureStatus::ManifestSignatureMismatch)
                      ? std::string()
                      : Testing::Sha256Hex(manifest_));
        // Quarantine and metadata land in the held folder, now under `aside`, and only for the
        // failing cases.
        EXPECT_EQ(fs::exists(aside / (name + ".quarantine.signature-failure")), c.quarantined);
        const nlohmann::json metadata = nlohmann::json::parse(ReadFile(aside / (name + ".metadata.json")));
        EXPECT_EQ(metadata["manifestPath"], source);
        EXPECT_EQ(metadata["stagedPath"], staged_.string());
        EXPECT_EQ(ReadFile(staged_), "another package at the name");
        // Metadata() names the path in the new folder at the old name, which must stay free of the
        // gate's files.
        EXPECT_FALSE(fs::exists(Metadata())) << "nothing is written in the folder now at the name";
        EXPECT_FALSE(fs::exists(manifestPath_)) << "no manifest file is made for the gate";
    }
}

// The manifest a command judged is the one checked: a file renamed over its
// name afterwards is not read, and one that could not be had keeps the
// statuses the path form gives it.
TEST_F(SignatureGateTest, AJudgedManifestIsReadFromItsDescriptor) {
    // The replacement's content; a signature over it must fail, because the held file still has
    // manifest_.
    const std::string other = "{\"schemaVersion\": 2}\n";
    const fs::path replacement = dir_ / "replacement.json";
    struct Case {
        const char* name;
        bool open;           // the caller holds the manifest open
        bool tooLarge;       // the held file grew past the read bound
        std::string signedBytes;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"judged file, renamed over later", true, false, manifest_,
         SignatureStatusCode(PackageSignatureStatus::Verified)},
        {"the bytes now at the name are not checked", true, false, other,
         SignatureStatusCode(PackageSignatureStatus::ManifestSignatureMismatch)},
        {"nothing could be opened", false, false, manifest_,
         SignatureStatusCode(PackageSignatureStatus::ManifestFileMissing)},
        {"held file past the bound", true, true, manifest_,
         SignatureStatusCode(PackageSignatureStatus::ManifestReadFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(staged_.parent_path());
        WriteFile(staged_, package_);
        WriteFile(manifestPath_, manifest_);
        // Opened read-write so ftruncate can grow it; the descriptor keeps pointing at this file
        // after the rename below replaces the name.
        Core::Os::UniqueFd held(::open(manifestPath_.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(held);
        if (c.tooLarge) {
            // Grows the held file to 64 * 1024 * 1024 + 1 = 67'108'865 bytes, which the case
            // expects the read bound to refuse.
            ASSERT_EQ(::ftruncate(held.get(), 64LL * 1024 * 1024 + 1), 0);
        }
        WriteFile(replacement, other);
        // From here the name holds `other`, and only the descriptor still reaches the judged file.
        fs::rename(replacement, manifestPath_);

        GateInputs in = ValidInputs();
        // The manifest signature covers the case's `signedBytes`, either the held file's bytes or
        // those now at the name.
        in.manifestSignature = Testing::SignBytes(key_, c.signedBytes);
        std::string text;
        // -1 reports that nothing could be opened, which the case expects as ManifestFileMissing;
        // `text` lives through the gate call, as the returned bytes were read into it.
        const ManifestBytes manifest = ReadManifestBytes(c.open ? held.get() : -1, manifestPath_.string(), text);
        const PackageSignatureVerificationResult result = VerifyPackageSignatures(
            in.staged, in.packageSignature, manifest, in.manifestSignature, true, in.options);
        EXPECT_EQ(result.status, c.status) << result.message;
        // The result records the name given with the descriptor, even where the bytes could not be
        // had.
        EXPECT_EQ(result.manifestPath, manifestPath_.string());
        // The renamed-in file is left as it is; the gate writes nothing to the manifest.
        EXPECT_EQ(ReadFile(manifestPath_), other);
    }
}

TEST_F(SignatureGateTest, UpperCaseKeyAndSignaturesVerifyTheSame) {
    GateInputs in = ValidInputs();
    // All three hex inputs in upper case must give the same verdict and the same fingerprint,
    // which comes from the key bytes, not from their text.
    in.packageSignature = UppercaseHex(in.packageSignature);
    in.manifestSignature = UppercaseHex(in.manifestSignature);
    in.options.publicKeyHex = UppercaseHex(in.options.publicKeyHex);
    const PackageSignatureVerificationResult result = Run(in);
    EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::Verified));
    EXPECT_EQ(result.publicKeyFingerprint,
              Testing::Sha256Hex(std::string(key_.publicKey.begin(), key_.publicKey.end())));
}

TEST_F(SignatureGateTest, DefaultOptionsTrustTheEmbeddedKey) {
    // The test build embeds the test signing key.
    const PackageSignatureVerificationOptions defaults;
    // The default options name the embedded key.
    EXPECT_EQ(defaults.publicKeyHex, EmbeddedPublicTrustKey);
    const Testing::SigningKey& embedded = Testing::TestSigningKey();
    // Signed with the embedded test key, the default options pass and report the embedded
    // fingerprint.
    const PackageSignatureVerificationResult trusted =
        VerifyPackageSignatures(staged_, Testing::SignBytes(embedded, package_), manifestPath_,
                                Testing::SignBytes(embedded, manifest_), true, defaults);
    EXPECT_EQ(trusted.status, SignatureStatusCode(PackageSignatureStatus::Verified));
    EXPECT_EQ(trusted.publicKeyFingerprint, EmbeddedPublicTrustKeyFingerprint);

    const GateInputs in = ValidInputs();  // signed by a key the build does not trust
    const PackageSignatureVerificationResult untrusted =
        VerifyPackageSignatures(in.staged, in.packageSignature, in.manifest, in.manifestSignature, true, defaults);
    // Both signatures fail under the embedded key, and the manifest is the one named, as it is
    // checked first.
    EXPECT_EQ(untrusted.status, SignatureStatusCode(PackageSignatureStatus::ManifestSignatureMismatch));
    EXPECT_EQ(untrusted.message, "Manifest signature does not match the embedded public trust key.");
}

// The trust chain in its order: each case spoils one input (and everything a
// later check would need stays valid), so the status shows which check ran
// first. Every failure logs exactly one Security line and, with quarantine
// requested, moves a package that is still there.
TEST_F(SignatureGateTest, TrustChainTable) {
    // A second key whose signatures are well formed but do not match key_.
    const Testing::SigningKey otherKey = Testing::GenerateSigningKey();
    struct Case {
        const char* name;
        std::function<void(GateInputs&)> spoil;
        PackageSignatureStatus status;
        const char* message;
        bool fingerprint;
        bool manifestVerified;
        bool quarantined;
    };
    // The order the cases show: hash, key format, package signature format, manifest signature
    // format, package file, manifest file, manifest read and signature, and last the package
    // signature.
    const std::vector<Case> cases = {
        {"hash not verified, everything else wrong too",
         [&](GateInputs& in) {
             // Every later input is wrong as well, so any check running before the hash check
             // would give another status.
             in.hashVerified = false;
             in.options.publicKeyHex = "nope";
             in.packageSignature = "";
         },
         PackageSignatureStatus::HashNotVerified, "Package signature verification requires a verified package hash.",
         false, false, true},
        {"key of 63 characters",
         [](GateInputs& in) {
             // 63 hex characters; the empty package signature would fail the next check, so
             // InvalidPublicKey shows the key is checked first.
             in.options.publicKeyHex.pop_back();
             in.packageSignature = "";
         },
         PackageSignatureStatus::InvalidPublicKey, "Ed25519 public key must be exactly 64 hexadecimal characters.",
         false, false, true},
        {"package signature with a leading blank",
         [](GateInputs& in) {
             // Still 128 characters, but the first is a blank, which the format check refuses.
             in.packageSignature = " " + in.packageSignature.substr(1);
             in.manifestSignature = "";
         },
         PackageSignatureStatus::InvalidPackageSignature,
         "Package signature must be exactly 128 hexadecimal characters.", true, false, true},
        {"manifest signature of 129 characters",
         [&](GateInputs& in) {
             in.manifestSignature += "0";
             // The missing package would fail a later check; it also leaves no package to move, so
             // nothing is quarantined.
             in.staged = dir_ / "missing.vdp";
         },
         PackageSignatureStatus::InvalidManifestSignature,
         "Manifest signature must be exactly 128 hexadecimal characters.", true, false, false},
        {"package missing",
         [&](GateInputs& in) {
             in.staged = dir_ / "missing.vdp";
             in.manifest = dir_ / "missing.json";
         },
         PackageSignatureStatus::PackageFileMissing, "Staged package file does not exist.", true, false, false},
        {"package is a folder", [&](GateInputs& in) { in.staged = dir_.path(); },
         PackageSignatureStatus::PackageFileMissing, "Staged package file does not exist.", true, false, false},
        {"manifest missing", [&](GateInputs& in) { in.manifest = dir_ / "missing.json"; },
         PackageSignatureStatus::ManifestFileMissing, "Manifest file does not exist.", true, false, true},
        {"manifest signature over other bytes, package signature wrong too",
         [&](GateInputs& in) {
             in.manifestSignature = Testing::SignBytes(key_, "other manifest");
             // Both fail, and the manifest is named, as its check comes first.
             in.packageSignature = Testing::SignBytes(key_, "other package");
         },
         PackageSignatureStatus::ManifestSignatureMismatch,
         "Manifest signature does not match the embedded public trust key.", true, false, true},
        {"both signed by another key",
         [&](GateInputs& in) {
             in.manifestSignature = Testing::SignBytes(otherKey, manifest_);
             in.packageSignature = Testing::SignBytes(otherKey, package_);
         },
         PackageSignatureStatus::ManifestSignatureMismatch,
         "Manifest signature does not match the embedded public trust key.", true, false, true},
        {"package signature wrong",
         [&](GateInputs& in) { in.packageSignature = Testing::SignBytes(key_, package_ + "x"); },
         PackageSignatureStatus::PackageSignatureMismatch,
         "Package signature does not match the embedded public trust key.", true, true, true},
        {"manifest cannot be read", [](GateInputs& in) { in.manifest = "/proc/self/mem"; },
         PackageSignatureStatus::ManifestReadFailed, "Manifest bytes could not be read completely.", true, false, true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases may have moved the package or written metadata, so each starts from the
        // fixture's files and an empty log.
        WriteFile(staged_, package_);
        fs::remove(Quarantine());
        fs::remove(Metadata());
        Core::ClearInMemoryLogRecords();

        GateInputs in = ValidInputs();
        c.spoil(in);
        const PackageSignatureVerificationResult result = Run(in);
        // The status word also appears in the Security line and in the metadata's
        // "signatureStatus".
        const std::string word(PackageSignatureStatusName(SignatureStatusCode(c.status)));

        EXPECT_EQ(result.status, SignatureStatusCode(c.status)) << PackageSignatureStatusName(result.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(result.signatureVerified);
        EXPECT_FALSE(result.installAllowed);
        EXPECT_TRUE(result.securityEvent);
        EXPECT_EQ(result.validationToken, "");
        // The result echoes the caller's hash statement, even when it is false.
        EXPECT_EQ(result.hashVerified, in.hashVerified);
        // The fingerprint is set once the key parsed, that is, for every case past
        // InvalidPublicKey.
        EXPECT_EQ(result.publicKeyFingerprint.empty(), !c.fingerprint);
        EXPECT_EQ(result.manifestSignatureVerified, c.manifestVerified);
        EXPECT_EQ(result.verifiedManifestSha256, c.manifestVerified ? Testing::Sha256Hex(manifest_) : "");
        EXPECT_FALSE(result.packageSignatureVerified);
        // No case reaches a verified package, so its flag and digest stay empty.
        EXPECT_EQ(result.verifiedPackageSha256, "");
        EXPECT_EQ(GateSecurityLines(),
                  std::vector<std::string>{"Launcher package trust verification failed: " + word + "."});

        if (c.quarantined) {
            EXPECT_EQ(result.quarantinePath, Quarantine().string());
            EXPECT_FALSE(fs::exists(staged_));
            EXPECT_EQ(ReadFile(Quarantine()), package_);
        } else {
            EXPECT_EQ(result.quarantinePath, "");
            EXPECT_FALSE(fs::exists(Quarantine()));
            EXPECT_EQ(ReadFile(staged_), package_);
        }

        // With metadata writing on, every failure writes its metadata to the path the result
        // reports.
        const nlohmann::json metadata = nlohmann::json::parse(ReadFile(result.metadataPath));
        EXPECT_EQ(metadata["signatureStatus"], word);
        EXPECT_EQ(metadata["signatureVerified"], false);
        EXPECT_EQ(metadata["installAllowed"], false);
        EXPECT_EQ(metadata["securityEvent"], true);
        EXPECT_EQ(metadata["manifestSignatureVerified"], c.manifestVerified);
        EXPECT_EQ(metadata["quarantinePath"], result.quarantinePath);
    }
}

TEST_F(SignatureGateTest, WithoutQuarantineAFailedPackageStaysInPlace) {
    GateInputs in = ValidInputs();
    in.options.quarantineOnFailure = false;
    in.hashVerified = false;
    // Not const: QuarantineSignatureFailure below updates this result.
    PackageSignatureVerificationResult result = Run(in);
    EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::HashNotVerified));
    EXPECT_EQ(result.quarantinePath, "");
    EXPECT_EQ(ReadFile(staged_), package_);
    EXPECT_FALSE(fs::exists(Quarantine()));

    // Quarantined later by its path, as the gate would have.
    QuarantineSignatureFailure(result, staged_);
    // A successful later move keeps the status and records only where the package went.
    EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::HashNotVerified));
    EXPECT_EQ(result.quarantinePath, Quarantine().string());
    EXPECT_EQ(ReadFile(Quarantine()), package_);
    EXPECT_FALSE(fs::exists(staged_));
}

TEST_F(SignatureGateTest, APackageThatCannotBeReadIsAReadFailure) {
    GateInputs in = ValidInputs();
    // An existing file that cannot be read; quarantine and metadata are off, so only the read
    // failure shows.
    in.staged = "/proc/self/mem";
    in.options.quarantineOnFailure = false;
    in.options.writeMetadata = false;
    const PackageSignatureVerificationResult result = Run(in);
    EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::PackageReadFailed));
    EXPECT_EQ(result.message, "Staged package bytes could not be read completely.");
    // The manifest passed before the package read was tried.
    EXPECT_TRUE(result.manifestSignatureVerified) << "the manifest is verified first";
    EXPECT_EQ(GateSecurityLines(),
              std::vector<std::string>{"Launcher package trust verification failed: package-read-failed."});
}

TEST_F(SignatureGateTest, AFailedQuarantineReplacesTheStatusButTheLogNamesTheCheck) {
    // A nonempty folder at the quarantine name, so moving the package there fails.
    WriteFile(Quarantine() / "keep.txt", "kept");
    GateInputs in = ValidInputs();
    in.packageSignature = Testing::SignBytes(key_, "other package");
    const PackageSignatureVerificationResult result = Run(in);
    // QuarantineFailed replaces the check's status, while the Security line below still names
    // package-signature-mismatch.
    EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::QuarantineFailed));
    EXPECT_EQ(result.message, "Signature trust failed, but the staged package could not be quarantined.");
    EXPECT_EQ(result.quarantinePath, "");
    EXPECT_TRUE(result.securityEvent);
    EXPECT_EQ(ReadFile(staged_), package_);
    EXPECT_EQ(GateSecurityLines(),
              std::vector<std::string>{"Launcher package trust verification failed: package-signature-mismatch."});
    // The metadata records quarantine-failed, so it was written after the failed move.
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Metadata()))["signatureStatus"], "quarantine-failed");
}

TEST_F(SignatureGateTest, MergesIntoTheHashGateMetadata) {
    PackageHashVerificationOptions hashOptions;
    hashOptions.writeMetadata = true;
    // Passed in upper case; the metadata below keeps it exactly as given.
    const std::string expected = UppercaseHex(Testing::Sha256Hex(package_));
    const PackageHashVerificationResult hash = VerifyStagedPackageHash(staged_, expected, hashOptions);
    ASSERT_TRUE(hash.hashVerified);

    // A copy of the hash gate's metadata elsewhere, so the writer taking a path can be compared
    // with what the gate wrote.
    const fs::path copy = dir_ / "copy" / "metadata.json";
    WriteFile(copy, ReadFile(hash.metadataPath));

    const PackageSignatureVerificationResult result = Run(ValidInputs());
    ASSERT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::Verified));
    // With no metadata path given, both gates use the same default file, so the signature gate
    // merges into the hash gate's.
    ASSERT_EQ(result.metadataPath, hash.metadataPath);
    // The writer by path merges the same keys into the same bytes.
    ASSERT_TRUE(WriteSignatureVerificationMetadata(result, copy));
    // Both writers produce the same bytes from the same object and result.
    EXPECT_EQ(ReadFile(copy), ReadFile(result.metadataPath));

    const std::string text = ReadFile(result.metadataPath);
    // Two-space indentation, and the last entry is a string ending in a quote, followed by one
    // line feed.
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
    EXPECT_EQ(text.substr(text.size() - 4), "\"\n}\n") << "ends with one line feed";
    const nlohmann::json metadata = nlohmann::json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : metadata.items()) {
        keys.push_back(item.key());
    }
    // nlohmann::json keeps object keys sorted, so this compares the set of keys: the hash gate's
    // expectedSha256, observedSha256 and status, plus the signature gate's.
    EXPECT_EQ(keys, (std::vector<std::string>{"expectedSha256", "hashVerified", "installAllowed", "manifestPath",
                                              "manifestSignatureVerified", "observedSha256", "packageSignatureVerified",
                                              "publicKeyFingerprint", "quarantinePath", "securityEvent",
                                              "signatureStatus", "signatureVerified", "stagedPath", "status",
                                              "verifiedManifestSha256", "verifiedPackageSha256"}));
    EXPECT_EQ(metadata["expectedSha256"], expected) << "the hash gate's keys stay";
    EXPECT_EQ(metadata["status"], "verified");
    EXPECT_EQ(metadata["observedSha256"], Testing::Sha256Hex(package_));
    EXPECT_EQ(metadata["signatureStatus"], "verified");
    EXPECT_EQ(metadata["signatureVerified"], true);
    EXPECT_EQ(metadata["installAllowed"], true);
    EXPECT_EQ(metadata["hashVerified"], true);
    EXPECT_EQ(metadata["securityEvent"], false);
    EXPECT_EQ(metadata["manifestPath"], manifestPath_.string());
    EXPECT_EQ(metadata["stagedPath"], staged_.string());
    EXPECT_EQ(metadata["publicKeyFingerprint"], result.publicKeyFingerprint);
    EXPECT_EQ(metadata["verifiedPackageSha256"], Testing::Sha256Hex(package_));
    EXPECT_EQ(metadata["verifiedManifestSha256"], Testing::Sha256Hex(manifest_));
    EXPECT_EQ(metadata["quarantinePath"], "");
}

// Of those keys the signature gate writes 13; an existing object keeps its others, while anything
// else is replaced.
TEST_F(SignatureGateTest, MergeStartsFreshFromAnythingButAJsonObject) {
    struct Case {
        const char* name;
        std::string existing;
        bool keeps;
    };
    const Case cases[] = {
        {"object with comments", "// from the hash gate\n{\"status\": \"verified\", /* kept */ \"extra\": 1}\n", true},
        {"not JSON", "{\"status\": ", false},
        {"array", "[1, 2]", false},
        {"object followed by more", "{\"status\": \"verified\"} {}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Metadata(), c.existing);
        ASSERT_EQ(Run(ValidInputs()).status, SignatureStatusCode(PackageSignatureStatus::Verified));
        // The file is parsed here without allowing comments, so the merged output holds none.
        const nlohmann::json metadata = nlohmann::json::parse(ReadFile(Metadata()));
        EXPECT_EQ(metadata.size(), c.keeps ? 15u : 13u);
        EXPECT_EQ(metadata.contains("status"), c.keeps);
    }
}

TEST_F(SignatureGateTest, MetadataThatCannotBeWrittenWithdrawsTheVerdict) {
    // A regular file named "blocker" leaves no way to create blocker/meta.json.
    WriteFile(dir_ / "blocker", "");
    GateInputs in = ValidInputs();
    in.options.metadataPath = dir_ / "blocker" / "meta.json";
    const PackageSignatureVerificationResult result = Run(in);
    EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::MetadataWriteFailed));
    EXPECT_EQ(result.message, "Signature trust was evaluated, but staging metadata could not be written.");
    // Both signatures held, but the verdict is withdrawn because the metadata could not be
    // written.
    EXPECT_FALSE(result.signatureVerified);
    EXPECT_FALSE(result.installAllowed);
    EXPECT_EQ(result.validationToken, "");
    EXPECT_TRUE(result.packageSignatureVerified);
    EXPECT_TRUE(result.manifestSignatureVerified);
    EXPECT_EQ(result.verifiedPackageSha256, Testing::Sha256Hex(package_));
    // A metadata failure alone is no trust failure: no security event and no Security line.
    EXPECT_FALSE(result.securityEvent) << "not a trust failure";
    EXPECT_TRUE(GateSecurityLines().empty());
    EXPECT_EQ(ReadFile(staged_), package_) << "no quarantine after a success";
}

// A metadata failure after a trust failure replaces the status, but the
// package stays quarantined, the result says where it went, and the one
// Security line still names the check that failed.
TEST_F(SignatureGateTest, AMetadataFailureAfterATrustFailureKeepsTheQuarantineAndTheLogLine) {
    WriteFile(dir_ / "blocker", "");
    GateInputs in = ValidInputs();
    in.options.metadataPath = dir_ / "blocker" / "meta.json";
    // A failing package signature, so the quarantine happens before the metadata write fails.
    in.packageSignature = Testing::SignBytes(key_, "other package");
    const PackageSignatureVerificationResult result = Run(in);
    EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::MetadataWriteFailed));
    EXPECT_EQ(result.message, "Signature trust was evaluated, but staging metadata could not be written.");
    EXPECT_TRUE(result.securityEvent);
    EXPECT_FALSE(result.installAllowed);
    EXPECT_TRUE(result.manifestSignatureVerified);
    // The quarantine path stays recorded although the status is replaced.
    EXPECT_EQ(result.quarantinePath, Quarantine().string());
    EXPECT_EQ(ReadFile(Quarantine()), package_);
    EXPECT_FALSE(fs::exists(staged_));
    EXPECT_EQ(GateSecurityLines(),
              std::vector<std::string>{"Launcher package trust verification failed: package-signature-mismatch."});
}

TEST_F(SignatureGateTest, AStagedPathThatIsNotUtf8FailsTheMetadataWithoutThrowing) {
    // The byte 0xFE never occurs in UTF-8, so the staged path's text cannot become a JSON string.
    const fs::path staged = dir_ / "client\xfe.vdp";
    WriteFile(staged, package_);
    GateInputs in = ValidInputs();
    in.staged = staged;
    PackageSignatureVerificationResult result;
    // The failure must come back as a status, not as an exception out of the gate.
    EXPECT_NO_THROW(result = Run(in));
    EXPECT_EQ(result.status, SignatureStatusCode(PackageSignatureStatus::MetadataWriteFailed));
    EXPECT_FALSE(result.installAllowed);
}

TEST(PackageSignatureSummary, NamesFlagsAndFingerprint) {
    // Built by hand, with no gate call; `status` is set because its default is
    // CryptoInitializationFailed.
    PackageSignatureVerificationResult verified;
    verified.signatureVerified = true;
    verified.status = SignatureStatusCode(PackageSignatureStatus::Verified);
    verified.hashVerified = verified.packageSignatureVerified = verified.manifestSignatureVerified = true;
    verified.installAllowed = true;
    verified.publicKeyFingerprint = std::string(64, 'f');
    // `validationToken` is left empty here, yet the summary ends with the token text, so the
    // summary derives it from the result instead of copying the field.
    EXPECT_EQ(FormatPackageSignatureSummary(verified),
              "Package signatures: verified (hash-verified=true, package-signature=true, manifest-signature=true, "
              "install-allowed=true, security-event=false, key-fingerprint=" +
                  std::string(64, 'f') + "). Package signature verification validated");

    PackageSignatureVerificationResult badKey;
    badKey.status = SignatureStatusCode(PackageSignatureStatus::InvalidPublicKey);
    badKey.hashVerified = true;
    badKey.securityEvent = true;
    EXPECT_EQ(FormatPackageSignatureSummary(badKey),
              "Package signatures: invalid-public-key (hash-verified=true, package-signature=false, "
              "manifest-signature=false, install-allowed=false, security-event=true, key-fingerprint=none).");
}

TEST(PackageSignatureStatusName, HasOneWordPerStatus) {
    // The metadata file stores the word as its "signatureStatus" and the
    // summary line prints it: each is pinned.
    using SignatureStatusCode = PackageSignatureStatus;
    // The alias above hides the helper function in this body, so SignatureStatusCode names the
    // enum here.
    Testing::ExpectOneWordPerValue(
        SignatureStatusCode::CryptoInitializationFailed,
        [](SignatureStatusCode status) { return PackageSignatureStatusName(static_cast<std::uint32_t>(status)); },
        {{SignatureStatusCode::Verified, "verified"},
         {SignatureStatusCode::HashNotVerified, "hash-not-verified"},
         {SignatureStatusCode::PackageFileMissing, "package-file-missing"},
         {SignatureStatusCode::ManifestFileMissing, "manifest-file-missing"},
         {SignatureStatusCode::InvalidPublicKey, "invalid-public-key"},
         {SignatureStatusCode::InvalidPackageSignature, "invalid-package-signature"},
         {SignatureStatusCode::InvalidManifestSignature, "invalid-manifest-signature"},
         {SignatureStatusCode::PackageReadFailed, "package-read-failed"},
         {SignatureStatusCode::ManifestReadFailed, "manifest-read-failed"},
         {SignatureStatusCode::PackageSignatureMismatch, "package-signature-mismatch"},
         {SignatureStatusCode::ManifestSignatureMismatch, "manifest-signature-mismatch"},
         {SignatureStatusCode::QuarantineFailed, "quarantine-failed"},
         {SignatureStatusCode::MetadataWriteFailed, "metadata-write-failed"},
         {SignatureStatusCode::CryptoInitializationFailed, "crypto-initialization-failed"}},
        "crypto-initialization-failed");
    // The largest 32-bit value is outside the table and gets the fallback word.
    EXPECT_EQ(PackageSignatureStatusName(0xffffffffu), "crypto-initialization-failed");
}

}  // namespace
}  // namespace Gloamvale::Trust
