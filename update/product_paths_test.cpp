/*
 * Checks the product layout under a set LOCALAPPDATA, the product-name override, relative roots,
 * the fallback chain when no data-folder variable is set, and that ReadEnvString reads an empty
 * variable as unset. Each test sets the variables it depends on through EnvGuard before calling
 * the code.
 */
#include "update/product_paths.h"

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Update {
namespace {

using Testing::EnvGuard;
using Testing::TempDir;

TEST(ProductPathsTest, LayoutBelowLocalAppData) {
    EnvGuard env;
    env.Set("LOCALAPPDATA", "/data/local");
    env.Unset("GLOAMVALE_PRODUCT_NAME");
    const LocalProductPaths paths = GetLocalProductPaths();
    EXPECT_EQ(paths.productRoot, "/data/local/Gloamvale");
    EXPECT_EQ(paths.stateFile, "/data/local/Gloamvale/install_state.json");
    EXPECT_EQ(paths.snapshotsDir, "/data/local/Gloamvale/Updates/ManifestSnapshots");
    EXPECT_EQ(paths.stagingDir, "/data/local/Gloamvale/Updates/Staging");
    EXPECT_EQ(paths.rollbackDir, "/data/local/Gloamvale/Updates/Rollback");
    EXPECT_EQ(RememberEmailPath(), "/data/local/Gloamvale/remember_email.txt");
}

TEST(ProductPathsTest, ProductNameOverride) {
    const struct {
        const char* name;
        const char* productRoot;
    } cases[] = {
        {"", "/base/Gloamvale"},
        {"Other", "/base/Other"},
        {"Two/Levels", "/base/Two/Levels"},
        {"/elsewhere/Product", "/elsewhere/Product"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each case sets its variables through its own guard.
        EnvGuard env;
        env.Set("LOCALAPPDATA", "/base");
        env.Set("GLOAMVALE_PRODUCT_NAME", c.name);
        const LocalProductPaths paths = GetLocalProductPaths();
        EXPECT_EQ(paths.productRoot, c.productRoot) << c.name;
        EXPECT_EQ(paths.stateFile, std::filesystem::path(c.productRoot) / "install_state.json") << c.name;
        // The remembered e-mail never follows the product name.
        EXPECT_EQ(RememberEmailPath(), "/base/Gloamvale/remember_email.txt") << c.name;
    }
}

TEST(ProductPathsTest, RelativeRootGivesRelativePaths) {
    EnvGuard env;
    env.Unset("GLOAMVALE_PRODUCT_NAME");
    const LocalProductPaths paths = BuildLocalProductPaths("rel");
    EXPECT_EQ(paths.stateFile, "rel/Gloamvale/install_state.json");
    // "rel" has no root, so every path joined below it stays relative too.
    EXPECT_TRUE(paths.snapshotsDir.is_relative());
}

TEST(ProductPathsTest, FallbacksStayPerUser) {
    TempDir home;
    EnvGuard env;
    env.Unset("LOCALAPPDATA");
    env.Unset("XDG_DATA_HOME");
    env.Unset("GLOAMVALE_PRODUCT_NAME");
    env.Set("HOME", home.path().string());
    env.Set("USERPROFILE", "/profile");
    // With no LOCALAPPDATA or XDG_DATA_HOME the data folder is HOME/.local/share. USERPROFILE is
    // set but unused, since RememberEmailPath falls back to it only when the data folder is empty.
    EXPECT_EQ(GetLocalProductPaths().productRoot, home.path() / ".local/share/Gloamvale");
    EXPECT_EQ(RememberEmailPath(), home.path() / ".local/share/Gloamvale/remember_email.txt");

    env.Set("XDG_DATA_HOME", "/xdg/data");
    // An absolute XDG_DATA_HOME takes over from HOME.
    EXPECT_EQ(GetLocalProductPaths().stateFile, "/xdg/data/Gloamvale/install_state.json");

    // A relative XDG value is ignored, as the base-directory rules ask.
    env.Set("XDG_DATA_HOME", "relative");
    EXPECT_EQ(GetLocalProductPaths().productRoot, home.path() / ".local/share/Gloamvale");
}

TEST(ProductPathsTest, ReadEnvStringTreatsEmptyAsUnset) {
    EnvGuard env;
    env.Set("GLOAMVALE_TEST_VALUE", "");
    // Both the empty and the unset variable read as "", so callers cannot tell them apart.
    EXPECT_EQ(ReadEnvString("GLOAMVALE_TEST_VALUE"), "");
    env.Unset("GLOAMVALE_TEST_VALUE");
    EXPECT_EQ(ReadEnvString("GLOAMVALE_TEST_VALUE"), "");
    env.Set("GLOAMVALE_TEST_VALUE", "x y");
    EXPECT_EQ(ReadEnvString("GLOAMVALE_TEST_VALUE"), "x y");
}

}  // namespace
}  // namespace Gloamvale::Update
