#include "handoff/self_update_recovery.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/os/folder_lock.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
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
        record_.targetLauncherBuild = 173;
        ASSERT_TRUE(WriteSelfUpdateRecord(active(), record_));
    }

    fs::path active() const { return dir_ / "install" / "GloamvaleLauncher.exe"; }
    fs::path rollback() const { return dir_ / "install" / "Rollback" / "GloamvaleLauncher.rollback.exe"; }
    SelfUpdateRecoveryResult Recover() const { return RecoverInterruptedSelfUpdate(active(), Testing::PublicKeyHex(key_)); }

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
    EXPECT_TRUE(LastAttemptAtTargetWasRestored(record_.resultFile, 173, record_.stagedSha256))
        << ReadFile(record_.resultFile);

    // Done once: the next start finds nothing to do.
    EXPECT_EQ(Recover().outcome, Outcome::NothingToDo);
}

TEST_F(SelfUpdateRecoveryTest, AnApplyThatStillHoldsTheFolderIsLeftAlone) {
    const Core::Os::FolderLock running =
        Core::Os::LockFolderExclusive(active().parent_path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(running.held());
    EXPECT_EQ(Recover().outcome, Outcome::ApplyRunning);
    EXPECT_EQ(ReadFile(active()), "launcher 173");
    EXPECT_TRUE(fs::exists(SelfUpdateRecordPath(active())));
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

TEST(LastAttemptAtTargetWasRestored, OnlyARestoredFailureOfTheSameBuildAndDigest) {
    const Testing::TempDir dir;
    const fs::path result = dir / "launcher_self_update_result.json";
    const std::string sha(64, 'a');
    const auto resultWith = [&](const std::string& success, const std::string& restored, const std::string& build,
                                const std::string& digest) {
        return R"({"restoredOnFailure": )" + restored + R"(, "stagedSha256": ")" + digest +
               R"(", "status": "restart-failed", "success": )" + success + R"(, "targetLauncherBuild": )" + build +
               "}";
    };
    const struct {
        const char* name;
        std::string content;
        bool lockedOut;
    } cases[] = {
        {"failed and restored", resultWith("false", "true", "173", sha), true},
        {"digest in upper case", resultWith("false", "true", "173", std::string(64, 'A')), true},
        {"another build", resultWith("false", "true", "174", sha), false},
        {"another digest", resultWith("false", "true", "173", std::string(64, 'b')), false},
        {"no digest recorded", resultWith("false", "true", "173", ""), false},
        {"failed but not restored", resultWith("false", "false", "173", sha), false},
        {"succeeded", resultWith("true", "false", "173", sha), false},
        {"build as text", resultWith("false", "true", "\"173\"", sha), false},
        {"not JSON", "restart-failed", false},
    };
    for (const auto& c : cases) {
        WriteFile(result, c.content);
        EXPECT_EQ(LastAttemptAtTargetWasRestored(result, 173, sha), c.lockedOut) << c.name;
    }
    EXPECT_FALSE(LastAttemptAtTargetWasRestored(dir / "missing.json", 173, sha));
}

}  // namespace
}  // namespace Gloamvale::Launcher
