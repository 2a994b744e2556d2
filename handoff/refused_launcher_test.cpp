#include "handoff/refused_launcher.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;

Update::ManifestPackage Entry(const std::string& sha256, const std::string& signature) {
    Update::ManifestPackage package;
    package.relativePath = "GloamvaleLauncher.exe";
    package.sha256 = sha256;
    package.signature = signature;
    return package;
}

// The record answers only for the entry it was written for: the same digest
// and signature, in either letter case. Another file, another signature, no
// record or one that is not a record answer nothing.
TEST(RefusedLauncherTest, TheRecordAnswersOnlyForItsEntry) {
    Testing::TempDir dir("gloamvale-refused");
    const fs::path staging = dir / "Staging" / "launcher";
    const std::string sha(64, 'a');
    const std::string signature(128, 'b');
    EXPECT_FALSE(RefusedLauncherFor(staging, Entry(sha, signature))) << "no folder: no record, and none is made";
    EXPECT_FALSE(fs::exists(staging));

    ASSERT_TRUE(RememberRefusedLauncher(staging, {sha, signature, "GloamvaleLauncher.exe", 173,
                                                  "staged launcher signature check", "signature-mismatch"}));
    const std::optional<RefusedLauncher> found = RefusedLauncherFor(staging, Entry(std::string(64, 'A'), signature));
    ASSERT_TRUE(found);
    EXPECT_EQ(DescribeRefusedLauncher(*found),
              "Launcher build 173 (GloamvaleLauncher.exe) was refused at an earlier start: the staged launcher "
              "signature check failed (signature-mismatch). It is not fetched again while the manifest offers the "
              "same file and signature.");
    EXPECT_FALSE(RefusedLauncherFor(staging, Entry(std::string(64, 'c'), signature))) << "a new file";
    EXPECT_FALSE(RefusedLauncherFor(staging, Entry(sha, std::string(128, 'd')))) << "a new signature";

    Testing::WriteFile(staging / kRefusedLauncherFile, "not a record");
    EXPECT_FALSE(RefusedLauncherFor(staging, Entry(sha, signature)));
}

// Only the entry's own faults are remembered: the staged file's digest or
// signature against what the entry states, not the running launcher's or the
// manifest's signature, nor a file that could not be read.
TEST(RefusedLauncherTest, OnlyTheEntrysOwnFaultsAreRemembered) {
    const struct {
        SelfUpdateTrustCheck check;
        const char* reason;
        bool remembered;
    } cases[] = {
        {SelfUpdateTrustCheck::StagedSha256, "hash-mismatch", true},
        {SelfUpdateTrustCheck::StagedSha256, "invalid-expected-digest", true},
        {SelfUpdateTrustCheck::StagedSha256, "read-failed", false},
        {SelfUpdateTrustCheck::StagedSignature, "signature-mismatch", true},
        {SelfUpdateTrustCheck::StagedSignature, "invalid-signature", true},
        {SelfUpdateTrustCheck::StagedSignature, "file-missing", false},
        {SelfUpdateTrustCheck::ActiveSignature, "signature-mismatch", false},
        {SelfUpdateTrustCheck::ManifestSignature, "signature-mismatch", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(SelfUpdateTrustCheckName(c.check)) + " " + c.reason);
        Testing::TempDir dir("gloamvale-refused");
        const Update::ManifestPackage entry = Entry(std::string(64, 'a'), std::string(128, 'b'));
        RememberIfRefusedForItsBytes(dir.path(), entry, 173,
                                     {{c.check, dir / "GloamvaleLauncher.staged.exe", c.reason}});
        const std::optional<RefusedLauncher> found = RefusedLauncherFor(dir.path(), entry);
        EXPECT_EQ(found.has_value(), c.remembered);
        if (found) {
            EXPECT_EQ(found->check, SelfUpdateTrustCheckName(c.check));
            EXPECT_EQ(found->reason, c.reason);
            EXPECT_EQ(found->targetLauncherBuild, 173);
        }
    }
}

}  // namespace
}  // namespace Gloamvale::Handoff
