/*
 * Tests LaunchVerifiedProcess from end to end. The cases cover a signed probe that actually
 * starts, the mapping of launch kind to success status and message, and incomplete requests. They
 * also cover tampered or mismatched signatures, program files other accounts can write, failed
 * starts, and two races in which the file changes between the check and the start. The fixture
 * installs the probe under a folder with a space in its name, signs it with the test key and
 * routes the probe's record to a temp file. Recorder replaces the starter with one that stores the
 * request it got and returns a fixed answer.
 */
#include "handoff/verified_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/log_records.h"
#include "tests/support/planted.h"
#include "tests/support/process_probe.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "trust/file_signature.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::WriteFile;

// A signed copy of the probe in a folder of its own, and a starter that
// records what it was asked to start.
class VerifiedStart : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::UseInMemoryLogging();
        env_.Set("GLOAMVALE_PROBE_RECORD", record_.string());
        Testing::InstallProbeAs(program_);
        signature_ = Testing::SignFile(Testing::TestSigningKey(), program_);
    }

    // Defaults to kind Launcher with two arguments and the fixture's signature. Tests change
    // single fields of the fresh copy they get.
    BootstrapperLaunchRequest Request(BootstrapperLaunchKind kind = BootstrapperLaunchKind::Launcher) const {
        BootstrapperLaunchRequest request;
        request.kind = kind;
        request.executablePath = program_;
        // The second argument holds a space, so the recorded argv shows it arrives as one element.
        request.arguments = {"--self-update-restarted", "a b"};
        request.signatureHex = signature_;
        // Waiting for the exit lets the tests read the record and exit code right after the call
        // returns.
        request.waitForExit = true;
        return request;
    }

    // The lambda captures `this`, so the stored request lands in recorded_ of the test that is
    // running.
    BootstrapperProcessLauncher Recorder(BootstrapperProcessResult answer = {.started = true, .processId = 4242}) {
        return [this, answer](const BootstrapperProcessRequest& request) {
            recorded_ = request;
            return answer;
        };
    }

    Testing::TempDir dir_;
    fs::path record_ = dir_ / "record.json";
    fs::path program_ = dir_ / "Program Files" / "GloamvaleLauncher.exe";
    std::string signature_;
    Testing::EnvGuard env_;
    std::optional<BootstrapperProcessRequest> recorded_;
};

TEST_F(VerifiedStart, ASignedProgramStartsInItsOwnFolderWithItsArguments) {
    Core::ClearInMemoryLogRecords();
    // The probe exits with this code, so an exit code of 3 in the result shows the verified
    // program ran and was waited for.
    env_.Set("GLOAMVALE_PROBE_EXIT", "3");
    const BootstrapperLaunchResult result = LaunchVerifiedProcess(Request(), {});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.status, BootstrapperLaunchStatus::LaunchedLauncher);
    EXPECT_TRUE(result.signatureVerified);
    EXPECT_TRUE(result.processStarted);
    EXPECT_TRUE(result.process.exited);
    EXPECT_EQ(result.process.exitCode, 3u);
    EXPECT_EQ(result.message, "Verified launcher process started.");
    EXPECT_EQ(result.validationToken, "Bootstrapper runtime validated");
    EXPECT_EQ(FormatBootstrapperLaunchSummary(result),
              "Bootstrapper runtime: launched-launcher (signature=verified, process=started, pid=" +
                  std::to_string(result.process.processId) + "). Bootstrapper runtime validated");
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Info),
              std::vector<std::string>{"Verified launcher process started."});

    // Read at once, because waitForExit made the call return only after the probe had ended.
    const auto record = Testing::ReadProbeRecord(record_);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, (std::vector<std::string>{program_.string(), "--self-update-restarted", "a b"}));
    EXPECT_EQ(record->cwd, fs::canonical(program_.parent_path()).string());
    // The probe reports no extra open descriptors, so the verified program's descriptor does not
    // carry over into the started process.
    EXPECT_TRUE(record->openDescriptors.empty());
}

TEST_F(VerifiedStart, TheKindNamesTheSuccessAndTheStarterGetsTheWholeRequest) {
    struct Case {
        BootstrapperLaunchKind kind;
        BootstrapperLaunchStatus status;
        const char* message;
    };
    const Case cases[] = {
        {BootstrapperLaunchKind::Launcher, BootstrapperLaunchStatus::LaunchedLauncher,
         "Verified launcher process started."},
        {BootstrapperLaunchKind::Updater, BootstrapperLaunchStatus::LaunchedUpdater,
         "Verified updater process started with typed handoff arguments."},
        {BootstrapperLaunchKind::Client, BootstrapperLaunchStatus::LaunchedClient,
         "Verified client process started with typed handoff arguments."},
    };
    for (const Case& c : cases) {
        recorded_.reset();
        BootstrapperLaunchRequest request = Request(c.kind);
        // A working folder other than the program's own shows that the request's folder reaches
        // the starter unchanged.
        request.workingDirectory = dir_.path();
        request.waitForExit = false;
        // Recorder answers with pid 4242 without starting anything, and the result and the summary
        // both carry that pid.
        const BootstrapperLaunchResult result = LaunchVerifiedProcess(request, Recorder());
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.process.processId, 4242u);
        EXPECT_EQ(FormatBootstrapperLaunchSummary(result),
                  "Bootstrapper runtime: " + std::string(BootstrapperLaunchStatusName(result.status)) +
                      " (signature=verified, process=started, pid=4242). Bootstrapper runtime validated");
        ASSERT_TRUE(recorded_);
        EXPECT_EQ(recorded_->executable, program_);
        EXPECT_EQ(recorded_->workingDirectory, dir_.path());
        EXPECT_EQ(recorded_->arguments, request.arguments);
        EXPECT_FALSE(recorded_->waitForExit);
        EXPECT_FALSE(recorded_->hideWindow);
        // A nonnegative descriptor shows that the starter receives the open verified file as well
        // as its path.
        EXPECT_GE(recorded_->verifiedExecutableDescriptor, 0);
    }
    // Recorder never runs the probe, so no record file can exist.
    EXPECT_FALSE(fs::exists(record_)) << "a replaced starter starts nothing itself";
}

TEST_F(VerifiedStart, AnIncompleteRequestIsRefusedBeforeAnythingIsRead) {
    // Each case breaks one of the four first checks. Kind 3 is one past Client.
    const std::vector<std::pair<const char*, void (*)(BootstrapperLaunchRequest&)>> cases = {
        {"empty path", [](BootstrapperLaunchRequest& r) { r.executablePath.clear(); }},
        {"relative path", [](BootstrapperLaunchRequest& r) { r.executablePath = "GloamvaleLauncher.exe"; }},
        {"empty key", [](BootstrapperLaunchRequest& r) { r.publicKeyHex.clear(); }},
        {"relative working folder", [](BootstrapperLaunchRequest& r) { r.workingDirectory = "work"; }},
        {"unknown kind", [](BootstrapperLaunchRequest& r) { r.kind = static_cast<BootstrapperLaunchKind>(3); }},
    };
    for (const auto& [name, change] : cases) {
        Core::ClearInMemoryLogRecords();
        BootstrapperLaunchRequest request = Request();
        change(request);
        bool called = false;
        const BootstrapperLaunchResult result = LaunchVerifiedProcess(request, [&](const auto&) {
            called = true;
            return BootstrapperProcessResult{.started = true, .processId = 1};
        });
        EXPECT_FALSE(called) << name;
        EXPECT_FALSE(result.success) << name;
        EXPECT_EQ(result.status, BootstrapperLaunchStatus::InvalidRequest) << name;
        EXPECT_EQ(result.message, "Bootstrapper target path, signature, key, or working directory is invalid.")
            << name;
        EXPECT_FALSE(result.signatureVerified) << name;
        EXPECT_EQ(result.process.exitCode, 0xFFFFFFFFu) << name;
        // No Security error is logged, because these refusals come before any read or signature
        // check.
        EXPECT_TRUE(Testing::LoggedMessages(Core::LogCategory::Security, Core::LogLevel::Error).empty()) << name;
    }

    // No signature: the ".sig" the caller read it from is missing or empty.
    BootstrapperLaunchRequest unsigned_ = Request();
    // An empty signature gets its own message naming the program path, though it keeps the same
    // InvalidRequest status.
    unsigned_.signatureHex.clear();
    const BootstrapperLaunchResult result = LaunchVerifiedProcess(unsigned_, {});
    EXPECT_EQ(result.status, BootstrapperLaunchStatus::InvalidRequest);
    EXPECT_EQ(result.message,
              "Bootstrapper has no signature for \"" + program_.string() + "\": its \".sig\" file is missing or empty.");
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(VerifiedStart, AnythingButTheSignedBytesIsNeverStarted) {
    const fs::path tampered = dir_ / "tampered" / "GloamvaleLauncher.exe";
    Testing::InstallProbeAs(tampered);
    {
        std::string bytes = Testing::ReadFile(tampered);
        // Flipping one bit of the last byte keeps the file the same size but makes it no longer
        // match signature_.
        bytes.back() ^= 0x01;
        WriteFile(tampered, bytes);
    }
    const fs::path unsigned_ = dir_ / "unsigned" / "GloamvaleLauncher.exe";
    Testing::InstallProbeAs(unsigned_);
    // A folder with a program-like name is no regular file, so the open rule leaves it to the
    // signature check, which refuses it.
    fs::create_directories(dir_ / "folder.exe");

    struct Case {
        const char* name;
        fs::path file;
        std::string signature;
        std::string key;
    };
    const std::string embedded(Trust::EmbeddedPublicTrustKey);
    // Every case reaches the signature check and fails there. A missing file is not refused by the
    // open rule either.
    const Case cases[] = {
        {"one bit changed", tampered, signature_, embedded},
        {"another program's signature", unsigned_, Testing::SignBytes(Testing::TestSigningKey(), "other"), embedded},
        {"a key nobody trusts", program_, signature_, Testing::PublicKeyHex(Testing::GenerateSigningKey())},
        {"malformed signature", program_, "zz" + signature_.substr(2), embedded},
        {"missing file", dir_ / "missing.exe", signature_, embedded},
        {"a folder", dir_ / "folder.exe", signature_, embedded},
    };
    for (const Case& c : cases) {
        BootstrapperLaunchRequest request = Request();
        request.executablePath = c.file;
        request.signatureHex = c.signature;
        request.publicKeyHex = c.key;
        bool called = false;
        // The starter here is the real StartProcess behind a flag, so if any case passed, the
        // probe would run and write the record checked below.
        const BootstrapperLaunchResult result = LaunchVerifiedProcess(request, [&](const auto& start) {
            called = true;
            return StartProcess(start);
        });
        EXPECT_FALSE(called) << c.name;
        EXPECT_EQ(result.status, BootstrapperLaunchStatus::SignatureVerificationFailed) << c.name;
        EXPECT_EQ(result.message, "Bootstrapper refused to launch an unverified executable.") << c.name;
        // The summary reads "blocked" and "none" with pid 0, because nothing verified and nothing
        // started.
        EXPECT_EQ(FormatBootstrapperLaunchSummary(result),
                  "Bootstrapper runtime: signature-verification-failed (signature=blocked, process=none, pid=0).")
            << c.name;
    }
    EXPECT_FALSE(fs::exists(record_));
}

// The bytes of a program that another account may write can change between
// the check and the start: such a file is refused before its signature is
// even read, whatever it holds. A group-writable file of the caller's own
// private group is the caller's alone and starts.
TEST_F(VerifiedStart, AProgramFileAnotherAccountCanWriteIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        bool toOtherUser;
        bool toSharedGroup;
        const char* why;          // nullptr: starts
        const char* acl = nullptr;  // set with setfacl, if any
    };
    // Mode 0757 lets others write and 0775 lets a shared group write. The ACL case adds a named
    // user entry, which raises the mask the mode shows.
    const Case cases[] = {
        {"writable by everyone", 0757, false, false, "writable by another account"},
        {"writable by a group others are in", 0775, false, true, "writable by another account"},
        {"owned by another account", 0755, true, false, "belongs to another account (nobody)"},
        {"read-only for others", 0755, false, false, nullptr},
        // The mode shows the ACL's mask: 0775 in the caller's own group.
        {"a named user of its ACL may write", 0755, false, false, "writable by another account", "u:nobody:rw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.toOtherUser || c.toSharedGroup) && ::geteuid() != 0) {
            continue;  // only root gives a file away
        }
        // Each case starts again from the caller's own user, group and mode, so earlier cases do
        // not carry over.
        ASSERT_EQ(::chown(program_.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(program_.c_str(), c.mode), 0);
        if (c.toOtherUser) {
            ASSERT_TRUE(Testing::GiveToOtherUser(program_));
        }
        if (c.toSharedGroup) {
            ASSERT_TRUE(Testing::GiveToOtherGroup(program_));
        }
        if (c.acl != nullptr &&
            ::system(("setfacl -m '" + std::string(c.acl) + "' '" + program_.string() + "' 2>/dev/null").c_str()) != 0) {
            continue;  // package acl not installed
        }
        // The log is cleared per case so that the warning check sees only this case's log.
        Core::ClearInMemoryLogRecords();
        bool called = false;
        const BootstrapperLaunchResult result = LaunchVerifiedProcess(Request(), [&](const auto&) {
            called = true;
            return BootstrapperProcessResult{.started = true, .processId = 4242};
        });
        // A read-only program of the caller's own starts normally, because its mode alone gives no
        // grounds for refusal.
        if (c.why == nullptr) {
            EXPECT_TRUE(called);
            EXPECT_TRUE(result.success);
            continue;
        }
        EXPECT_FALSE(called);
        // The file is refused before its signature is read, so signatureVerified stays false.
        EXPECT_FALSE(result.signatureVerified);
        EXPECT_EQ(result.status, BootstrapperLaunchStatus::ProgramFileRefused);
        const std::string refusal =
            "Bootstrapper refused the program file \"" + program_.string() + "\": " + c.why + ".";
        EXPECT_EQ(result.message, refusal);
        EXPECT_EQ(FormatBootstrapperLaunchSummary(result),
                  "Bootstrapper runtime: program-file-refused (signature=blocked, process=none, pid=0).");
        // The refusal is also logged as a Security warning with the reason appended.
        EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Security, Core::LogLevel::Warning),
                  std::vector<std::string>{refusal + " Its bytes could change between the check and the start."});
    }
}

TEST_F(VerifiedStart, AFailedStartKeepsTheVerifiedSignatureAndTheStartersMessage) {
    // The starter's failure message replaces the generic one, and the verified signature is kept
    // in the result.
    const BootstrapperLaunchResult replaced =
        LaunchVerifiedProcess(Request(), Recorder({.started = false, .message = "Starter said no."}));
    EXPECT_FALSE(replaced.success);
    EXPECT_EQ(replaced.status, BootstrapperLaunchStatus::ProcessLaunchFailed);
    EXPECT_TRUE(replaced.signatureVerified);
    EXPECT_FALSE(replaced.processStarted);
    EXPECT_EQ(replaced.message, "Starter said no.");
    EXPECT_TRUE(replaced.validationToken.empty());

    // Signed, but not executable: the operating system refuses it.
    ASSERT_EQ(::chmod(program_.c_str(), 0644), 0);
    const BootstrapperLaunchResult refused = LaunchVerifiedProcess(Request(), {});
    EXPECT_EQ(refused.status, BootstrapperLaunchStatus::ProcessLaunchFailed);
    EXPECT_TRUE(refused.signatureVerified);
    // The message is the starter's own text, passed through unchanged.
    EXPECT_EQ(refused.message, "CreateProcessW failed with error 13.");
    EXPECT_EQ(FormatBootstrapperLaunchSummary(refused),
              "Bootstrapper runtime: process-launch-failed (signature=verified, process=none, pid=0).");
}

// Other bytes are renamed over the program between the check and the start.
// What starts is the file that verified; the swapped-in bytes never run.
TEST_F(VerifiedStart, AProgramSwappedRightAfterTheCheckNeverRuns) {
    const fs::path marker = dir_ / "swapped-in bytes ran";
    // The swapped-in script only creates a marker file, so the marker's presence tells whether
    // those bytes ran.
    const std::string swappedIn = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    const fs::path script = dir_ / "scripts" / "GloamvaleLauncher.exe";
    // A #! script that execs the probe with its arguments, so a program run through an interpreter
    // is covered as well as a native binary.
    WriteFile(script, "#!/bin/sh\nexec '" + Testing::ProcessProbeProgram().string() + "' \"$@\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

    struct Case {
        const char* name;
        fs::path program;
    };
    for (const Case& c : {Case{"ELF program", program_}, Case{"#! script", script}}) {
        fs::remove(record_);
        BootstrapperLaunchRequest request = Request();
        request.executablePath = c.program;
        request.signatureHex = Testing::SignFile(Testing::TestSigningKey(), c.program);
        // After verification and just before StartProcess, the starter renames other bytes over
        // the path, which is the worst moment for a start by path.
        const BootstrapperLaunchResult result = LaunchVerifiedProcess(request, [&](const auto& start) {
            const fs::path other = c.program.string() + ".other";
            WriteFile(other, swappedIn);
            fs::permissions(other, fs::perms::owner_all);
            fs::rename(other, c.program);
            return StartProcess(start);
        });
        EXPECT_TRUE(result.success) << c.name << ": " << result.message;
        // Exit code 0 together with a probe record shows that the verified bytes ran.
        EXPECT_EQ(result.process.exitCode, 0u) << c.name;
        const auto record = Testing::ReadProbeRecord(record_);
        ASSERT_TRUE(record) << c.name << ": the verified bytes did not run";
        // Only the arguments after argv[0] are compared, because the two cases run different
        // program paths.
        EXPECT_EQ(std::vector<std::string>(record->argv.begin() + 1, record->argv.end()),
                  (std::vector<std::string>{"--self-update-restarted", "a b"}))
            << c.name;
        EXPECT_FALSE(fs::exists(marker)) << c.name;
    }

    // The fixture is sound: started by its path, the swapped-in file does run.
    const BootstrapperProcessResult byPath = StartProcess({.executable = program_, .waitForExit = true});
    EXPECT_TRUE(byPath.started);
    EXPECT_TRUE(fs::exists(marker));
}

// The program is rewritten in place (same file, other bytes) while its
// signature is checked: the bytes read verify, but the file is refused, so
// the rewritten bytes never run as verified.
TEST_F(VerifiedStart, AProgramRewrittenDuringTheCheckNeverStarts) {
    Core::ClearInMemoryLogRecords();
    const fs::path marker = dir_ / "rewritten bytes ran";
    // Times well in the past, so that the rewrite shows in them.
    const struct timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    // Setting old times first makes the in-place rewrite change the file's times.
    ASSERT_EQ(::utimensat(AT_FDCWD, program_.c_str(), past, 0), 0);
    // The hook runs while the verifier reads through the descriptor and rewrites the same file in
    // place, so the bytes change during the check.
    Trust::SetDescriptorReadHook([&](int) { WriteFile(program_, "#!/bin/sh\ntouch '" + marker.string() + "'\n"); });
    const BootstrapperLaunchResult result = LaunchVerifiedProcess(Request(), {});
    // The hook is cleared right after the call so that it touches no later test.
    Trust::SetDescriptorReadHook({});

    EXPECT_FALSE(result.success);
    // The change during the read ends as SignatureVerificationFailed, and it is logged as a read
    // failure rather than a mismatch.
    EXPECT_EQ(result.status, BootstrapperLaunchStatus::SignatureVerificationFailed);
    EXPECT_EQ(FormatBootstrapperLaunchSummary(result),
              "Bootstrapper runtime: signature-verification-failed (signature=blocked, process=none, pid=0).");
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Security, Core::LogLevel::Error),
              std::vector<std::string>{"Detached executable verification failed: read-failed."});
    // Neither the rewritten script nor the probe ran.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace Gloamvale::Handoff
