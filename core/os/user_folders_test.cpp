/*
 * Pins the lookup order of every folder getter through environment variables. SetUp clears each
 * variable the getters read and fixes HOME, so every case starts from the home fallbacks. Each
 * case then shows that a relative XDG value is ignored and an absolute one wins, and that a
 * Windows name wins when it is non-empty. The last tests cover the account-home fallback and which
 * runtime folders PrivateTempFolder accepts.
 */
#include "core/os/user_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

using Testing::EnvGuard;

class UserFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_DESKTOP_DIR"}) {
            // Unset so that variables from the caller's environment cannot change any expected
            // path.
            env_.Unset(name);
        }
        env_.Set("HOME", "/home/player");
    }
    EnvGuard env_;
};

TEST_F(UserFoldersTest, WindowsNamesComeFirstThenXdgThenHome) {
    using Getter = std::filesystem::path (*)();
    struct Case {
        const char* what;
        Getter get;
        const char* windowsVariable;
        const char* xdgVariable;
        // The last column is the expected result when no variable is set. A null variable name
        // means the getter does not read one.
        const char* homeFallback;
    } cases[] = {
        {"local", LocalAppDataFolder, "LOCALAPPDATA", "XDG_DATA_HOME", "/home/player/.local/share"},
        {"roaming", RoamingAppDataFolder, "APPDATA", "XDG_CONFIG_HOME", "/home/player/.config"},
        {"cache", CacheHomeFolder, nullptr, "XDG_CACHE_HOME", "/home/player/.cache"},
        {"profile", UserProfileFolder, "USERPROFILE", nullptr, "/home/player"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.get(), c.homeFallback);
        if (c.xdgVariable != nullptr) {
            env_.Set(c.xdgVariable, "relative/ignored");
            // A relative XDG value changes nothing.
            EXPECT_EQ(c.get(), c.homeFallback);
            env_.Set(c.xdgVariable, "/xdg/place");
            EXPECT_EQ(c.get(), "/xdg/place");
        }
        if (c.windowsVariable != nullptr) {
            // The XDG variable set just before still applies, so the result is "/xdg/place"; for
            // profile it is HOME.
            env_.Set(c.windowsVariable, "");  // empty reads as unset
            EXPECT_NE(c.get(), "");
            env_.Set(c.windowsVariable, "/pinned");
            EXPECT_EQ(c.get(), "/pinned");
        }
    }
}

TEST_F(UserFoldersTest, DesktopFolderPrefersTheProfileThenXdgThenHome) {
    // With no variable set, the result is HOME with "Desktop" appended.
    EXPECT_EQ(DesktopFolder(), "/home/player/Desktop");
    env_.Set("XDG_DESKTOP_DIR", "relative/ignored");
    EXPECT_EQ(DesktopFolder(), "/home/player/Desktop");
    env_.Set("XDG_DESKTOP_DIR", "/xdg/Schreibtisch");
    EXPECT_EQ(DesktopFolder(), "/xdg/Schreibtisch");
    env_.Set("USERPROFILE", "/pinned");
    // USERPROFILE wins over the XDG value set before it, and gains "/Desktop".
    EXPECT_EQ(DesktopFolder(), "/pinned/Desktop");
}

TEST_F(UserFoldersTest, WithoutHomeTheAccountsHomeIsUsed) {
    env_.Unset("HOME");
    // With HOME unset, the value comes from the account entry, so only its form is checked.
    const std::filesystem::path home = HomeFolder();
    EXPECT_TRUE(home.is_absolute()) << home;
    // LocalAppDataFolder follows the same home fallback.
    EXPECT_EQ(LocalAppDataFolder(), home / ".local" / "share");
}

TEST_F(UserFoldersTest, PrivateTempFolderAcceptsOnlyAPrivateRealDirectory) {
    const Testing::TempDir dir;
    const std::filesystem::path runtime = dir / "runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    env_.Set("XDG_RUNTIME_DIR", runtime.string());
    // A real 0700 folder owned by the test user is accepted as it is.
    EXPECT_EQ(PrivateTempFolder(), runtime);

    ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    // Group and other write permission make the folder refused, which gives empty.
    EXPECT_EQ(PrivateTempFolder(), "");

    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    std::filesystem::create_directory_symlink(runtime, dir / "link");
    env_.Set("XDG_RUNTIME_DIR", (dir / "link").string());
    // A link to the accepted folder is refused as well.
    EXPECT_EQ(PrivateTempFolder(), "");

    env_.Unset("XDG_RUNTIME_DIR");
    const std::filesystem::path fallback = PrivateTempFolder();
    // The fallback is made in the real /tmp and is left there once the test ends.
    EXPECT_EQ(fallback, "/tmp/gloamvale-" + std::to_string(::geteuid()));
    struct stat info {};
    // lstat, so the mode checked is the folder's own and not a link target's.
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace Gloamvale::Core::Os
