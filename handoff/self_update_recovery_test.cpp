/*
 * Exercises the recovery that finishes or undoes a launcher self-update cut off mid-apply, against
 * real files in a temporary folder. The InterruptedApply fixture lays out a swapped but unproven
 * apply: launcher 173 in the active place, 172 in its rollback place, and a signed record naming
 * both. Each kLeftStates row alters that layout, runs one recovery, then checks the found state,
 * the outcome, the message prefix, both launcher places and whether the record stays. Separate
 * tests cover a folder another account may write, a held install renamed away, a held install
 * lock, a pending copy without a record, the word tables, and the result-file check for a failed
 * proof.
 */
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
#include "tests/support/enum_words.h"
#include "tests/support/held_folder.h"
#include "tests/support/planted.h"
#include "tests/support/process_probe.h"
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
struct InterruptedApply {
    // Both launchers get ".sig" files signed with this fixture's own key. The record carries each
    // content's signature, the active file's SHA-256 and build 173, so that with no proof and no
    // result the recovery must restore 172.
    InterruptedApply() {
        WriteFile(active(), "launcher 173");
        Testing::WriteSignatureFile(key_, active());
        WriteFile(rollback(), "launcher 172");
        Testing::WriteSignatureFile(key_, rollback());
        record_.activeLauncherSignatureHex = Testing::SignBytes(key_, "launcher 172");
        record_.stagedLauncherSignatureHex = Testing::SignBytes(key_, "launcher 173");
        // Hashed only after the active file is written, so the digest matches the file the
        // recovery finds in the active place.
        record_.stagedSha256 = Testing::Sha256HexOfFile(active());
        record_.rollbackLauncher = rollback();
        // The result and proof files sit in a staging folder beside the install; the recovery
        // reaches them through the paths the record names.
        record_.resultFile = dir_ / "staging" / "launcher_self_update_result.json";
        record_.restartProof = dir_ / "staging" / "launcher_restart_proof.json";
        record_.targetLauncherBuild = 173;
        // EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a constructor; a
        // failed write still fails the test.
        EXPECT_TRUE(WriteSelfUpdateRecordAt(Testing::HoldFolder(active().parent_path()).get(),
                                            active().filename().string(), record_));
    }

    fs::path active() const { return dir_ / "install" / "GloamvaleLauncher.exe"; }
    fs::path rollback() const { return dir_ / "install" / "Rollback" / "GloamvaleLauncher.rollback.exe"; }
    // The pending copy has ".pending" appended to the full launcher name, as in
    // GloamvaleLauncher.exe.pending.
    fs::path pending() const { return active().string() + ".pending"; }
    // A 100 ms wait keeps the lock-held cases fast; the default kSelfUpdateRecoveryWait would
    // block for 30 seconds.
    SelfUpdateRecoveryResult Recover() const {
        return RecoverInterruptedSelfUpdate(active(), Testing::PublicKeyHex(key_), std::chrono::milliseconds(100));
    }
    // Takes the install lock file in the install folder as another run would; tests hold it for
    // the scope of the returned object.
    Core::Os::LockFile HoldInstallLock() const {
        return Testing::TakeLockIn(active().parent_path(), Core::InstallFolderNames::kInstallLock);
    }
    // The proof launcher `build` writes when restarted.
    void WriteProof(std::int32_t build = 173) const {
        // Passes `build` for both build arguments. A build other than the record's 173 yields a
        // proof the recovery must not accept.
        std::string message;
        ASSERT_TRUE(WriteRestartProof(record_.restartProof, build, build, message)) << message;
    }
    // The previous launcher back in the active place, as before the swap.
    void PreviousInActivePlace() const {
        // Moving the rollback copy over the active path restores 172 and empties the rollback
        // place. Its old ".sig" goes too, so only the active launcher carries one.
        fs::rename(rollback(), active());
        fs::remove(rollback().string() + ".sig");
        Testing::WriteSignatureFile(key_, active());
    }
    // Parses with exceptions off, so unreadable content gives a discarded value instead of
    // throwing here.
    nlohmann::json Result() const { return nlohmann::json::parse(ReadFile(record_.resultFile), nullptr, false); }

    // Each fixture gets its own temporary folder and a fresh key, so rows and tests share neither
    // files nor signatures.
    Testing::TempDir dir_{"gloamvale-recovery"};
    Testing::SigningKey key_ = Testing::GenerateSigningKey();
    SelfUpdateRecord record_;
};

// Lets TEST_F bodies call the fixture's helpers and read its members directly.
class SelfUpdateRecoveryTest : public ::testing::Test, protected InterruptedApply {};

// One state an apply can leave, laid out on disk, and what the recovery
// makes of it.
struct LeftState {
    const char* name;
    std::function<void(InterruptedApply&)> layOut;
    SelfUpdateLeftover found;
    Outcome outcome;
    const char* message;   // how the message starts
    const char* active;    // the launcher then in the active place
    const char* rollback;  // and in the rollback place; empty: none
    // Whether anything remains at the record path afterwards. When false, the row is recovered a
    // second time to show the work is done once.
    bool recordKept;
    // Per-row checks beyond the common ones; the default checks nothing.
    std::function<void(const InterruptedApply&)> alsoCheck = [](const InterruptedApply&) {};
};

// A failed apply the recovery put right is marked cut off, not failed: the
// update check offers the build again.
void ExpectMarkedInterrupted(const InterruptedApply& apply) {
    // The result must say interrupted, and the failed-proof check must then be false for the same
    // build and digest.
    EXPECT_EQ(apply.Result().value("interrupted", false), true) << ReadFile(apply.record_.resultFile);
    EXPECT_FALSE(LastAttemptAtTargetFailedItsProof(apply.record_.resultFile, 173, apply.record_.stagedSha256));
}

void ExpectSidecarOf(const InterruptedApply& apply, const std::string& signatureHex) {
    // The sidecar holds the hex signature followed by one newline.
    EXPECT_EQ(ReadFile(apply.active().string() + ".sig"), signatureHex + "\n");
}

constexpr const char* kRestoredMessage =
    "An interrupted update to launcher build 173 was undone; the previous signed launcher was restored.";
// Only a prefix: the reason after the colon differs between rows, which compare messages by
// prefix.
constexpr const char* kUnusableRecordMessage = "An interrupted launcher update left a record that cannot be used: ";

// Every row starts from the InterruptedApply layout. The rows whose recovery fails keep the
// record; every other row has it removed.
const LeftState kLeftStates[] = {
    {"nothing left", [](InterruptedApply& a) { fs::remove(SelfUpdateRecordPath(a.active())); },
     SelfUpdateLeftover::NothingLeft, Outcome::NothingToDo, "", "launcher 173", "launcher 172", false},
    // An apply cut off after its pending copy and before its record.
    {"pending copy only",
     [](InterruptedApply& a) {
         // The previous launcher is back and there is no record, so the pending copy is the only
         // leftover. No lock is held here, so the recovery removes it.
         a.PreviousInActivePlace();
         fs::remove(SelfUpdateRecordPath(a.active()));
         WriteFile(a.pending(), "launcher 173");
     },
     SelfUpdateLeftover::PendingCopyOnly, Outcome::NothingToDo,
     "A pending launcher copy that no update recorded was removed.", "launcher 172", "", false,
     [](const InterruptedApply& a) { EXPECT_FALSE(fs::exists(a.pending())); }},
    // Only the owner (or root) of the install may leave a record to act on.
    {"a record others could have written",
     [](InterruptedApply& a) {
         // Adds write permission for others to the record file alone; the recovery refuses the
         // record and leaves it.
         fs::permissions(SelfUpdateRecordPath(a.active()), fs::perms::others_write, fs::perm_options::add);
     },
     SelfUpdateLeftover::RecordUnusable, Outcome::Failed, kUnusableRecordMessage, "launcher 173", "launcher 172",
     true},
    // Not waited on either.
    {"a FIFO for a record",
     [](InterruptedApply& a) {
         fs::remove(SelfUpdateRecordPath(a.active()));
         // Mode 0600 keeps owner-only permissions, so only the file type makes this record
         // unusable.
         ASSERT_EQ(::mkfifo(SelfUpdateRecordPath(a.active()).c_str(), 0600), 0);
     },
     SelfUpdateLeftover::RecordUnusable, Outcome::Failed, kUnusableRecordMessage, "launcher 173", "launcher 172",
     true},
    // Cut off after the result was written, before the record was removed.
    {"applied, with its result",
     [](InterruptedApply& a) {
         // The result records success with the record's digest and build 173. The active launcher
         // still has the ".sig" from the constructor.
         WriteFile(a.record_.resultFile, R"({"status": "applied-and-restarted", "success": true, "stagedSha256": ")" +
                                             a.record_.stagedSha256 + R"(", "targetLauncherBuild": 173})");
     },
     SelfUpdateLeftover::AppliedWithResult, Outcome::Finished,
     "A finished launcher update left its record; build 173 stays.", "launcher 173", "launcher 172", false,
     [](const InterruptedApply& a) { ExpectSidecarOf(a, a.record_.stagedLauncherSignatureHex); }},
    // Cut off after the proof, before the ".sig" of the new launcher (or the
    // result) was written; the rollback copy stays as a finished apply keeps it.
    {"proved, without a result",
     [](InterruptedApply& a) {
         // Removing the new launcher's sidecar reproduces a cut before it was written. The check
         // below shows the recovery writes it from the record's staged signature.
         fs::remove(a.active().string() + ".sig");
         a.WriteProof();
     },
     SelfUpdateLeftover::ProvedWithoutResult, Outcome::Finished,
     "An interrupted update to launcher build 173 was finished: the new launcher had proved itself.", "launcher 173",
     "launcher 172", false,
     [](const InterruptedApply& a) {
         ExpectSidecarOf(a, a.record_.stagedLauncherSignatureHex);
         // No result existed, so the recovery writes a complete success result with the proof
         // marked verified.
         const nlohmann::json result = a.Result();
         EXPECT_EQ(result.value("status", ""), "applied-and-restarted") << result.dump();
         EXPECT_EQ(result.value("success", false), true);
         EXPECT_EQ(result.value("restartProofVerified", false), true);
         EXPECT_EQ(result.value("targetLauncherBuild", 0), 173);
         EXPECT_EQ(result.value("stagedSha256", ""), a.record_.stagedSha256);
     }},
    // Cut off after the record, before the backup.
    {"previous launcher in place", [](InterruptedApply& a) { a.PreviousInActivePlace(); },
     SelfUpdateLeftover::PreviousInPlace, Outcome::PreviousKept,
     "An interrupted launcher update had not replaced the launcher; the previous launcher stays.", "launcher 172", "",
     false, ExpectMarkedInterrupted},
    {"swapped, no proof", [](InterruptedApply&) {}, SelfUpdateLeftover::PreviousInRollback,
     Outcome::PreviousRestored, kRestoredMessage, "launcher 172", "", false,
     [](const InterruptedApply& a) {
         // After the restore, the sidecar carries the record's signature of the previous launcher,
         // replacing the one the constructor wrote.
         ExpectSidecarOf(a, a.record_.activeLauncherSignatureHex);
         ExpectMarkedInterrupted(a);
     }},
    // Only a proof written after the record counts.
    {"swapped, a proof of an earlier apply",
     [](InterruptedApply& a) {
         a.WriteProof();
         // Sets only the modification time, with the access time omitted, to a fixed earlier
         // instant. The proof is then older than the record and does not count.
         const struct timespec earlier[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, a.record_.restartProof.c_str(), earlier, 0), 0);
     },
     SelfUpdateLeftover::PreviousInRollback, Outcome::PreviousRestored, kRestoredMessage, "launcher 172", "", false},
    {"swapped, a proof of another build", [](InterruptedApply& a) { a.WriteProof(174); },
     SelfUpdateLeftover::PreviousInRollback, Outcome::PreviousRestored, kRestoredMessage, "launcher 172", "", false},
    {"swapped, the rollback copy altered",
     [](InterruptedApply& a) { WriteFile(a.rollback(), "launcher 172, altered"); },
     SelfUpdateLeftover::NoLauncherVerifies, Outcome::Failed,
     "An interrupted launcher update left no launcher whose signature verifies.", "launcher 173",
     "launcher 172, altered", true},
};

TEST(SelfUpdateRecoveryStates, EachStateOnDiskAndItsOutcome) {
    // Each row gets a fresh fixture, so no row sees another's files; SCOPED_TRACE names the row in
    // any failure.
    for (const LeftState& row : kLeftStates) {
        SCOPED_TRACE(row.name);
        InterruptedApply apply;
        row.layOut(apply);

        const SelfUpdateRecoveryResult recovered = apply.Recover();

        // Compared through the word tables, so a failure prints words instead of numbers.
        EXPECT_EQ(kSelfUpdateLeftoverWords(recovered.found), kSelfUpdateLeftoverWords(row.found));
        EXPECT_EQ(kSelfUpdateRecoveryOutcomeWords(recovered.outcome), kSelfUpdateRecoveryOutcomeWords(row.outcome));
        // rfind at position 0 checks that the message starts with the row's text; an empty
        // expected prefix matches any message.
        EXPECT_EQ(recovered.message.rfind(row.message, 0), 0u) << recovered.message;
        EXPECT_EQ(ReadFile(apply.active()), row.active);
        // A missing rollback file reads as the empty string, which the rows use for none.
        EXPECT_EQ(fs::exists(apply.rollback()) ? ReadFile(apply.rollback()) : std::string(), row.rollback);
        // symlink_status does not follow a link, so whatever sits at the record path itself is
        // counted, a FIFO included.
        EXPECT_EQ(fs::exists(fs::symlink_status(SelfUpdateRecordPath(apply.active()))), row.recordKept);
        row.alsoCheck(apply);
        if (!row.recordKept) {
            // Done once: the next start finds nothing to do.
            const SelfUpdateRecoveryResult again = apply.Recover();
            EXPECT_EQ(again.outcome, Outcome::NothingToDo);
            EXPECT_EQ(again.found, SelfUpdateLeftover::NothingLeft);
        }
    }
}

// An install folder that another account may write (here through an ACL)
// is left as the cut-off apply left it: the recovery says in one line which
// folder and why, and touches nothing, also under setup's repair, which
// already holds the lock. Closed again, the folder is recovered.
TEST_F(SelfUpdateRecoveryTest, AnInstallFolderAnotherAccountMayWriteIsLeftAsItIs) {
    const fs::path install = active().parent_path();
    // Grants another uid rwx on the install folder through an ACL. Any nonzero exit, not only a
    // missing setfacl, skips the test.
    if (::system(("setfacl -m u:" + std::to_string(Testing::kOtherUid) + ":rwx '" + install.string() + "' 2>/dev/null")
                     .c_str()) != 0) {
        GTEST_SKIP() << "setfacl is not installed";
    }
    // Snapshot of every path under the install, to show the refused recovery created, removed and
    // renamed nothing.
    const std::vector<fs::path> before = Testing::ListTree(install);
    const std::string line =
        "The launcher update's recovery refused the folder \"" + install.string() + "\": writable by another account.";
    // Both entry points, the one that takes the lock and the one for a caller already holding it,
    // must refuse with the same single line.
    for (const SelfUpdateRecoveryResult& recovered :
         {Recover(), RecoverInterruptedSelfUpdateUnderLock(active(), Testing::PublicKeyHex(key_))}) {
        EXPECT_EQ(recovered.outcome, Outcome::NothingToDo);
        EXPECT_EQ(recovered.message, line);
    }
    EXPECT_EQ(Testing::ListTree(install), before);
    EXPECT_EQ(ReadFile(active()), "launcher 173");
    EXPECT_FALSE(fs::exists(record_.resultFile));

    // setfacl -b drops all extended ACL entries. With the folder closed again, the untouched
    // layout recovers as a swap without proof.
    ASSERT_EQ(::system(("setfacl -b '" + install.string() + "'").c_str()), 0);
    EXPECT_EQ(Recover().outcome, Outcome::PreviousRestored);
    EXPECT_EQ(ReadFile(active()), "launcher 172");
}

// A caller that judged and holds the install (setup's repair) hands it on:
// the install folder renamed away after that, with another planted at its
// name, the recovery acts in the folder that was judged, through a copy of
// the caller's descriptor, and neither reads nor writes the planted one.
TEST_F(SelfUpdateRecoveryTest, AHeldInstallIsRecoveredWhereItWasJudgedNeverAtItsNameAgain) {
    const fs::path install = active().parent_path();
    const fs::path moved = dir_ / "moved";
    HeldInstall judged;
    // The test treats nullopt from HoldInstall as the folder judged and held with no refusal.
    ASSERT_EQ(HoldInstall(install, "Repair", judged), std::nullopt);
    const HeldInstall shared = ShareHeldInstall(judged.root.get(), install);
    // The shared copy is made from the root descriptor before that descriptor is reset, so the
    // recovery can work only through the copy.
    judged.root = Core::Os::UniqueFd();  // the caller's own descriptor goes; the copy stays

    // After the rename, the original path names a new folder. The planted launchers and a copied
    // record there would change the outcome if the recovery reopened anything by name.
    fs::rename(install, moved);
    WriteFile(active(), "planted 173");
    WriteFile(rollback(), "planted 172");
    fs::copy_file(moved / SelfUpdateRecordPath(active()).filename(), SelfUpdateRecordPath(active()));
    const std::vector<fs::path> planted = Testing::ListTree(install);

    const SelfUpdateRecoveryResult recovered =
        RecoverInterruptedSelfUpdateUnderLock(shared, active().filename().string(), Testing::PublicKeyHex(key_));
    EXPECT_EQ(recovered.outcome, Outcome::PreviousRestored) << recovered.message;
    EXPECT_EQ(recovered.found, SelfUpdateLeftover::PreviousInRollback);
    // The restore landed in the moved folder, the one that was judged: 172 in place with its
    // signature, and the record removed.
    EXPECT_EQ(ReadFile(moved / active().filename()), "launcher 172");
    EXPECT_EQ(ReadFile(moved / (active().filename().string() + ".sig")), record_.activeLauncherSignatureHex + "\n");
    EXPECT_FALSE(fs::exists(moved / SelfUpdateRecordPath(active()).filename()));
    EXPECT_EQ(Testing::ListTree(install), planted);
    EXPECT_EQ(ReadFile(active()), "planted 173");
    EXPECT_EQ(ReadFile(rollback()), "planted 172");
    ExpectMarkedInterrupted(*this);

    // A launcher name with a parent step leads out of the held folder, so the recovery finds
    // nothing and the planted launcher stays as it was.
    EXPECT_EQ(RecoverInterruptedSelfUpdateUnderLock(shared, "../GloamvaleLauncher.exe", Testing::PublicKeyHex(key_))
                  .outcome,
              Outcome::NothingToDo)
        << "only a launcher in the held folder";
    EXPECT_EQ(ReadFile(active()), "planted 173");
}

TEST_F(SelfUpdateRecoveryTest, ARunThatHoldsTheInstallIsWaitedForThenLeftAlone) {
    // This process holds the lock, so Recover waits its 100 ms and then leaves everything as it
    // found it.
    const Core::Os::LockFile running = HoldInstallLock();
    ASSERT_TRUE(running.held()) << running.refusal;
    const SelfUpdateRecoveryResult recovered = Recover();
    EXPECT_EQ(recovered.outcome, Outcome::ApplyRunning);
    // The message names the holder, here this very process found by its pid.
    EXPECT_NE(recovered.message.find(Testing::HolderOfThisProgram(::getpid())), std::string::npos) << recovered.message;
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
        // While a run holds the lock, an apply may be writing the pending copy, so the copy must
        // stay.
        const Core::Os::LockFile running = HoldInstallLock();
        ASSERT_TRUE(running.held()) << running.refusal;
        EXPECT_EQ(Recover().outcome, Outcome::NothingToDo);
        EXPECT_TRUE(fs::exists(pending)) << "an apply that runs may be writing it";
    }
    // With the lock released, the same layout loses its pending copy and keeps launcher 172.
    EXPECT_EQ(Recover().outcome, Outcome::NothingToDo);
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(ReadFile(active()), "launcher 172");
}

TEST(SelfUpdateRecoveryWords, LeftoverTable) {
    using Found = SelfUpdateLeftover;
    // Passes the last enum value, sample pairs and the word expected for values outside the table.
    Testing::ExpectOneWordPerValue(Found::MountedPlace, kSelfUpdateLeftoverWords,
                                   {{Found::NothingLeft, "nothing-left"},
                                    {Found::PreviousInRollback, "previous-in-rollback"},
                                    {Found::NoLauncherVerifies, "no-launcher-verifies"},
                                    {Found::MountedPlace, "mounted-place"}},
                                   "nothing-left");
    Testing::ExpectOneWordPerValue(Outcome::Failed, kSelfUpdateRecoveryOutcomeWords,
                                   {{Outcome::NothingToDo, "nothing-to-do"}, {Outcome::Failed, "failed"}}, "failed");
}

TEST(LastAttemptAtTargetFailedItsProof, OnlyAFailedProofOfTheSameBuildAndDigestThatTheUpdaterSaw) {
    const Testing::TempDir dir;
    const fs::path result = dir / "launcher_self_update_result.json";
    // A lowercase hex string of 64 characters, the length of a SHA-256 digest in hex.
    const std::string sha(64, 'a');
    // The defaults describe a result the check must count as a failed proof; each case changes one
    // field from them.
    struct Fields {
        std::string status = "restart-failed";
        std::string success = "false";
        std::string restored = "true";
        std::string proved = "false";
        std::string build = "173";
        std::string digest;
        std::string extra;
    };
    // Builds the JSON by concatenation so a field can take a wrong type. An empty digest means the
    // default; "none" writes an empty string.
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
        // Whether the check must report that the last attempt at build 173 with this digest failed
        // its proof.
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
    // The same file is rewritten for each case, so no case depends on another.
    for (const auto& c : cases) {
        WriteFile(result, c.content);
        EXPECT_EQ(LastAttemptAtTargetFailedItsProof(result, 173, sha), c.lockedOut) << c.name;
    }
    // A missing result file counts as no failed attempt.
    EXPECT_FALSE(LastAttemptAtTargetFailedItsProof(dir / "missing.json", 173, sha));
}

}  // namespace
}  // namespace Gloamvale::Handoff
