/*
 * Exercises ResetStagingDirectory and CheckedStagingRoot on a temporary tree shaped like an
 * install: an install root with a package, a product root with an install state and a rollback
 * snapshot, and a staging folder below the product root holding a partial download and an empty
 * nested folder. Kept() passes the install root, the rollback root and the product root as
 * protected paths. The staging folder lies below a protected path, which is allowed, while a root
 * at or above any protected path is refused. Each refusal test reads the kept files back to show
 * nothing was removed, and the last test races the reset against a folder swap.
 */
#include "trust/staging_reset.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/env_guard.h"
#include "tests/support/folder_swapper.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Trust {
namespace {

namespace fs = std::filesystem;
using Testing::WriteFile;

class StagingReset : public testing::Test {
protected:
    // Builds a fresh tree for each test; HOME points into it, so the home entries among the
    // refused paths name a folder the test owns.
    StagingReset() {
        env_.Set("HOME", (dir_ / "home" / "player").string());
        fs::create_directories(dir_ / "home" / "player");
        WriteFile(installRoot() / "Packages" / "gloamvale_client.vdp", "package");
        WriteFile(productRoot() / "install_state.json", "{}");
        WriteFile(productRoot() / "Updates" / "Rollback" / "snapshot.vdp", "snapshot");
        WriteFile(staging() / "Packages" / "gloamvale_client.vdp.part", "partial");
        fs::create_directories(staging() / "nested");
    }

    fs::path installRoot() const { return dir_ / "install"; }
    fs::path productRoot() const { return dir_ / "product"; }
    // Lies below productRoot(), which Kept() protects: a protected path above the root does not
    // block it, only one at or below it does.
    fs::path staging() const { return productRoot() / "Updates" / "Staging"; }
    // Order does not matter, since CheckedStagingRoot refuses when any entry lies at or below the
    // candidate root.
    std::vector<fs::path> Kept() const {
        return {installRoot(), productRoot() / "Updates" / "Rollback", productRoot()};
    }

    // Declared before env_, so the tree exists before HOME is set, and env_ is destroyed first.
    Testing::TempDir dir_;
    Testing::EnvGuard env_;
};

TEST_F(StagingReset, EmptiesTheFolderAndCreatesMissingOnes) {
    const fs::path staging = productRoot() / "Updates" / "Staging";
    ASSERT_TRUE(ResetStagingDirectory(staging, Kept()));
    EXPECT_TRUE(fs::is_directory(staging));
    EXPECT_TRUE(fs::is_empty(staging));

    // A root with missing parents passes the folder check as not found and is made with its
    // parents; reading the install package back shows nothing else was touched.
    const fs::path fresh = dir_ / "new" / "deep" / "Staging";
    ASSERT_TRUE(ResetStagingDirectory(fresh, Kept()));
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_EQ(Testing::ReadFile(installRoot() / "Packages" / "gloamvale_client.vdp"), "package");
}

// The download's lock file stays where it is: a run that holds it keeps the
// one lock every later download takes. Nested, the name is no staging file.
TEST_F(StagingReset, KeepsTheDownloadLockAndEmptiesTheRest) {
    const fs::path lock = staging() / "gloamvale_download.lock";
    WriteFile(lock, "");
    // The lock is a regular file at depth 0, so the tree check accepts it and the removal loop
    // skips its name.
    ASSERT_TRUE(ResetStagingDirectory(staging(), Kept()));
    EXPECT_TRUE(fs::is_regular_file(lock));
    EXPECT_FALSE(fs::exists(staging() / "Packages"));
    EXPECT_FALSE(fs::exists(staging() / "nested"));

    // At depth 1 the same name matches no staging suffix, so the whole tree is refused and nothing
    // is removed.
    WriteFile(staging() / "nested" / "gloamvale_download.lock", "");
    EXPECT_FALSE(ResetStagingDirectory(staging(), Kept()));
    EXPECT_TRUE(fs::exists(staging() / "nested" / "gloamvale_download.lock"));
}

TEST_F(StagingReset, RefusesFoldersThatHoldWhatMustStay) {
    // The link leads to the protected product root, so it must be refused through the link and not
    // by its text.
    fs::create_directory_symlink(productRoot(), dir_ / "product-link");
    // Covers file-system roots (each of the first four normalises to "/"), the home folder and its
    // parent, trailing "." and empty spellings, the temporary root above everything, a protected
    // path reached through "..", a relative path, and regular files.
    const fs::path refused[] = {
        "/",
        "/.",
        "/tmp/..",
        "//",
        dir_ / "home" / "player",
        dir_ / "home" / "player" / "",
        dir_ / "home",
        installRoot(),
        installRoot() / ".",
        dir_.path(),
        productRoot(),
        productRoot() / "Updates" / "Staging" / ".." / "..",
        productRoot() / "Updates" / "Rollback",
        dir_ / "product-link",
        "relative/Staging",
        // A file is not a staging folder: emptying it would delete it.
        productRoot() / "install_state.json",
        productRoot() / "Updates" / "Rollback" / "snapshot.vdp",
        installRoot() / "Packages" / "gloamvale_client.vdp",
    };
    // Both entry points are checked: the reset must fail through the same refusal and remove
    // nothing.
    for (const fs::path& staging : refused) {
        EXPECT_TRUE(CheckedStagingRoot(staging, Kept()).empty()) << staging;
        EXPECT_FALSE(ResetStagingDirectory(staging, Kept())) << staging;
    }
    EXPECT_EQ(Testing::ReadFile(productRoot() / "install_state.json"), "{}");
    EXPECT_EQ(Testing::ReadFile(productRoot() / "Updates" / "Rollback" / "snapshot.vdp"), "snapshot");
    // The staging folder's partial file survives because every refused root above it was refused
    // before any removal.
    EXPECT_EQ(Testing::ReadFile(staging() / "Packages" / "gloamvale_client.vdp.part"), "partial");
    EXPECT_EQ(Testing::ReadFile(installRoot() / "Packages" / "gloamvale_client.vdp"), "package");
}

TEST_F(StagingReset, RefusesFoldersThatHoldAKeptFile) {
    // A kept path may be a file: the folder that holds it, or any above it, stays.
    const fs::path package = installRoot() / "Packages" / "gloamvale_client.vdp";
    // Only the package is protected here, so the install root itself is no longer kept.
    const std::vector<fs::path> kept = {package};
    for (const fs::path& staging : {installRoot() / "Packages", installRoot() / "Packages" / "."}) {
        EXPECT_TRUE(CheckedStagingRoot(staging, kept).empty()) << staging;
        EXPECT_FALSE(ResetStagingDirectory(staging, kept)) << staging;
    }
    EXPECT_EQ(Testing::ReadFile(package), "package");
    // A sibling folder of the kept file is fine.
    EXPECT_TRUE(ResetStagingDirectory(installRoot() / "Staging", kept));
}

TEST_F(StagingReset, RemovesEverythingTheDownloadAndTheGatesWrite) {
    const fs::path packages = staging() / "Packages";
    // Each name ends with a staging suffix, or with one followed by its temporary suffix, and has
    // text before it, which the tree check requires.
    for (const char* name : {"gloamvale_client.vdp", "gloamvale_client.vdp.metadata.json",
                             "gloamvale_client.vdp.metadata.json.tmp", "gloamvale_client.vdp.quarantine.hash-mismatch",
                             "gloamvale_client.vdp.quarantine.signature-failure", "other.vdp"}) {
        WriteFile(packages / name, "launcher file");
    }
    WriteFile(staging() / "top.vdp", "staged at the top");
    // Empty folders pass the tree check at any depth, since only regular files are matched by
    // name.
    fs::create_directories(staging() / "Packages" / "empty" / "deeper");
    // What the game update and the launcher's self-update leave there.
    WriteFile(packages / "gloamvale_client.vdp.manifest.json", "verified manifest bytes");
    // The self-update names match on their own suffixes; the partial copy counts as the staged
    // executable's temporary sibling.
    for (const char* name : {"GloamvaleLauncher.staged.exe", "GloamvaleLauncher.staged.exe.part",
                             "launcher_restart_proof.json", "launcher_self_update_result.json"}) {
        WriteFile(staging() / "launcher" / name, "launcher file");
    }

    ASSERT_TRUE(ResetStagingDirectory(staging(), Kept()));
    EXPECT_TRUE(fs::is_directory(staging()));
    EXPECT_TRUE(fs::is_empty(staging()));
}

// A folder that holds anything the launcher does not write there is not a
// staging folder that went stale: it is left exactly as it is.
TEST_F(StagingReset, RemovesNothingFromAFolderWithOtherFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> add;
    };
    // Each case adds one entry the tree check rejects: no staging suffix, a suffix with nothing
    // before it (the check needs a longer name), a link, which is never accepted, or a FIFO, which
    // is not a regular file even with a ".vdp" name.
    const Case cases[] = {
        {"a file of another kind", [](const fs::path& root) { WriteFile(root / "notes.txt", "keep me"); }},
        {"a nested file of another kind",
         [](const fs::path& root) { WriteFile(root / "Packages" / "deep" / "passwd", "keep me"); }},
        {"a name that only starts like a package",
         [](const fs::path& root) { WriteFile(root / "Packages" / "client.vdp.bak", "keep me"); }},
        {"a suffix without a package name", [](const fs::path& root) { WriteFile(root / ".part", "keep me"); }},
        {"a symbolic link to a package",
         [this](const fs::path& root) {
             fs::create_symlink(installRoot() / "Packages" / "gloamvale_client.vdp", root / "linked.vdp");
         }},
        {"a symbolic link to a folder",
         [this](const fs::path& root) { fs::create_directory_symlink(dir_ / "home", root / "Packages" / "home"); }},
        {"an extension without a package name", [](const fs::path& root) { WriteFile(root / ".vdp", "keep me"); }},
        {"a FIFO", [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "pipe.vdp").c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh root, so one case's leftovers cannot cause the next
        // refusal.
        const fs::path root = dir_ / "cases" / "Staging";
        fs::remove_all(root);
        WriteFile(root / "Packages" / "gloamvale_client.vdp.part", "partial");
        c.add(root);
        // Listing the whole tree before and after shows that a refused reset removes nothing at
        // all, not just that the foreign entry stays.
        const std::vector<fs::path> before = Testing::ListTree(root);

        EXPECT_FALSE(ResetStagingDirectory(root, Kept())) << c.name;
        EXPECT_EQ(Testing::ListTree(root), before) << c.name;
        EXPECT_EQ(Testing::ReadFile(root / "Packages" / "gloamvale_client.vdp.part"), "partial") << c.name;
    }
    EXPECT_EQ(Testing::ReadFile(installRoot() / "Packages" / "gloamvale_client.vdp"), "package");
}

TEST_F(StagingReset, FailsWhenTheFolderCannotBeCreated) {
    WriteFile(dir_ / "blocker", "file");
    // A regular file stands where a parent folder must be made, so the reset reports failure.
    EXPECT_FALSE(ResetStagingDirectory(dir_ / "blocker" / "Staging", Kept()));
}

// Another process swaps the staging folder for a link to another folder that
// holds staging names too, and back, as fast as it can while the reset runs:
// the reset empties the staging folder or refuses, and the folder the link
// leads to keeps everything.
TEST_F(StagingReset, NeverEmptiesAFolderALinkLeadsTo) {
    // The other folder holds only staging names, so the tree check alone would accept it if the
    // reset followed the link.
    const fs::path other = dir_ / "other";
    WriteFile(other / "Packages" / "gloamvale_client.vdp", "someone else's package");
    WriteFile(other / "top.vdp", "someone else's package");
    const std::vector<fs::path> before = Testing::ListTree(other);
    // Forty rounds give the race repeated chances to land between the check and the removals.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // A package is staged again each round, so every reset has something to remove.
        WriteFile(staging() / "Packages" / "gloamvale_client.vdp", "staged");
        {
            const Testing::FolderSwapper swapper(staging(), other);
            // Its result is ignored: emptying and refusing are both allowed, and only the other
            // folder's tree is checked.
            ResetStagingDirectory(staging(), Kept());
        }
        // The listing is taken after the swapper's scope has ended.
        ASSERT_EQ(Testing::ListTree(other), before);
    }
}

}  // namespace
}  // namespace Gloamvale::Trust
