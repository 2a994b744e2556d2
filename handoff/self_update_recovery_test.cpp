#include "handoff/self_update_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/install_folder_names.h"
#include "core/os/lock_file.h"
#include "handoff/restart_proof.h"
#include "tests/support/planted.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Outcome = SelfUpdateRecoveryOutcome;
using Testing::ReadFile;
using Testing::WriteFile;

// An install where an apply was cut off after the swap: launcher 173 (not
// proven) at the active path, 172 in its rollback place, and the record.
class SelfUpdateRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(active(), "launcher 173");
        Testing::WriteSignatureFile(key_, active());
        WriteFile(rollback(), "launcher 172");
        Testing::WriteSignatureFile(key_, rollback());
        record_.activeLauncherSignatureHex = Testing::SignBytes(key_, "launcher 172");
        record_.stagedLauncherSignatureHex = Testing::SignBytes(key_, "launcher 173");
        record_.stagedSha256 = Testing::Sha256HexOfFile(active());
        record_.rollbackLauncher = rollback();
        record_.resultFile = dir_ / "staging" / "launcher_self_update_result.json";
        record_.restartProof = dir_ / "staging" / "launcher_restart_proof.json";
        record_.targetLauncherBuild = 173;
        ASSERT_TRUE(WriteSelfUpdateRecord(active(), record_));
    }

    fs::path active() const { return dir_ / "install" / "GloamvaleLauncher.exe"; }
    fs::path rollback() const { return dir_ / "install" / "Rollback" / "GloamvaleLauncher.rollback.exe"; }
    SelfUpdateRecoveryResult Recover() const {
        return RecoverInterruptedSelfUpdate(active(), Testing::PublicKeyHex(key_), std::chrono::milliseconds(100));
    }
    Core::Os::LockFile HoldInstallLock() const {
        return Core::Os::TakeLockFile(active().parent_path(), Core::InstallFolderNames::kInstallLock,
                                      std::chrono::milliseconds(0));
    }
    // The proof launcher 173 writes when restarted.
    void WriteProof() const {
        std::string message;
        ASSERT_TRUE(WriteRestartProof(record_.restartProof, 173, 173, message)) << message;
    }
    nlohmann::json Result() const { return nlohmann::json::parse(ReadFile(record_.resultFile), nullptr, false); }

    Testing::TempDir dir_{"gloamvale-recovery"};
    Testing::SigningKey key_ = Testing::GenerateSigningKey();
    SelfUpdateRecord record_;
};

TEST_F(SelfUpdateRecoveryTest, AnUnprovenLauncherIsTakenBackOutAndTheTargetMarkedRestored) {
    const SelfUpdateRecoveryResult recovered = Recover();
    EXPECT_EQ(recovered.outcome, Outcome::PreviousRestored) << recovered.message;
    EXPECT_EQ(SelfUpdateRecoveryOutcomeName(recovered.outcome), "previous-restored");
    EXPECT_EQ(ReadFile(active()), "launcher 172");
    EXPECT_EQ(ReadFile(active().string() + ".sig"), record_.activeLauncherSignatureHex + "\n");
    EXPECT_FALSE(fs::exists(rollback()));
    EXPECT_FALSE(fs::exists(SelfUpdateRecordPath(active())));
    // Cut off, not failed: the update check offers the build again.
    EXPECT_EQ(Result().value("interrupted", false), true) << ReadFile(record_.resultFile);
    EXPECT_FALSE(LastAttemptAtTargetFailedItsProof(record_.resultFile, 173, record_.stagedSha256));

    // Done once: the next start finds nothing to do.
    EXPECT_EQ(Recover().outcome, Outcome::NothingToDo);
}

// An install folder that another account may write (here through an ACL)
// is left as the cut-off apply left it: the recovery says in one line which
// folder and why, and touches nothing, also under setup's repair, which
// already holds the lock. Closed again, the folder is recovered.
TEST_F(SelfUpdateRecoveryTest, AnInstallFolderAnotherAccountMayWriteIsLeftAsItIs) {
    const fs::path install = active().parent_path();
    if (::system(("setfacl -m u:" + std::to_string(Testing::kOtherUid) + ":rwx '" + install.string() + "' 2>/dev/null")
                     .c_str()) != 0) {
        GTEST_SKIP() << "setfacl is not installed";
    }
    const std::vector<fs::path> before = Testing::ListTree(install);
    const std::string line =
        "The launcher update's recovery refused the folder \"" + install.string() + "\": writable by another account.";
    for (const SelfUpdateRecoveryResult& recovered :
         {Recover(), RecoverInterruptedSelfUpdateUnderLock(active(), Testing::PublicKeyHex(key_))}) {
        EXPECT_EQ(recovered.outcome, Outcome::NothingToDo);
        EXPECT_EQ(recovered.message, line);
    }
    EXPECT_EQ(Testing::ListTree(install), before);
    EXPECT_EQ(ReadFile(active()), "launcher 173");
    EXPECT_FALSE(fs::exists(record_.resultFile));

    ASSERT_EQ(::system(("setfacl -b '" + install.string() + "'").c_str()), 0);
    EXPECT_EQ(Recover().outcome, Outcome::PreviousRestored);
    EXPECT_EQ(ReadFile(active()), "launcher 172");
}

TEST_F(SelfUpdateRecoveryTest, ALauncherThatProvedItselfInThisApplyIsKeptAndTheUpdateFinished) {
    // Cut off after the proof, before the ".sig" of the new launcher (or the
    // result) was written.
    fs::remove(active().string() + ".sig");
    WriteProof();
    const SelfUpdateRecoveryResult recovered = Recover();
    EXPECT_EQ(recovered.outcome, Outcome::Finished) << recovered.message;
    EXPECT_EQ(ReadFile(active()), "launcher 173");
    EXPECT_EQ(ReadFile(active().string() + ".sig"), record_.stagedLauncherSignatureHex + "\n");
    EXPECT_EQ(ReadFile(rollback()), "launcher 172") << "kept as a finished apply keeps it";
    EXPECT_FALSE(fs::exists(SelfUpdateRecordPath(active())));
    const nlohmann::json result = Result();
    EXPECT_EQ(result.value("status", ""), "applied-and-restarted") << result.dump();
    EXPECT_EQ(result.value("success", false), true);
    EXPECT_EQ(result.value("restartProofVerified", false), true);
    EXPECT_EQ(result.value("targetLauncherBuild", 0), 173);
    EXPECT_EQ(result.value("stagedSha256", ""), record_.stagedSha256);
    EXPECT_EQ(Recover().outcome, Outcome::NothingToDo);
}

TEST_F(SelfUpdateRecoveryTest, OnlyAProofWrittenAfterTheRecordCounts) {
    const struct {
        const char* name;
        std::function<void(const fs::path& proof)> prepare;
    } cases[] = {
        {"a proof of an earlier apply",
         [](const fs::path& proof) {
             std::string message;
             ASSERT_TRUE(WriteRestartProof(proof, 173, 173, message));
             const struct timespec earlier[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, proof.c_str(), earlier, 0), 0);
         }},
        {"a proof of another build",
         [](const fs::path& proof) {
             std::string message;
             ASSERT_TRUE(WriteRestartProof(proof, 174, 174, message));
         }},
        {"no proof", [](const fs::path&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::remove(record_.restartProof);
        c.prepare(record_.restartProof);
        EXPECT_EQ(Recover().outcome, Outcome::PreviousRestored);
        EXPECT_EQ(ReadFile(active()), "launcher 172");
    }
}

TEST_F(SelfUpdateRecoveryTest, ARunThatHoldsTheInstallIsWaitedForThenLeftAlone) {
    const Core::Os::LockFile running = HoldInstallLock();
    ASSERT_TRUE(running.held()) << running.refusal;
    const SelfUpdateRecoveryResult recovered = Recover();
    EXPECT_EQ(recovered.outcome, Outcome::ApplyRunning);
    EXPECT_NE(recovered.message.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos)
        << recovered.message;
    EXPECT_EQ(ReadFile(active()), "launcher 173");
    EXPECT_TRUE(fs::exists(SelfUpdateRecordPath(active())));
}

TEST_F(SelfUpdateRecoveryTest, APendingCopyThatNoRecordNamesIsRemovedUnlessARunHoldsTheInstall) {
    // The previous launcher is back in place and the record gone: an apply
    // was cut off after its pending copy and before its record.
    fs::rename(rollback(), active());
    Testing::WriteSignatureFile(key_, active());
    fs::remove(SelfUpdateRecordPath(active()));
    const fs::path pending = active().string() + ".pending";
    WriteFile(pending, "launcher 173");
    {
        const Core::Os::LockFile running = HoldInstallLock();
        ASSERT_TRUE(running.held()) << running.refusal;
        EXPECT_EQ(Recover().outcome, Outcome::NothingToDo);
        EXPECT_TRUE(fs::exists(pending)) << "an apply that runs may be writing it";
    }
    EXPECT_EQ(Recover().outcome, Outcome::NothingToDo);
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(ReadFile(active()), "launcher 172");
}

TEST_F(SelfUpdateRecoveryTest, ARecordOthersCouldHaveWrittenIsNotActedOn) {
    fs::permissions(SelfUpdateRecordPath(active()), fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(Recover().outcome, Outcome::Failed);
    EXPECT_EQ(ReadFile(active()), "launcher 173");
    EXPECT_EQ(ReadFile(rollback()), "launcher 172");

    // A FIFO in its place is not waited on either.
    fs::remove(SelfUpdateRecordPath(active()));
    ASSERT_EQ(::mkfifo(SelfUpdateRecordPath(active()).c_str(), 0600), 0);
    EXPECT_EQ(Recover().outcome, Outcome::Failed);
}

TEST(LastAttemptAtTargetFailedItsProof, OnlyAFailedProofOfTheSameBuildAndDigestThatTheUpdaterSaw) {
    const Testing::TempDir dir;
    const fs::path result = dir / "launcher_self_update_result.json";
    const std::string sha(64, 'a');
    struct Fields {
        std::string status = "restart-failed";
        std::string success = "false";
        std::string restored = "true";
        std::string proved = "false";
        std::string build = "173";
        std::string digest;
        std::string extra;
    };
    const auto resultWith = [&](Fields f) {
        if (f.digest.empty()) {
            f.digest = sha;
        }
        return R"({"restartProofVerified": )" + f.proved + R"(, "restoredOnFailure": )" + f.restored +
               R"(, "stagedSha256": ")" + (f.digest == "none" ? "" : f.digest) + R"(", "status": ")" + f.status +
               R"(", "success": )" + f.success + R"(, "targetLauncherBuild": )" + f.build + f.extra + "}";
    };
    const struct {
        const char* name;
        std::string content;
        bool lockedOut;
    } cases[] = {
        {"restart failed and restored", resultWith({}), true},
        {"proof failed and restored", resultWith({.status = "restart-proof-failed"}), true},
        {"digest in upper case", resultWith({.digest = std::string(64, 'A')}), true},
        {"cut off and undone at a later start", resultWith({.extra = R"(, "interrupted": true)"}), false},
        {"proved, then the final start failed", resultWith({.proved = "true"}), false},
        {"swap failed", resultWith({.status = "swap-failed"}), false},
        {"another build", resultWith({.build = "174"}), false},
        {"another digest", resultWith({.digest = std::string(64, 'b')}), false},
        {"no digest recorded", resultWith({.digest = "none"}), false},
        {"failed but not restored", resultWith({.restored = "false"}), false},
        {"succeeded", resultWith({.status = "applied-and-restarted", .success = "true", .restored = "false"}), false},
        {"build as text", resultWith({.build = "\"173\""}), false},
        {"not JSON", "restart-failed", false},
    };
    for (const auto& c : cases) {
        WriteFile(result, c.content);
        EXPECT_EQ(LastAttemptAtTargetFailedItsProof(result, 173, sha), c.lockedOut) << c.name;
    }
    EXPECT_FALSE(LastAttemptAtTargetFailedItsProof(dir / "missing.json", 173, sha));
}

}  // namespace
}  // namespace Gloamvale::Handoff
