#include "trust/staging_reset.h"

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::WriteFile;

class StagingReset : public testing::Test {
protected:
    StagingReset() {
        env_.Set("HOME", (dir_ / "home" / "player").string());
        fs::create_directories(dir_ / "home" / "player");
        WriteFile(installRoot() / "Packages" / "gloamvale_client.vdp", "package");
        WriteFile(productRoot() / "install_state.json", "{}");
        WriteFile(productRoot() / "Updates" / "Rollback" / "snapshot.vdp", "snapshot");
        WriteFile(productRoot() / "Updates" / "Staging" / "download.part", "partial");
        fs::create_directories(productRoot() / "Updates" / "Staging" / "nested");
    }

    fs::path installRoot() const { return dir_ / "install"; }
    fs::path productRoot() const { return dir_ / "product"; }
    std::vector<fs::path> Kept() const {
        return {installRoot(), productRoot() / "Updates" / "Rollback", productRoot()};
    }

    Testing::TempDir dir_;
    Testing::EnvGuard env_;
};

TEST_F(StagingReset, EmptiesTheFolderAndCreatesMissingOnes) {
    const fs::path staging = productRoot() / "Updates" / "Staging";
    ASSERT_TRUE(ResetStagingDirectory(staging, Kept()));
    EXPECT_TRUE(fs::is_directory(staging));
    EXPECT_TRUE(fs::is_empty(staging));

    const fs::path fresh = dir_ / "new" / "deep" / "Staging";
    ASSERT_TRUE(ResetStagingDirectory(fresh, Kept()));
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_EQ(Testing::ReadFile(installRoot() / "Packages" / "gloamvale_client.vdp"), "package");
}

TEST_F(StagingReset, RefusesFoldersThatHoldWhatMustStay) {
    fs::create_directory_symlink(productRoot(), dir_ / "product-link");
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
    for (const fs::path& staging : refused) {
        EXPECT_TRUE(CheckedStagingRoot(staging, Kept()).empty()) << staging;
        EXPECT_FALSE(ResetStagingDirectory(staging, Kept())) << staging;
    }
    EXPECT_EQ(Testing::ReadFile(productRoot() / "install_state.json"), "{}");
    EXPECT_EQ(Testing::ReadFile(productRoot() / "Updates" / "Rollback" / "snapshot.vdp"), "snapshot");
    EXPECT_EQ(Testing::ReadFile(productRoot() / "Updates" / "Staging" / "download.part"), "partial");
    EXPECT_EQ(Testing::ReadFile(installRoot() / "Packages" / "gloamvale_client.vdp"), "package");
}

TEST_F(StagingReset, RefusesFoldersThatHoldAKeptFile) {
    // A kept path may be a file: the folder that holds it, or any above it, stays.
    const fs::path package = installRoot() / "Packages" / "gloamvale_client.vdp";
    const std::vector<fs::path> kept = {package};
    for (const fs::path& staging : {installRoot() / "Packages", installRoot() / "Packages" / "."}) {
        EXPECT_TRUE(CheckedStagingRoot(staging, kept).empty()) << staging;
        EXPECT_FALSE(ResetStagingDirectory(staging, kept)) << staging;
    }
    EXPECT_EQ(Testing::ReadFile(package), "package");
    // A sibling folder of the kept file is fine.
    EXPECT_TRUE(ResetStagingDirectory(installRoot() / "Staging", kept));
}

TEST_F(StagingReset, FailsWhenTheFolderCannotBeCreated) {
    WriteFile(dir_ / "blocker", "file");
    EXPECT_FALSE(ResetStagingDirectory(dir_ / "blocker" / "Staging", Kept()));
}

}  // namespace
}  // namespace Gloamvale::Launcher
