// The player's start: the launcher started with no argument opens its window
// on a private X server and is driven by injected input (xdotool). The player
// signs in against the account service double, the game installs from a real
// content host (nginx over HTTPS) and PLAY starts the installed client, here
// the process probe, which records how it was started. The same road runs
// as a player on a second account too, from setup's install to its repair,
// uninstall and a new install.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/launcher/services/game_update_driver.h"
#include "core/os/process.h"
#include "core/path_output.h"
#include "platform/launcher_screens.h"
#include "platform/launcher_window_config.h"
#include "platform/long_status_texts_testing.h"
#include "platform/text_ink_testing.h"
#include "tests/support/account_service_double.h"
#include "tests/support/env_guard.h"
#include "tests/support/game_release.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/manifest_text.h"
#include "tests/support/nginx_server.h"
#include "tests/support/player_account.h"
#include "tests/support/player_session.h"
#include "tests/support/process_probe.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/setup_payload.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "tests/support/xvfb_display.h"
#include "tests/support/xwd_image.h"
#include "update/install_state.h"
#include "update/installed_build.h"
#include "update/manifest_fetch.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::Rgb;
using Testing::WriteFile;
using Testing::XwdImage;
using Clock = std::chrono::steady_clock;

// The launcher window is 1000 x 620; on a screen of exactly that size it lies
// at (0, 0), so screen pixels are window pixels.
constexpr int kWidth = 1000;
constexpr int kHeight = 620;
// "Log in": (W - 124, H - 60, 104, 38). PLAY: (W/2 - 110, 288, 220, 56).
constexpr int kLogInX = kWidth - 124 + 52, kLogInY = kHeight - 60 + 19;
constexpr int kPlayX = kWidth / 2, kPlayY = 288 + 28;
// A point inside each button clear of its label, where its fill shows.
constexpr int kLogInFillX = kWidth - 124 + 8;
constexpr int kPlayFillX = kWidth / 2 - 110 + 14;
constexpr Rgb kAccent{0x3f, 0xb9, 0xd6};
constexpr Rgb kAccentHovered{0x59, 0xd3, 0xf0};  // the accent brightened by 26

constexpr const char* kEmail = "pilot@example.com";
constexpr const char* kPassword = "Quiet Harbour Lantern 58";
constexpr const char* kAccessToken = "window-test-access-token-5d21e9";
// A password with accented letters, typed as it is.
constexpr const char* kAccentedPassword = "J\xC3\xB6rg-\xC3\xBCn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9-Pass-42";

bool Near(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// Polls until `done` holds or `limit` passes.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Injected input on the display of `x`, as a person's keyboard and mouse.
Testing::ProgramRun Xdotool(const Testing::XvfbDisplay& x, const std::vector<std::string>& args) {
    std::vector<std::string> bounded = {"60", "xdotool"};
    bounded.insert(bounded.end(), args.begin(), args.end());
    return Testing::RunProgram("/usr/bin/timeout", bounded, {.setEnv = {"DISPLAY=" + x.display()}});
}

bool ScreenPixelIs(const Testing::XvfbDisplay& x, int pointX, int pointY, const Rgb& colour) {
    const XwdImage screen = Testing::ReadXwdFile(x.framebufferFile());
    return screen.ok() && screen.width == kWidth && screen.height == kHeight && Near(screen.At(pointX, pointY), colour);
}

// Moves the pointer onto a button and waits until the window has drawn the
// button hovered: the window reads the pointer once per frame, so a click
// sent before that would land where the pointer was.
bool HoverButton(const Testing::XvfbDisplay& x, int pointX, int pointY, int fillX) {
    if (Xdotool(x, {"mousemove", "--sync", std::to_string(pointX), std::to_string(pointY)}).exitCode != 0) {
        return false;
    }
    return Eventually([&] { return ScreenPixelIs(x, fillX, pointY, kAccentHovered); }, std::chrono::seconds(30));
}

// Writes what the screen shows now into the build folder; its path.
fs::path KeepScreen(const Testing::XvfbDisplay& x, const std::string& fileName) {
    const char* buildDir = std::getenv("GLOAMVALE_TEST_BINARY_DIR");
    const fs::path png = fs::path(buildDir != nullptr ? buildDir : ".") / fileName;
    const XwdImage screen = Testing::ReadXwdFile(x.framebufferFile());
    if (!screen.ok() || !Testing::WritePngFile(png, screen.width, screen.height, screen.pixels)) {
        return {};
    }
    return png;
}

// Clicks the window's close box, as the player does; false when the box was
// never drawn hovered or xdotool failed.
bool ClickCloseBox(const Testing::XvfbDisplay& x) {
    constexpr int kCloseX = kWidth - 12, kCloseY = 8;
    const auto closeHovered = [&] {
        const XwdImage screen = Testing::ReadXwdFile(x.framebufferFile());
        return screen.ok() && screen.At(kCloseX, kCloseY).r > 120 && screen.At(kCloseX, kCloseY).g < 100;
    };
    // From elsewhere: a pointer left on the box by an earlier window would
    // not move, and the window would not see it there. (A move with "--sync"
    // to where the pointer already is waits long for nothing.)
    return Xdotool(x, {"mousemove", "--sync", std::to_string(kWidth / 3), std::to_string(kHeight / 3)}).exitCode == 0 &&
           Xdotool(x, {"mousemove", "--sync", std::to_string(kCloseX), std::to_string(kCloseY)}).exitCode == 0 &&
           Eventually(closeHovered, std::chrono::seconds(30)) && Xdotool(x, {"click", "1"}).exitCode == 0;
}

// Every file below `root` whose bytes contain `text`.
std::vector<fs::path> FilesBelowHolding(const fs::path& root, const std::string& text) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && ReadFile(entry.path()).find(text) != std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Types the sign-in into the window and presses "Log in": the e-mail field
// has the focus, Tab moves to the password, and the pointer rests on "Log
// in", so the keys go to the window. What failed; empty when all went in.
std::string SignIn(const Testing::XvfbDisplay& x) {
    if (!Eventually([&] { return ScreenPixelIs(x, kLogInFillX, kLogInY, kAccent); }, std::chrono::seconds(60))) {
        return "the sign-in screen was never drawn";
    }
    if (!HoverButton(x, kLogInX, kLogInY, kLogInFillX)) {
        return "\"Log in\" was never drawn hovered";
    }
    for (const std::vector<std::string>& keys : std::vector<std::vector<std::string>>{
             {"type", "--delay", "15", kEmail}, {"key", "Tab"}, {"type", "--delay", "15", kPassword}, {"click", "1"}}) {
        if (Xdotool(x, keys).exitCode != 0) {
            return "xdotool " + keys.front() + " failed";
        }
    }
    return {};
}

// Signed in, the game installs in the background; PLAY lights up when the
// client is ready. What failed, with the screen kept; empty when it lit up.
std::string WaitForPlay(const Testing::XvfbDisplay& x) {
    if (!Eventually([&] { return ScreenPixelIs(x, kPlayFillX, kPlayY, kAccent); }, std::chrono::seconds(180))) {
        return "PLAY never became ready; the screen: " + KeepScreen(x, "launcher-window-failure.png").string();
    }
    return {};
}

// The account service saw the typed sign-in; the requests it saw otherwise.
std::string MissingSignIn(const Testing::AccountServiceDouble& account) {
    std::string requests;
    for (const Testing::ScriptedRequest& request : account.requests()) {
        if (request.target == "/api/auth/login" &&
            request.body.find(std::string("\"") + kEmail + "\"") != std::string::npos &&
            request.body.find(kPassword) != std::string::npos) {
            return {};
        }
        requests += request.target + " " + request.body + "\n";
    }
    return "no sign-in with the typed e-mail and password among:\n" + requests;
}

// The launcher under test, started in its own session so that everything it
// started can be ended with it when the test fails half-way.
class BackgroundLauncher {
public:
    BackgroundLauncher(const fs::path& launcher, const fs::path& workingDirectory, const fs::path& output) {
        Core::Os::SpawnRequest request;
        request.executable = "/bin/sh";
        request.arguments = {"-c", "exec \"$0\" >\"$1\" 2>&1", launcher.string(), output.string()};
        request.workingDirectory = workingDirectory;
        request.newSession = true;
        pid_ = Core::Os::SpawnProcess(request).pid;
    }
    ~BackgroundLauncher() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BackgroundLauncher(const BackgroundLauncher&) = delete;
    BackgroundLauncher& operator=(const BackgroundLauncher&) = delete;

    bool started() const { return pid_ > 0; }
    // The launcher's own process id: its shell ran it in its place.
    pid_t pid() const { return pid_; }

    // The exit code once the launcher has ended within `limit`.
    std::optional<int> WaitForExit(std::chrono::seconds limit) {
        std::optional<int> code;
        Eventually(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) {
                    return false;
                }
                pid_ = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            limit);
        return code;
    }

private:
    pid_t pid_ = -1;
};

// A program of the player's (the installed launcher started with no
// argument, setup...) run to its end on a thread of the test while the test
// drives its window or reads its output, which goes to a file as it comes.
// Its shell records the program's process id first, so that a test that
// stops half-way ends it.
class PlayerProgram {
public:
    PlayerProgram(const fs::path& program, const fs::path& folder, const Testing::ProgramOptions& options,
                  const std::vector<std::string>& args = {}, const std::string& name = "launcher")
        : pidFile_(folder / (name + ".pid")), output_(folder / (name + ".out")) {
        std::vector<std::string> shell = {"-c",
                                          "echo $$ >\"$1\"; out=\"$2\"; shift 2; exec \"$0\" \"$@\" >\"$out\" 2>&1",
                                          program.string(), pidFile_.string(), output_.string()};
        shell.insert(shell.end(), args.begin(), args.end());
        run_ = std::async(std::launch::async,
                          [shell, options] { return Testing::RunProgram("/bin/sh", shell, options).exitCode; });
    }
    ~PlayerProgram() {
        if (!run_.valid() || run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            return;
        }
        // Root may end the player's process.
        if (const pid_t number = pid(); number > 0) {
            ::kill(number, SIGKILL);
        }
        run_.wait();
    }
    PlayerProgram(const PlayerProgram&) = delete;
    PlayerProgram& operator=(const PlayerProgram&) = delete;

    std::string Output() const { return fs::exists(output_) ? ReadFile(output_) : std::string(); }

    // The program's process id, once its shell has recorded it; 0 otherwise.
    pid_t pid() const {
        std::string pid;
        Eventually([&] { return !(pid = fs::exists(pidFile_) ? ReadFile(pidFile_) : "").empty(); },
                   std::chrono::seconds(10));
        return static_cast<pid_t>(std::atoi(pid.c_str()));
    }

    bool Running() const { return run_.valid() && run_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }

    // The output holds `text` while the program still runs: it came before
    // whatever the program waits for. False when the program ended first.
    bool ShowsWhileRunning(const std::string& text) const {
        bool shown = false;
        Eventually(
            [&] {
                shown = Output().find(text) != std::string::npos;
                return shown || !Running();
            },
            std::chrono::seconds(60));
        return shown && Running();
    }

    // The exit code once the program has ended within `limit`.
    std::optional<int> WaitForExit(std::chrono::seconds limit) {
        if (run_.wait_for(limit) != std::future_status::ready) {
            return std::nullopt;
        }
        return run_.get();
    }

private:
    fs::path pidFile_;
    fs::path output_;
    std::future<int> run_;
};

class LauncherWindowStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install_);
        fs::copy_file(Testing::BuiltProgram("GloamvaleLauncher.exe"), install_ / "GloamvaleLauncher.exe");
        fs::create_directories(sandbox_ / "run");
        for (const char* folder : {"home", "runtime"}) {
            fs::create_directories(sandbox_ / folder);
            fs::permissions(sandbox_ / folder, fs::perms::owner_all, fs::perm_options::replace);
        }
    }

    // The player's folders in the sandbox, the window on `x`, the content
    // host and the account service; the settings that would point elsewhere
    // are cleared.
    void PointAtSandbox(Testing::EnvGuard& env, Testing::XvfbDisplay& x, Testing::NginxServer& host,
                        Testing::AccountServiceDouble& account) {
        env.Set("DISPLAY", x.display());
        env.Set("HOME", (sandbox_ / "home").string());
        env.Set("XDG_RUNTIME_DIR", (sandbox_ / "runtime").string());
        env.Set("LOCALAPPDATA", local_.string());
        env.Set("APPDATA", (sandbox_ / "roaming").string());
        env.Set("USERPROFILE", sandbox_.path().string());
        env.Set("XDG_CACHE_HOME", (sandbox_ / "cache").string());
        env.Set("GLOAMVALE_TEST_MANIFEST_URL", host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"));
        env.Set("GLOAMVALE_API_BASE_URL", account.baseUrl());
        env.Set("GLOAMVALE_GAME_SERVER_HOST", "127.0.0.1");
        for (const char* name : {"SDL_VIDEODRIVER", "GLOAMVALE_CACHE_DIR", "GLOAMVALE_UPDATE_STAGING_DIR",
                                 "GLOAMVALE_PRODUCT_NAME", "GLOAMVALE_GAME_TLS", "GLOAMVALE_CLIENT_EXE",
                                 "GLOAMVALE_CLIENT_SIGNATURE"}) {
            env.Unset(name);
        }
    }

    // Publishes game build 180 whose client is the process probe.
    void PublishClientBuild() {
        Testing::PublishGameRelease(content_, std::string(Update::CurrentPlatformName()), "180",
                                    {{"GloamvaleClient.exe", ReadFile(Testing::ProcessProbeProgram())},
                                     {"data/sectors.txt", "sector map of build 180"}});
    }

    Testing::TempDir sandbox_{"gloamvale-window-start"};
    fs::path install_ = sandbox_ / "install";
    fs::path content_ = sandbox_ / "content";
    fs::path local_ = sandbox_ / "local";
};

TEST_F(LauncherWindowStartTest, SignInUpdateAndPlayStartTheClientWithTheSessionToken) {
    PublishClientBuild();
    Testing::NginxServer host(content_);
    ASSERT_TRUE(host.running()) << host.ErrorLog();
    Testing::AccountServiceDouble account;
    account.Answer("/api/auth/login", {200, Testing::AccountSessionBody("a2c4e6f8-1b3d-4f5a-8c7e-9d0b1a2c3e4f",
                                                                        kAccessToken),
                                       {}});
    Testing::XvfbDisplay x(kWidth, kHeight);
    ASSERT_TRUE(x.running()) << x.error();

    const fs::path record = sandbox_ / "client-record.json";
    Testing::EnvGuard env;
    PointAtSandbox(env, x, host, account);
    env.Set("GLOAMVALE_PROBE_RECORD", record.string());

    const fs::path output = sandbox_ / "launcher.out";
    BackgroundLauncher launcher(install_ / "GloamvaleLauncher.exe", sandbox_ / "run", output);
    ASSERT_TRUE(launcher.started());
    const auto launcherOutput = [&] { return fs::exists(output) ? ReadFile(output) : std::string(); };

    const std::string signIn = SignIn(x);
    ASSERT_EQ(signIn, "") << launcherOutput();
    const std::string play = WaitForPlay(x);
    ASSERT_EQ(play, "") << launcherOutput();
    EXPECT_FALSE(KeepScreen(x, "launcher-main-screen.png").empty());

    const Update::LocalInstallStateResult state =
        Update::LoadLocalInstallState(local_ / "Gloamvale/install_state.json");
    ASSERT_TRUE(state.ok) << state.message;
    EXPECT_EQ(state.state.installedGameBuild, 180) << launcherOutput();

    ASSERT_TRUE(HoverButton(x, kPlayX, kPlayY, kPlayFillX)) << launcherOutput();
    ASSERT_EQ(Xdotool(x, {"click", "1"}).exitCode, 0);
    const std::optional<int> exitCode = launcher.WaitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(exitCode.has_value()) << "the window stayed open after PLAY\n" << launcherOutput();
    EXPECT_EQ(*exitCode, 0) << launcherOutput();
    EXPECT_NE(launcherOutput().find("Play: client launch started ("), std::string::npos) << launcherOutput();

    EXPECT_EQ(MissingSignIn(account), "");

    // The client: started from its folder with the arguments of a loopback
    // game server (no TLS) and the token file, which holds the session's
    // token and is readable by the player alone.
    const std::optional<Testing::ProbeRecord> client = Testing::WaitForProbeRecord(record);
    ASSERT_TRUE(client.has_value()) << launcherOutput();
    const fs::path clientPath = install_ / "Game/GloamvaleClient.exe";
    const fs::path tokenFile = local_ / "Gloamvale/SessionHandoff/game-session.token";
    EXPECT_EQ(client->argv, (std::vector<std::string>{clientPath.string(), "--play-mp", "127.0.0.1", "--token-file",
                                                      tokenFile.string()}))
        << launcherOutput();
    EXPECT_EQ(fs::path(client->cwd), clientPath.parent_path());
    EXPECT_EQ(ReadFile(tokenFile), kAccessToken);
    struct stat info {};
    ASSERT_EQ(::stat(tokenFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The password was sent, never written down.
    EXPECT_EQ(FilesBelowHolding(sandbox_.path(), kPassword), std::vector<fs::path>{});
    EXPECT_EQ(launcherOutput().find(kAccessToken), std::string::npos);
}

// Whether the launcher's output or one of its logs below `folder` holds `line`.
bool LoggedBelow(const fs::path& folder, const std::string& output, const std::string& line) {
    if (output.find(line) != std::string::npos) {
        return true;
    }
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->is_regular_file(error) && ReadFile(entry->path()).find(line) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The window's update judges the folders it writes as "--game-update" does:
// a staging folder whose ACL lets another account write stops it before
// anything is fetched, in the one line naming that folder, and nothing is
// written there.
TEST_F(LauncherWindowStartTest, AFolderTheUpdateWritesThatOthersMayChangeStopsTheWindowsUpdate) {
    PublishClientBuild();
    Testing::NginxServer host(content_);
    ASSERT_TRUE(host.running()) << host.ErrorLog();
    Testing::AccountServiceDouble account;
    account.Answer("/api/auth/login", {200, Testing::AccountSessionBody("a2c4e6f8-1b3d-4f5a-8c7e-9d0b1a2c3e4f",
                                                                        kAccessToken),
                                       {}});
    const fs::path staging = local_ / "Gloamvale/Updates/Staging";
    fs::create_directories(staging);
    if (std::system(("setfacl -m u:65534:rwx '" + staging.string() + "'").c_str()) != 0) {
        GTEST_SKIP() << "could not give another account an ACL here";
    }
    Testing::XvfbDisplay x(kWidth, kHeight);
    ASSERT_TRUE(x.running()) << x.error();

    Testing::EnvGuard env;
    PointAtSandbox(env, x, host, account);

    const fs::path output = sandbox_ / "launcher.out";
    BackgroundLauncher launcher(install_ / "GloamvaleLauncher.exe", sandbox_ / "run", output);
    ASSERT_TRUE(launcher.started());
    const auto launcherOutput = [&] { return fs::exists(output) ? ReadFile(output) : std::string(); };
    ASSERT_EQ(SignIn(x), "") << launcherOutput();

    const std::string line =
        "Game update refused the folder " + Core::FormatQuotedPath(staging) + ": writable by another account.";
    EXPECT_TRUE(Eventually([&] { return LoggedBelow(sandbox_ / "run", launcherOutput(), line); },
                           std::chrono::seconds(60)))
        << launcherOutput();
    EXPECT_EQ(host.AccessLog().find("/gloamvale/Packages/"), std::string::npos) << "nothing is fetched";
    EXPECT_TRUE(fs::is_empty(staging));
    EXPECT_FALSE(fs::exists(install_ / "Game/GloamvaleClient.exe"));
    EXPECT_EQ(MissingSignIn(account), "");
}

// What a write to the entry at `path` would change: its file, size and
// modification time; empty when nothing is there.
std::string EntryStamp(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return {};
    }
    return std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// Every entry below `root` with its stamp.
std::map<fs::path, std::string> TreeOf(const fs::path& root) {
    std::map<fs::path, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        tree[entry.path()] = EntryStamp(entry.path());
    }
    return tree;
}

// Setup's repair and uninstall, as the tests beside a launcher run them.
struct MaintenanceCommand {
    std::vector<std::string> args;
    std::string word;
};
const MaintenanceCommand kMaintenanceCommands[] = {{{"--repair"}, "Repair"},
                                                   {{"--uninstall", "--confirm-uninstall"}, "Uninstall"}};

// Setup's repair and uninstall beside the player's open launcher window,
// with the real programs: the window holds the install it runs from, so
// both wait for it and, while it stays open, refuse naming it and its
// process; closed within the wait, they go ahead.
class WindowBesideSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"home", "runtime", "run"}) {
            fs::create_directories(box_.dir / folder);
            fs::permissions(box_.dir / folder, fs::perms::owner_all, fs::perm_options::replace);
        }
        const Testing::ProgramRun install = Setup({"--install", "--no-launch"});
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
        env_.Set("DISPLAY", x_.display());
        for (const std::string& entry : Environment()) {
            const std::size_t equals = entry.find('=');
            env_.Set(entry.substr(0, equals), entry.substr(equals + 1));
        }
        // Nothing answers: the launcher's own update check and the status
        // probe fail at once.
        env_.Set("GLOAMVALE_TEST_MANIFEST_URL",
                 "https://127.0.0.1:9/gloamvale/manifests/dev/launcher_manifest_v1.json");
        env_.Set("GLOAMVALE_API_BASE_URL", "https://127.0.0.1:9");
        env_.Set("GLOAMVALE_GAME_SERVER_HOST", "127.0.0.1");
        for (const char* name : {"SDL_VIDEODRIVER", "GLOAMVALE_CACHE_DIR", "GLOAMVALE_UPDATE_STAGING_DIR",
                                 "GLOAMVALE_PRODUCT_NAME", "GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS"}) {
            env_.Unset(name);
        }
    }

    std::vector<std::string> Environment() const {
        return {"LOCALAPPDATA=" + (box_.dir / "local").string(), "APPDATA=" + (box_.dir / "roaming").string(),
                "USERPROFILE=" + box_.dir.path().string(), "HOME=" + (box_.dir / "home").string(),
                "XDG_RUNTIME_DIR=" + (box_.dir / "runtime").string()};
    }

    // Setup as the player runs it, waiting up to `lockWaitMs` for a run
    // that holds the install.
    Testing::ProgramOptions SetupOptions(int lockWaitMs = 30000) const {
        std::vector<std::string> env = Environment();
        env.push_back("GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS=" + std::to_string(lockWaitMs));
        return {.workingDirectory = box_.dir / "run",
                .setEnv = env,
                .unsetEnv = {"GLOAMVALE_CACHE_DIR", "GLOAMVALE_PRODUCT_NAME"}};
    }
    Testing::ProgramRun Setup(const std::vector<std::string>& args, int lockWaitMs = 30000) const {
        return Testing::RunProgram(box_.payload / "GloamvaleSetup.exe", args, SetupOptions(lockWaitMs));
    }

    // The installed launcher's window, once it is drawn.
    std::unique_ptr<BackgroundLauncher> OpenWindow(const std::string& outputName) {
        auto launcher = std::make_unique<BackgroundLauncher>(box_.installRoot / "GloamvaleLauncher.exe",
                                                             box_.dir / "run", box_.dir / outputName);
        EXPECT_TRUE(launcher->started());
        EXPECT_TRUE(
            Eventually([&] { return ScreenPixelIs(x_, kLogInFillX, kLogInY, kAccent); }, std::chrono::seconds(60)))
            << "the window was never drawn";
        return launcher;
    }

    // The command, waiting 300 ms, beside the launcher `pid` that holds the
    // install, its window open or (`starting`) not yet: it says at once that
    // it waits for that, then refuses naming it.
    void ExpectRefusedBesideLauncher(const MaintenanceCommand& command, pid_t pid, bool starting = false) const {
        const std::string holder = "(GloamvaleLauncher.exe, process " + std::to_string(pid) + ")";
        const Testing::ProgramRun refused = Setup(command.args, 300);
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        const std::string waited =
            starting ? "the Gloamvale launcher of this install, which is starting or updating itself "
                     : "the Gloamvale window of this install to close ";
        EXPECT_EQ(refused.out.rfind(command.word + " waits up to 300 milliseconds for " + waited + holder + ".\n", 0),
                  0u)
            << refused.out;
        const std::string refusal =
            starting ? "the Gloamvale launcher of this install is starting or updating itself " + holder +
                           ". Close the Gloamvale window once it opens, then run it again.\n"
                     : "the Gloamvale window of this install is open " + holder +
                           ". Close the Gloamvale window, then run it again.\n";
        EXPECT_NE(refused.out.find("\n" + command.word + " did not run: " + refusal), std::string::npos)
            << refused.out;
    }

    // The first window of the install, signed in and past its own update
    // (it found no update server, its screen kept as `firstScreenName` if it
    // did not show so), then a second opened on top of it and signed in.
    void OpenSecondWindowOverFirst(std::unique_ptr<BackgroundLauncher>& first,
                                   std::unique_ptr<BackgroundLauncher>& second, const std::string& firstScreenName);

    // Closes the window with its title bar's close box, as the player does.
    bool CloseWindow(BackgroundLauncher& launcher) {
        if (!ClickCloseBox(x_)) {
            return false;
        }
        const std::optional<int> exitCode = launcher.WaitForExit(std::chrono::seconds(30));
        return exitCode.has_value() && *exitCode == 0;
    }

    Testing::SetupSandbox box_{true};
    Testing::XvfbDisplay x_{kWidth, kHeight};
    Testing::EnvGuard env_;
};

TEST_F(WindowBesideSetupTest, RepairAndUninstallWaitForTheOpenWindowOrRefuseNamingIt) {
    ASSERT_TRUE(x_.running()) << x_.error();
    std::unique_ptr<BackgroundLauncher> window = OpenWindow("window-1.out");
    const std::map<fs::path, std::string> before = TreeOf(box_.installRoot);
    for (const MaintenanceCommand& command : kMaintenanceCommands) {
        SCOPED_TRACE(command.word);
        ExpectRefusedBesideLauncher(command, window->pid());
        EXPECT_EQ(TreeOf(box_.installRoot), before) << "written beside the open window";
        EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
    }

    // Closed while they wait, they go ahead: the repair, then, beside a new
    // window, the uninstall; after which a new install works.
    for (const MaintenanceCommand& command : kMaintenanceCommands) {
        SCOPED_TRACE(command.word);
        if (!window) {
            window = OpenWindow("window-" + command.word + ".out");
        }
        PlayerProgram waiting(box_.payload / "GloamvaleSetup.exe", box_.dir / "run", SetupOptions(), command.args,
                              "setup-" + command.word);
        ASSERT_TRUE(waiting.ShowsWhileRunning(command.word + " waits up to 30 seconds for the Gloamvale window"))
            << "setup never waited beside the window: " << waiting.Output();
        ASSERT_TRUE(CloseWindow(*window)) << "the window did not close";
        window.reset();
        EXPECT_EQ(waiting.WaitForExit(std::chrono::seconds(60)), std::optional<int>(0)) << waiting.Output();
    }
    EXPECT_FALSE(fs::exists(box_.installRoot));
    const Testing::ProgramRun install = Setup({"--install", "--no-launch"});
    EXPECT_EQ(install.exitCode, 0) << install.out << install.err;
}

// The main screen's line under PLAY in `color`, as the window lays it out
// for the state `set` gives: the ink within the rows between PLAY and the
// service status line, where no other text lies.
Platform::Testing::TextInk MainScreenLineInk(const std::function<void(Platform::LauncherUiState&)>& set,
                                             std::uint32_t color) {
    Platform::LauncherWindowConfig config = Platform::MakeDefaultLauncherWindowConfig();
    config.devSignedIn = true;
    config.onFrame = [set](Platform::LauncherUiState& state, double) { set(state); };
    const Platform::LauncherFormState form = Platform::MakeInitialFormState(config);
    return Platform::Testing::InkInRows(Platform::Testing::ExpectedInk(config, form, color), 360, 500);
}

// The line a window shows once its game update found no update server.
Platform::Testing::TextInk UnreachableUpdateInk() {
    return MainScreenLineInk(
        [](Platform::LauncherUiState& state) {
            state.downloading = false;
            state.readyToLaunch = false;
            state.downloadStatus = "Update failed";
            state.updateFailure = std::string(Update::kUpdateServerUnreachableMessage);
        },
        Platform::Testing::kStatusRed);
}

// Whether the screen of `x` comes to show `ink` within `limit`, compared with
// `compare`; what differed last otherwise, with the screen kept.
template <typename Compare>
std::string ShowsInk(const Testing::XvfbDisplay& x, const Platform::Testing::TextInk& ink, Compare compare,
                     std::chrono::seconds limit, const std::string& screenName) {
    std::string differs;
    if (Eventually(
            [&] {
                differs = compare(Testing::ReadXwdFile(x.framebufferFile()), ink);
                return differs.empty();
            },
            limit)) {
        return {};
    }
    return differs + "; the screen: " + KeepScreen(x, screenName).string();
}

// The line under PLAY of a window that waits for another window of its install.
Platform::Testing::TextInk WaitingForOtherWindowInk() {
    return MainScreenLineInk(
        [](Platform::LauncherUiState& state) {
            state.downloading = true;
            state.readyToLaunch = false;
            state.totalBytes = 0;
            state.downloadStatus = std::string(kWaitingForOtherWindowStatus);
        },
        Platform::Testing::kLabelColor);
}

void WindowBesideSetupTest::OpenSecondWindowOverFirst(std::unique_ptr<BackgroundLauncher>& first,
                                                      std::unique_ptr<BackgroundLauncher>& second,
                                                      const std::string& firstScreenName) {
    first = OpenWindow("window-first.out");
    ASSERT_EQ(SignIn(x_), "");
    // Its own update is over: it found no update server.
    ASSERT_EQ(ShowsInk(x_, UnreachableUpdateInk(), Platform::Testing::CompareRedInk, std::chrono::seconds(60),
                       firstScreenName),
              "");

    // The second opens on top of it, on its sign-in form.
    ASSERT_EQ(Xdotool(x_, {"mousemove", "--sync", std::to_string(kWidth / 3), std::to_string(kHeight / 3)}).exitCode,
              0);
    second = OpenWindow("window-second.out");
    ASSERT_EQ(SignIn(x_), "");
}

// A second window of the same install (the player starts the launcher again
// while the first is open, signed in, behind it): signed in, it says at
// once, under PLAY, which stays off, that it waits for the other window, and
// goes on by itself once that one closes.
TEST_F(WindowBesideSetupTest, ASecondWindowSaysItWaitsForTheFirstAndGoesOnWhenItCloses) {
    ASSERT_TRUE(x_.running()) << x_.error();
    Testing::AccountServiceDouble account;
    account.Answer("/api/auth/login",
                   {200, Testing::AccountSessionBody("e6a8c0d2-5f7b-4d9e-8a3c-4d5e6f708192", kAccessToken), {}});
    env_.Set("GLOAMVALE_API_BASE_URL", account.baseUrl());

    std::unique_ptr<BackgroundLauncher> first;
    std::unique_ptr<BackgroundLauncher> second;
    ASSERT_NO_FATAL_FAILURE(OpenSecondWindowOverFirst(first, second, "launcher-first-window-failure.png"));
    EXPECT_EQ(ShowsInk(x_, WaitingForOtherWindowInk(), Platform::Testing::CompareLabelInk, std::chrono::seconds(15),
                       "launcher-second-window-waiting.png"),
              "");
    EXPECT_FALSE(ScreenPixelIs(x_, kPlayFillX, kPlayY, kAccent)) << "PLAY is on while the window waits";

    // The first closes (the system asks it to, as a player's close does).
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    EXPECT_TRUE(first->WaitForExit(std::chrono::seconds(30)).has_value()) << "the first window did not close";
    EXPECT_EQ(ShowsInk(x_, UnreachableUpdateInk(), Platform::Testing::CompareRedInk, std::chrono::seconds(30),
                       "launcher-second-window-after.png"),
              "");
}

// What the window shows on its sign-in form for one answer of the account
// service to the password typed.
struct SignInAnswer {
    std::string password;
    int status = 400;
    std::string body;
    std::string shown;
};

// The sign-in answers of a service that echoes the password back, in every
// spelling the window could draw it in or a player could read it in, then
// ordinary reasons and a long one. No two answers in a row are shown alike,
// so each shows that its answer came.
std::vector<SignInAnswer> EchoingThenOrdinaryAnswers() {
    // Each spelling as the service writes it inside a JSON string.
    std::vector<std::pair<std::string, std::string>> spellings;
    // Between the password's letters: nothing, a zero-width space, a no-break
    // space, an accented letter, a soft hyphen, a zero-width joiner.
    for (const char* between : {"", "\\u200b", "\\u00a0", "\\u00e9", "\\u00ad", "\\u200d"}) {
        spellings.emplace_back("Tr0ub4dor&3x", std::string("Tr0ub") + between + "4dor&3x");
    }
    const std::string accented = kAccentedPassword;
    const std::pair<std::string, std::string> escaped[] = {
        // Named references, with and without their ";".
        {"v>p>m<m<p&v&r<", "v&gt;p&gt;m&lt;m&lt;p&amp;v&amp;r&lt;"},
        {"v>p>m<m<p&v&r<", "v&gtp&gtm&ltm&ltp&ampv&ampr&lt"},
        {"T & Z < C > Q & R", "T &amp; Z &lt; C &gt; Q &amp; R"},
        // Numeric references of any length, with or without ";", and one past the last character.
        {"Tr0ub4dor&3x", "&#0000000084;&#0000000114;0ub4dor&#x000000026;3x"},
        {"Tr0ub4dor&3x", "&#84&#114&#48&#117&#98&#52&#100&#111&#114&#38&#51&#120"},
        {"Tr0ub4dor&3x", "Tr0ub&#99999999999999999999999999;4dor&3x"},
        // JSON and C escapes, written out in the text.
        {"Tr0ub4dor&3x", R"(\\u0054\\u0072\\u0030\\u0075\\u0062\\u0034\\u0064\\u006f\\u0072\\u0026\\u0033\\u0078)"},
        {"Tr0ub4dor&3x", R"(\\x54\\x72\\x30\\x75\\x62\\x34\\x64\\x6f\\x72\\x26\\x33\\x78)"},
        // Python's and JavaScript's longer escapes.
        {"Tr0ub4dor&3x", R"(\\U00000054\\U00000072\\U00000030\\U00000075\\U00000062\\U00000034\\U00000064)"
                         R"(\\U0000006f\\U00000072\\U00000026\\U00000033\\U00000078)"},
        {"Tr0ub4dor&3x", R"(\\u{54}\\u{72}\\u{30}\\u{75}\\u{62}\\u{34}\\u{64}\\u{6f}\\u{72}\\u{26}\\u{33}\\u{78})"},
        // An accented password as written, as references, with its accents
        // dropped (one letter with them), in capitals, and without its accented letters.
        {accented, R"(J\u00f6rg-\u00fcn\u00efc\u00f8d\u00e9-Pass-42)"},
        {accented, "J&ouml;rg-&uuml;n&iuml;c&oslash;d&eacute;-Pass-42"},
        {accented, "Jorg-unicde-Pass-42"},
        {accented, "JORG-UNICODE-PASS-42"},
        {accented, "Jrg-ncd-Pass-42"},
    };
    spellings.insert(spellings.end(), std::begin(escaped), std::end(escaped));

    std::vector<SignInAnswer> answers;
    for (const auto& [password, spelled] : spellings) {
        answers.push_back({password, 400, R"({"validationErrors":["Password )" + spelled + R"( is wrong"]})",
                           "Password *** is wrong"});
        answers.push_back({password, 401, R"({"status":"bad-password:)" + spelled + R"("})", "bad-password:***"});
    }
    const std::string ordinary[][3] = {
        {"Password123!", R"({"validationErrors":["Password is too common."]})", "Password is too common."},
        {"Password123!", R"({"validationErrors":["This password was found in a data breach; choose another."]})",
         "This password was found in a data breach; choose another."},
        {"Summer2026!!", R"({"status":"Account is locked until 2026-12-14 10:00 UTC."})",
         "Account is locked until 2026-12-14 10:00 UTC."},
        {"correct horse battery staple", R"({"validationErrors":["Too many attempts. Try again in 15 minutes."]})",
         "Too many attempts. Try again in 15 minutes."},
        {"correct horse battery staple", R"({"validationErrors":["Avoid Horse Battery in it."]})",
         "Avoid *** in it."},
        {"correct horse battery staple",
         R"({"validationErrors":[")" + Platform::Testing::LongHostFinding() + R"("]})",
         Platform::Testing::LongHostFinding()},
        {kAccentedPassword, R"({"validationErrors":["Le mot de passe est trop commun, \u00e9vitez-le."]})",
         "Le mot de passe est trop commun, \xC3\xA9vitez-le."},
        {kAccentedPassword, R"({"status":"Password must not hold &lt;, &gt; or &amp;."})",
         "Password must not hold &lt;, &gt; or &amp;."},
    };
    for (const auto& [password, body, shown] : ordinary) {
        answers.push_back({password, 422, body, shown});
    }
    return answers;
}

// The bodies of the sign-ins the account service got, in order.
std::vector<std::string> SignInBodies(const Testing::AccountServiceDouble& account) {
    std::vector<std::string> bodies;
    for (const Testing::ScriptedRequest& request : account.requests()) {
        if (request.target == "/api/auth/login") {
            bodies.push_back(request.body);
        }
    }
    return bodies;
}

// Empties the password field, which keeps the keyboard, and types
// `password`. xdotool types a letter no key carries (an accented one here)
// by putting it on a spare key for that letter alone, and a window that
// reads the key late takes it for the next such letter: those go in slowly.
bool TypePassword(const Testing::XvfbDisplay& x, const std::string& password) {
    const bool plain = std::all_of(password.begin(), password.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return Xdotool(x, {"key", "--delay", "5", "--repeat", "40", "BackSpace"}).exitCode == 0 &&
           Xdotool(x, {"type", "--delay", plain ? "15" : "250", password}).exitCode == 0;
}

// The red text the sign-in form shows with `message`, as the window lays it out.
Platform::Testing::TextInk SignInMessageInk(const std::string& message) {
    const Platform::LauncherWindowConfig config = Platform::MakeDefaultLauncherWindowConfig();
    Platform::LauncherFormState form = Platform::MakeInitialFormState(config);
    form.statusMessage = message;
    return Platform::Testing::ExpectedRedInk(config, form);
}

// A service that repeats the typed password back: the window never draws
// it, in any spelling, but draws the rest of the service's text; ordinary
// reasons are drawn whole, and a long one wraps whole inside the window.
TEST_F(LauncherWindowStartTest, AnEchoedPasswordIsNeverDrawnButTheServicesReasonsAre) {
    Testing::AccountServiceDouble account;
    Testing::XvfbDisplay x(kWidth, kHeight);
    ASSERT_TRUE(x.running()) << x.error();
    Testing::EnvGuard env;
    env.Set("DISPLAY", x.display());
    env.Set("HOME", (sandbox_ / "home").string());
    env.Set("XDG_RUNTIME_DIR", (sandbox_ / "runtime").string());
    env.Set("LOCALAPPDATA", local_.string());
    env.Set("GLOAMVALE_TEST_MANIFEST_URL", "https://127.0.0.1:9/none");
    env.Set("GLOAMVALE_API_BASE_URL", account.baseUrl());
    for (const char* name : {"SDL_VIDEODRIVER", "APPDATA", "USERPROFILE", "XDG_CACHE_HOME", "GLOAMVALE_CACHE_DIR",
                             "GLOAMVALE_UPDATE_STAGING_DIR", "GLOAMVALE_PRODUCT_NAME"}) {
        env.Unset(name);
    }
    const fs::path output = sandbox_ / "launcher.out";
    BackgroundLauncher launcher(install_ / "GloamvaleLauncher.exe", sandbox_ / "run", output);
    ASSERT_TRUE(launcher.started());
    const auto launcherOutput = [&] { return fs::exists(output) ? ReadFile(output) : std::string(); };

    ASSERT_TRUE(Eventually([&] { return ScreenPixelIs(x, kLogInFillX, kLogInY, kAccent); }, std::chrono::seconds(60)))
        << launcherOutput();
    ASSERT_TRUE(HoverButton(x, kLogInX, kLogInY, kLogInFillX)) << launcherOutput();
    ASSERT_EQ(Xdotool(x, {"type", "--delay", "15", kEmail}).exitCode, 0);
    ASSERT_EQ(Xdotool(x, {"key", "Tab"}).exitCode, 0);

    std::string typed;
    for (const SignInAnswer& answer : EchoingThenOrdinaryAnswers()) {
        SCOPED_TRACE(answer.body);
        account.Answer("/api/auth/login", {answer.status, answer.body, {}});
        // The sign-in goes out with the password; it is typed again should the
        // window have read a letter of it wrong.
        std::string sent;
        for (int attempt = 0; attempt < 3 && sent.find(answer.password) == std::string::npos; ++attempt) {
            if (answer.password != typed || attempt > 0) {
                ASSERT_TRUE(TypePassword(x, answer.password));
                typed = answer.password;
            }
            const std::size_t before = SignInBodies(account).size();
            ASSERT_EQ(Xdotool(x, {"click", "1"}).exitCode, 0);
            ASSERT_TRUE(Eventually([&] { return SignInBodies(account).size() > before; }, std::chrono::seconds(30)))
                << launcherOutput();
            sent = SignInBodies(account).back();
        }
        ASSERT_NE(sent.find(answer.password), std::string::npos) << sent;
        const Platform::Testing::TextInk expected = SignInMessageInk(answer.shown);
        ASSERT_EQ(expected.outside, 0);
        std::string differs;
        const bool shown = Eventually(
            [&] {
                differs = Platform::Testing::CompareRedInk(Testing::ReadXwdFile(x.framebufferFile()), expected);
                return differs.empty();
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(shown) << "the window never showed \"" << answer.shown << "\": " << differs << "; the screen: "
                           << KeepScreen(x, "launcher-echo-failure.png").string() << "\n"
                           << launcherOutput();
    }
}

// A player on an ordinary desktop account: an id pair no account uses, so
// its group is its own private group, no supplementary group, umask 002 and
// per-user folders that group may write, as "mkdir -p" leaves them. Only
// HOME and the runtime folder name the per-user folders.
class PlayerWindowStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "running the programs as a second account needs root";
        }
        ASSERT_TRUE(Testing::PlayerIdsUnused())
            << "the id pair " << Testing::kPlayerUid << ":" << Testing::kPlayerGid << " is in use here";
        Testing::LayOutPlayerSession(box_.path());
    }

    // How every program of the test runs: as the player under umask 002,
    // from the player's home, with `extraEnv` laid over.
    Testing::ProgramOptions AsPlayer(const std::vector<std::string>& extraEnv = {}) const {
        Testing::ProgramOptions options = Testing::PlayerSessionOptions(box_.path());
        options.setEnv.insert(options.setEnv.end(), {"USER=player", "LOGNAME=player"});
        options.setEnv.insert(options.setEnv.end(), extraEnv.begin(), extraEnv.end());
        options.unsetEnv.insert(options.unsetEnv.end(),
                                {"SDL_VIDEODRIVER", "GLOAMVALE_GAME_TLS", "GLOAMVALE_CLIENT_EXE",
                                 "GLOAMVALE_CLIENT_SIGNATURE", "GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS"});
        return options;
    }

    Testing::ProgramRun Setup(const std::vector<std::string>& args) const {
        return Testing::RunProgram(payload_ / "GloamvaleSetup.exe", args, AsPlayer());
    }

    Testing::TempDir box_{"gloamvale-player-window"};
    fs::path home_ = box_ / "home";
    fs::path local_ = home_ / ".local" / "share";
    fs::path runtime_ = box_ / "runtime";
    fs::path payload_ = box_ / "payload";
    fs::path installRoot_ = local_ / "Gloamvale";
};

struct stat EntryInfo(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The whole road of a player through the real programs: setup installs, the
// window signs in, updates the game from the content host, and PLAY hands
// the client a token file that is the player's alone; then the player's
// repair puts back a changed launcher, the uninstall removes the install with
// the token, and a new install works.
TEST_F(PlayerWindowStartTest, APlayerInstallsSignsInUpdatesPlaysRepairsUninstallsAndReinstalls) {
    Testing::ProgramRun run = Setup({"--install", "--no-launch"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_EQ(EntryInfo(installRoot_ / "GloamvaleLauncher.exe").st_uid, Testing::kPlayerUid);

    const Testing::TempDir content("gloamvale-player-content");
    Testing::PublishGameRelease(content.path(), std::string(Update::CurrentPlatformName()), "180",
                                {{"GloamvaleClient.exe", ReadFile(Testing::ProcessProbeProgram())},
                                 {"data/sectors.txt", "sector map of build 180"}});
    Testing::NginxServer host(content.path());
    ASSERT_TRUE(host.running()) << host.ErrorLog();
    Testing::AccountServiceDouble account;
    account.Answer("/api/auth/login",
                   {200, Testing::AccountSessionBody("b3d5f7a9-2c4e-4a6b-9d8f-0e1a2b3c4d5e", kAccessToken), {}});
    Testing::XvfbDisplay x(kWidth, kHeight);
    ASSERT_TRUE(x.running()) << x.error();

    const fs::path record = runtime_ / "client-record.json";
    {
        PlayerProgram launcher(
            installRoot_ / "GloamvaleLauncher.exe", runtime_,
            AsPlayer({"DISPLAY=" + x.display(),
                      "GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"),
                      "GLOAMVALE_API_BASE_URL=" + account.baseUrl(), "GLOAMVALE_GAME_SERVER_HOST=127.0.0.1",
                      "GLOAMVALE_PROBE_RECORD=" + record.string()}));
        const std::string signIn = SignIn(x);
        ASSERT_EQ(signIn, "") << launcher.Output();
        const std::string play = WaitForPlay(x);
        ASSERT_EQ(play, "") << launcher.Output();
        ASSERT_TRUE(HoverButton(x, kPlayX, kPlayY, kPlayFillX)) << launcher.Output();
        ASSERT_EQ(Xdotool(x, {"click", "1"}).exitCode, 0);
        const std::optional<int> exitCode = launcher.WaitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(exitCode.has_value()) << "the window stayed open after PLAY\n" << launcher.Output();
        EXPECT_EQ(*exitCode, 0) << launcher.Output();
        EXPECT_NE(launcher.Output().find("Play: client launch started ("), std::string::npos) << launcher.Output();
    }
    EXPECT_EQ(MissingSignIn(account), "");

    // The game the window installed is the player's, and the client got a
    // token file in a folder only the player may open.
    const fs::path clientPath = installRoot_ / "Game" / "GloamvaleClient.exe";
    EXPECT_EQ(EntryInfo(clientPath).st_uid, Testing::kPlayerUid);
    const Update::LocalInstallStateResult state = Update::LoadLocalInstallState(installRoot_ / "install_state.json");
    ASSERT_TRUE(state.ok) << state.message;
    EXPECT_EQ(state.state.installedGameBuild, 180);
    const std::optional<Testing::ProbeRecord> client = Testing::WaitForProbeRecord(record);
    ASSERT_TRUE(client.has_value());
    const fs::path tokenFile = installRoot_ / "SessionHandoff" / "game-session.token";
    EXPECT_EQ(client->argv, (std::vector<std::string>{clientPath.string(), "--play-mp", "127.0.0.1", "--token-file",
                                                      tokenFile.string()}));
    EXPECT_EQ(ReadFile(tokenFile), kAccessToken);
    const struct stat token = EntryInfo(tokenFile);
    EXPECT_EQ(token.st_uid, Testing::kPlayerUid);
    EXPECT_EQ(token.st_mode & 07777, 0600u);
    const struct stat handoff = EntryInfo(tokenFile.parent_path());
    EXPECT_EQ(handoff.st_uid, Testing::kPlayerUid);
    EXPECT_EQ(handoff.st_mode & 07777, 0700u);
    EXPECT_EQ(FilesBelowHolding(box_.path(), kPassword), std::vector<fs::path>{});

    // A changed launcher is put back; the game stays.
    WriteFile(installRoot_ / "GloamvaleLauncher.exe", "changed launcher");
    run = Setup({"--repair"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Setup repair: repaired ("), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(installRoot_ / "GloamvaleLauncher.exe"), ReadFile(payload_ / "GloamvaleLauncher.exe"));
    EXPECT_EQ(EntryInfo(installRoot_ / "GloamvaleLauncher.exe").st_uid, Testing::kPlayerUid);
    EXPECT_TRUE(fs::is_regular_file(clientPath));

    // The uninstall takes the game, the session hand-off and its token along.
    run = Setup({"--uninstall", "--confirm-uninstall"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("Setup uninstall: uninstalled (", 0), 0u) << run.out;
    EXPECT_FALSE(fs::exists(installRoot_)) << run.out;

    run = Setup({"--install", "--no-launch"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(EntryInfo(installRoot_ / "GloamvaleLauncher.exe").st_uid, Testing::kPlayerUid);
}

// What setup wrote for the install at `installRoot`, with their stamps: the
// programs, their signatures, the install manifest, the configuration and
// the menu entry `menuEntry`.
std::map<fs::path, std::string> SetupEntriesOf(const fs::path& installRoot, const fs::path& menuEntry) {
    std::map<fs::path, std::string> entries;
    for (const char* name : {"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe",
                             "GloamvaleLauncher.exe.sig", "GloamvaleBootstrapper.exe.sig", "GloamvaleUpdater.exe.sig",
                             "install_manifest.json", "config/launcher.json"}) {
        entries[installRoot / name] = EntryStamp(installRoot / name);
    }
    entries[menuEntry] = EntryStamp(menuEntry);
    return entries;
}

// Sets a flag when it goes: the slow host's answer ends once the test does.
struct SetAtEnd {
    std::atomic<bool>& flag;
    ~SetAtEnd() { flag = true; }
};

// A window opened while a game update started from a terminal holds the
// install whole, behind a slow host, counts from its first moment: repair and
// uninstall say at once that they wait for it, naming its program by its file
// name, then refuse and change nothing while it stays open (a repair that did
// not run reports no blocked configuration). Once it is closed, an uninstall
// says it waits for the update; a window opened meanwhile keeps it out when
// the update is over. With no window left, the uninstall goes ahead.
TEST_F(PlayerWindowStartTest, AWindowOpenedDuringATerminalUpdateKeepsRepairAndUninstallOut) {
    Testing::ProgramRun run = Setup({"--install", "--no-launch"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const fs::path menuEntry = local_ / "applications" / "Gloamvale" / "Gloamvale.desktop";
    const fs::path launcherFile = installRoot_ / "GloamvaleLauncher.exe";
    const fs::path installLock = installRoot_ / "gloamvale_install.lock";

    // Large enough for the host to drip it for minutes at a rate the
    // download does not count as stalled.
    const Testing::TempDir content("gloamvale-player-slow-content");
    const std::string package =
        Testing::PublishGameRelease(content.path(), std::string(Update::CurrentPlatformName()), "180",
                                    {{"GloamvaleClient.exe", ReadFile(Testing::ProcessProbeProgram())},
                                     {"data/filler.bin", std::string(std::size_t{3} << 20, 'g')}});
    std::atomic<bool> packageAsked = false;
    std::atomic<bool> released = false;
    Testing::ScriptedHttpsServer host([&](Testing::ScriptedConnection& connection) {
        const std::string target = connection.request().target;
        const fs::path file = content.path() / fs::path(target).relative_path();
        if (!fs::is_regular_file(file)) {
            connection.Send(Testing::HttpResponseText(404, "Not Found", ""));
            return;
        }
        if (!target.ends_with(".vdp")) {
            connection.Send(Testing::HttpResponseText(200, "OK", ReadFile(file)));
            return;
        }
        packageAsked = true;
        connection.Send(
            Testing::HttpResponseText(200, "OK", "", {"Content-Length: " + std::to_string(package.size())}, false));
        constexpr std::size_t kPiece = 4096;
        std::size_t sent = 0;
        for (; !released && sent + kPiece < package.size(); sent += kPiece) {
            connection.Send(std::string_view(package).substr(sent, kPiece));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        Testing::EventuallyTrue([&] { return released.load(); }, std::chrono::minutes(5));
        connection.Send(std::string_view(package).substr(sent));
    });
    const SetAtEnd releaseAtEnd{released};
    Testing::XvfbDisplay x(kWidth, kHeight);
    ASSERT_TRUE(x.running()) << x.error();

    PlayerProgram update(
        launcherFile, runtime_,
        AsPlayer({"GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json")}),
        {"--game-update"}, "update");
    ASSERT_TRUE(Testing::EventuallyTrue([&] { return packageAsked.load(); }, std::chrono::seconds(60)))
        << update.Output();
    const pid_t updatePid = update.pid();

    // The window's own update check and status probe find nothing to answer.
    const auto openWindow = [&](const std::string& name) {
        auto window = std::make_unique<PlayerProgram>(
            launcherFile, runtime_,
            AsPlayer(
                {"DISPLAY=" + x.display(),
                 "GLOAMVALE_TEST_MANIFEST_URL=https://127.0.0.1:9/gloamvale/manifests/dev/launcher_manifest_v1.json",
                 "GLOAMVALE_API_BASE_URL=https://127.0.0.1:9", "GLOAMVALE_GAME_SERVER_HOST=127.0.0.1"}),
            std::vector<std::string>{}, name);
        EXPECT_TRUE(
            Eventually([&] { return ScreenPixelIs(x, kLogInFillX, kLogInY, kAccent); }, std::chrono::seconds(60)))
            << "the window was never drawn\n"
            << window->Output();
        return window;
    };
    const auto windowOpen = [](pid_t pid) {
        return "the Gloamvale window of this install is open (GloamvaleLauncher.exe, process " + std::to_string(pid) +
               ")";
    };
    std::unique_ptr<PlayerProgram> window = openWindow("window-1");
    const pid_t windowPid = window->pid();
    const std::map<fs::path, std::string> before = SetupEntriesOf(installRoot_, menuEntry);

    const struct {
        std::vector<std::string> args;
        std::string word;
    } commands[] = {{{"--repair"}, "Repair"}, {{"--uninstall", "--confirm-uninstall"}, "Uninstall"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.word);
        const Testing::ProgramRun refused = Testing::RunProgram(payload_ / "GloamvaleSetup.exe", command.args,
                                                                AsPlayer({"GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS=1500"}));
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        EXPECT_EQ(refused.out.rfind(command.word +
                                        " waits up to 2 seconds for the Gloamvale window of this install "
                                        "to close (GloamvaleLauncher.exe, process " +
                                        std::to_string(windowPid) + ").\n",
                                    0),
                  0u)
            << refused.out;
        EXPECT_NE(refused.out.find("\n" + command.word + " did not run: " + windowOpen(windowPid) +
                                   ". Close the Gloamvale window, then run it again.\n"),
                  std::string::npos)
            << refused.out;
        EXPECT_EQ(refused.out.find("config=blocked"), std::string::npos) << refused.out;
        EXPECT_EQ(SetupEntriesOf(installRoot_, menuEntry), before) << "written beside the open window";
    }

    // Waiting, it says so before the wait ends; the window closed, it waits
    // for the update, named by its program's file name.
    PlayerProgram uninstall(payload_ / "GloamvaleSetup.exe", runtime_,
                            AsPlayer({"GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS=60000"}),
                            {"--uninstall", "--confirm-uninstall"}, "uninstall");
    EXPECT_TRUE(
        uninstall.ShowsWhileRunning("Uninstall waits up to 60 seconds for the Gloamvale window of this "
                                    "install to close (GloamvaleLauncher.exe, process " +
                                    std::to_string(windowPid) + ").\n"))
        << uninstall.Output();
    ASSERT_TRUE(ClickCloseBox(x)) << "the window did not close";
    EXPECT_EQ(window->WaitForExit(std::chrono::seconds(30)), std::optional<int>(0)) << window->Output();
    window.reset();
    EXPECT_TRUE(uninstall.ShowsWhileRunning(" for GloamvaleLauncher.exe (process " + std::to_string(updatePid) +
                                            "), which holds this install's lock " +
                                            Core::FormatQuotedPath(installLock) + ".\n"))
        << uninstall.Output();

    // A window opened while the uninstall waits for the update keeps it out
    // once the update is over: at once, or, when the window took its share of
    // the install lock first, at the end of the wait.
    window = openWindow("window-2");
    const pid_t secondWindowPid = window->pid();
    released = true;
    EXPECT_EQ(update.WaitForExit(std::chrono::seconds(120)), std::optional<int>(0)) << update.Output();
    EXPECT_NE(update.Output().find("finished: succeeded=true play-ready=true"), std::string::npos) << update.Output();
    EXPECT_EQ(uninstall.WaitForExit(std::chrono::seconds(120)), std::optional<int>(1)) << uninstall.Output();
    EXPECT_NE(uninstall.Output().find("\nUninstall did not run: " + windowOpen(secondWindowPid) +
                                      ". Close the Gloamvale window, then run it again.\n"),
              std::string::npos)
        << uninstall.Output();
    EXPECT_EQ(SetupEntriesOf(installRoot_, menuEntry), before) << "written beside the open window";
    EXPECT_TRUE(fs::is_regular_file(installRoot_ / "Game" / "GloamvaleClient.exe"));

    // With no window left, it goes ahead.
    ASSERT_TRUE(ClickCloseBox(x)) << "the window did not close";
    EXPECT_EQ(window->WaitForExit(std::chrono::seconds(30)), std::optional<int>(0)) << window->Output();
    run = Setup({"--uninstall", "--confirm-uninstall"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("Setup uninstall: uninstalled (", 0), 0u) << run.out;
    EXPECT_FALSE(fs::exists(installRoot_)) << run.out;
}

// A launcher holds its install from its first moment: while its update check
// still downloads a new launcher from a slow host, before any window, repair
// and uninstall say at once that they wait for the launcher starting or
// updating itself (not for a window), naming it, then refuse and change
// nothing; one that still waits when the window opens says so again, for the
// window. Once the install is removed by hand under the window, the window's
// sign-in and game update create nothing there, and the window says to
// install it again, then start Gloamvale again.
TEST_F(WindowBesideSetupTest, TheLauncherHoldsItsInstallWhileItsUpdateCheckDownloads) {
    ASSERT_TRUE(x_.running()) << x_.error();
    // Launcher 173, listed and signed, dripped more slowly than the check's
    // time allows: the check ends without it and the window opens.
    const std::string next = ReadFile(Testing::NextBuildLauncher());
    Testing::TestManifestPackage entry =
        Testing::LauncherManifestPackage(std::string(Update::CurrentPlatformName()), Testing::Sha256Hex(next), "173");
    entry.relativePath = "GloamvaleLauncher.exe";
    entry.sizeBytes = next.size();
    entry.signature = Testing::SignBytes(Testing::TestSigningKey(), next);
    const std::string manifest = Testing::BuildManifestJson({entry}, "173");
    const std::string manifestPath = "/gloamvale/manifests/dev/launcher_manifest_v1.json";
    std::atomic<bool> dripping = false;
    std::atomic<int> manifestRequests = 0;
    Testing::ScriptedHttpsServer host([&](Testing::ScriptedConnection& connection) {
        const std::string target = connection.request().target;
        if (target == manifestPath) {
            ++manifestRequests;
            connection.Send(Testing::HttpResponseText(200, "OK", manifest));
        } else if (target == manifestPath + ".sig") {
            connection.Send(
                Testing::HttpResponseText(200, "OK", Testing::SignBytes(Testing::TestSigningKey(), manifest) + "\n"));
        } else if (target == "/gloamvale/GloamvaleLauncher.exe") {
            dripping = true;
            connection.Send(
                Testing::HttpResponseText(200, "OK", "", {"Content-Length: " + std::to_string(next.size())}, false));
            connection.Drip(next, 4096, std::chrono::milliseconds(250));
            dripping = false;
        } else {
            connection.Send(Testing::HttpResponseText(404, "Not Found", ""));
        }
    });
    Testing::AccountServiceDouble account;
    account.Answer("/api/auth/login",
                   {200, Testing::AccountSessionBody("c4e6a8b0-3d5f-4b7c-9e1a-2b3c4d5e6f70", kAccessToken), {}});
    env_.Set("GLOAMVALE_TEST_MANIFEST_URL", host.Url(manifestPath));
    env_.Set("GLOAMVALE_API_BASE_URL", account.baseUrl());

    const fs::path output = box_.dir / "launcher.out";
    BackgroundLauncher launcher(box_.installRoot / "GloamvaleLauncher.exe", box_.dir / "run", output);
    ASSERT_TRUE(launcher.started());
    const auto launcherOutput = [&] { return fs::exists(output) ? ReadFile(output) : std::string(); };
    ASSERT_TRUE(Testing::EventuallyTrue([&] { return dripping.load(); }, std::chrono::seconds(60))) << launcherOutput();

    const std::map<fs::path, std::string> before = SetupEntriesOf(box_.installRoot, box_.startMenuShortcut);
    const std::string holder = "(GloamvaleLauncher.exe, process " + std::to_string(launcher.pid()) + ").\n";
    std::optional<PlayerProgram> waiting;
    waiting.emplace(box_.payload / "GloamvaleSetup.exe", box_.dir / "run", SetupOptions(60000),
                    std::vector<std::string>{"--repair"}, "setup-waiting");
    EXPECT_TRUE(waiting->ShowsWhileRunning("Repair waits up to 60 seconds for the Gloamvale launcher of this "
                                           "install, which is starting or updating itself " +
                                           holder))
        << waiting->Output();
    for (const MaintenanceCommand& command : kMaintenanceCommands) {
        SCOPED_TRACE(command.word);
        ExpectRefusedBesideLauncher(command, launcher.pid(), true);
        EXPECT_EQ(SetupEntriesOf(box_.installRoot, box_.startMenuShortcut), before);
    }
    EXPECT_TRUE(dripping) << "the launcher's update check was still downloading";

    // The check gives up; the window opens, and the waiting repair says so.
    // The install goes away under the window.
    ASSERT_TRUE(Eventually([&] { return ScreenPixelIs(x_, kLogInFillX, kLogInY, kAccent); }, std::chrono::seconds(60)))
        << "the window was never drawn\n"
        << launcherOutput();
    EXPECT_TRUE(waiting->ShowsWhileRunning(" for the Gloamvale window of this install to close " + holder))
        << waiting->Output();
    waiting.reset();
    ASSERT_TRUE(fs::is_regular_file(box_.installRoot / "install_manifest.json")) << "uninstalled under the launcher";
    fs::remove_all(box_.installRoot);
    ASSERT_EQ(SignIn(x_), "") << launcherOutput();
    // Its update says so under PLAY, which stays off, and says the whole way
    // back: a new install is another install to this window.
    const std::string gone = "Could not lock the install folder for the game update. The Gloamvale install " +
                             Core::FormatQuotedPath(box_.installRoot) +
                             " was removed while the launcher ran; install it again, then start Gloamvale again "
                             "to play.";
    EXPECT_EQ(ShowsInk(x_,
                       MainScreenLineInk(
                           [&gone](Platform::LauncherUiState& state) {
                               state.downloading = false;
                               state.readyToLaunch = false;
                               state.downloadStatus = "Update failed";
                               state.updateFailure = gone;
                           },
                           Platform::Testing::kStatusRed),
                       Platform::Testing::CompareRedInk, std::chrono::seconds(60), "launcher-removed-install.png"),
              "");
    EXPECT_FALSE(ScreenPixelIs(x_, kPlayFillX, kPlayY, kAccent)) << "PLAY is on for an install that went away";
    EXPECT_TRUE(Eventually([&] { return MissingSignIn(account).empty(); }, std::chrono::seconds(60)))
        << MissingSignIn(account);
    // Closing waits for the game update the sign-in started.
    ASSERT_TRUE(ClickCloseBox(x_)) << "the window did not close";
    EXPECT_EQ(launcher.WaitForExit(std::chrono::seconds(60)), std::optional<int>(0)) << launcherOutput();
    EXPECT_FALSE(fs::exists(box_.installRoot)) << "made again after it went away";
    EXPECT_EQ(manifestRequests, 1) << "the game update fetched nothing for an install that went away";
}

// Root opening a player's launcher with root's own environment (sudo): a
// window on another account's install takes no lock and creates nothing
// there; it says in one line whose install it is, at once, and after the
// sign-in shows it instead of updating; PLAY stays off. Nothing is fetched.
TEST_F(PlayerWindowStartTest, RootsWindowOnThePlayersInstallWritesNothingThere) {
    Testing::ProgramRun run = Setup({"--install", "--no-launch"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Testing::TempDir content("gloamvale-root-window-content");
    Testing::PublishGameRelease(content.path(), std::string(Update::CurrentPlatformName()), "180",
                                {{"GloamvaleClient.exe", ReadFile(Testing::ProcessProbeProgram())}});
    Testing::NginxServer host(content.path());
    ASSERT_TRUE(host.running()) << host.ErrorLog();
    Testing::AccountServiceDouble account;
    account.Answer("/api/auth/login",
                   {200, Testing::AccountSessionBody("d5f7b9c1-4e6a-4c8d-8f2b-3c4d5e6f7081", kAccessToken), {}});
    Testing::XvfbDisplay x(kWidth, kHeight);
    ASSERT_TRUE(x.running()) << x.error();
    const std::vector<std::string> before = Testing::ListTreeWithOwners(installRoot_);

    // Root's own session: its home and runtime folder, nothing of the player's.
    const fs::path rootHome = box_ / "root-home";
    for (const fs::path& folder : {rootHome, rootHome / "runtime"}) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    Testing::ProgramOptions asRoot;
    asRoot.workingDirectory = rootHome;
    asRoot.setEnv = {"HOME=" + rootHome.string(),
                     "XDG_RUNTIME_DIR=" + (rootHome / "runtime").string(),
                     "USER=root",
                     "LOGNAME=root",
                     "DISPLAY=" + x.display(),
                     "GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"),
                     "GLOAMVALE_API_BASE_URL=" + account.baseUrl(),
                     "GLOAMVALE_GAME_SERVER_HOST=127.0.0.1"};
    asRoot.unsetEnv = AsPlayer().unsetEnv;
    asRoot.umask = 022;
    PlayerProgram window(installRoot_ / "GloamvaleLauncher.exe", runtime_, asRoot, {}, "root-window");

    // The first folder of the player's on the way names the player.
    const std::string line = "Launcher window refused the folder " + Core::FormatQuotedPath(box_.path()) +
                             ": belongs to another account (" + std::to_string(Testing::kPlayerUid) + ").";
    EXPECT_TRUE(window.ShowsWhileRunning(line + "\n")) << window.Output();
    ASSERT_EQ(SignIn(x), "") << window.Output();
    EXPECT_TRUE(Eventually([&] { return MissingSignIn(account).empty(); }, std::chrono::seconds(60)))
        << MissingSignIn(account);
    ASSERT_TRUE(ClickCloseBox(x)) << "the window did not close";
    EXPECT_EQ(window.WaitForExit(std::chrono::seconds(60)), std::optional<int>(0)) << window.Output();
    EXPECT_EQ(window.Output().find(line), window.Output().rfind(line)) << "said once\n" << window.Output();
    EXPECT_EQ(window.Output().find("Play:"), std::string::npos) << window.Output();

    EXPECT_EQ(Testing::ListTreeWithOwners(installRoot_), before) << "written in the player's install";
    EXPECT_EQ(host.AccessLog().find("/gloamvale/"), std::string::npos) << host.AccessLog();
}


// A content host for a download that a test holds back: the files below
// `content` as nginx serves them, except a game package, whose first
// mebibyte goes at once and the rest a little at a time, all but its last
// kHeldBack bytes, until the test lets the rest go (or three minutes pass).
// Each request is answered on its own thread, so that the held download
// keeps no other request waiting.
class HeldDownloadHost {
public:
    static constexpr std::size_t kHeldBack = 3u << 20;

    explicit HeldDownloadHost(fs::path content) : content_(std::move(content)) {}
    ~HeldDownloadHost() { Release(); }
    HeldDownloadHost(const HeldDownloadHost&) = delete;
    HeldDownloadHost& operator=(const HeldDownloadHost&) = delete;

    std::string Url(std::string_view path) const { return server_.Url(path); }
    // Some of a package has gone out.
    bool Downloading() const { return sent_ > 0; }
    void Release() { released_ = true; }

private:
    void Serve(Testing::ScriptedConnection& connection) {
        const std::string target = connection.request().target;
        const fs::path file = content_ / target.substr(1);
        if (target.find("..") != std::string::npos || !fs::is_regular_file(file)) {
            connection.Send(Testing::HttpResponseText(404, "Not Found", ""));
            return;
        }
        const std::string bytes = ReadFile(file);
        if (!target.ends_with(".vdp")) {
            connection.Send(Testing::HttpResponseText(200, "OK", bytes));
            return;
        }
        connection.Send(
            Testing::HttpResponseText(200, "OK", "", {"Content-Length: " + std::to_string(bytes.size())}, false));
        std::size_t at = 0;
        const auto send = [&](std::size_t count) {
            connection.Send(std::string_view(bytes).substr(at, count));
            at += count;
            sent_ = at;
        };
        send(std::min<std::size_t>(1u << 20, bytes.size() - std::min(bytes.size(), kHeldBack)));
        for (const auto deadline = Clock::now() + std::chrono::minutes(3); !released_ && Clock::now() < deadline;) {
            send(std::min<std::size_t>(16u << 10, bytes.size() - std::min(bytes.size(), at + kHeldBack)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        send(bytes.size() - at);
    }

    fs::path content_;
    std::atomic<bool> released_ = false;
    std::atomic<std::size_t> sent_ = 0;
    Testing::ScriptedHttpsServer server_{[this](Testing::ScriptedConnection& connection) { Serve(connection); },
                                         {.concurrent = true}};
};

// The line under PLAY of a window that waits for a closed window's download,
// for any amount it may have left between none and `mostMegabytes`: empty
// when the screen shows one of them.
std::string CompareClosedWindowWaitInk(const XwdImage& shot, int mostMegabytes) {
    std::string differs;
    for (int left = 0; left <= mostMegabytes; ++left) {
        const std::string status = std::string(kWaitingForClosedWindowStatus) + " (" + std::to_string(left) +
                                   " MB left)...";
        const Platform::Testing::TextInk ink = MainScreenLineInk(
            [&status](Platform::LauncherUiState& state) {
                state.downloading = true;
                state.readyToLaunch = false;
                state.totalBytes = 0;
                state.downloadStatus = status;
            },
            Platform::Testing::kLabelColor);
        differs = Platform::Testing::CompareLabelInk(shot, ink);
        if (differs.empty()) {
            return {};
        }
    }
    return differs;
}

// The player closes the window while its game download runs; the process
// lives on until the download ends. Meanwhile nothing asks the player to
// close a window: repair and uninstall say, as soon as the window is gone,
// that they wait for a closed window's download with what it has left, and
// refuse so, changing nothing; a second window, signed in, says so under
// PLAY, and closed while it waits, ends at once. Once the download is let go
// the first process ends, and a repair runs.
TEST_F(WindowBesideSetupTest, AWindowClosedDuringItsDownloadIsNamedAsAFinishingDownload) {
    ASSERT_TRUE(x_.running()) << x_.error();
    const fs::path content = box_.dir / "content";
    std::string sectors(7u << 20, '\0');
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        sectors[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    const std::string package =
        Testing::PublishGameRelease(content, std::string(Update::CurrentPlatformName()), "180",
                                    {{"GloamvaleClient.exe", ReadFile(Testing::ProcessProbeProgram())},
                                     {"data/sectors.bin", sectors}});
    const int mostMegabytes = static_cast<int>(package.size() >> 20);
    HeldDownloadHost host(content);
    Testing::AccountServiceDouble account;
    account.Answer("/api/auth/login",
                   {200, Testing::AccountSessionBody("f1a2b3c4-5d6e-4f70-8a9b-0c1d2e3f4a5b", kAccessToken), {}});
    env_.Set("GLOAMVALE_TEST_MANIFEST_URL", host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"));
    env_.Set("GLOAMVALE_API_BASE_URL", account.baseUrl());

    std::unique_ptr<BackgroundLauncher> first = OpenWindow("window-first.out");
    ASSERT_EQ(SignIn(x_), "");
    ASSERT_TRUE(Eventually([&] { return host.Downloading(); }, std::chrono::seconds(60)))
        << "the game download never began";
    const std::string process = "GloamvaleLauncher.exe, process " + std::to_string(first->pid());

    // A repair waiting while the window is open says so, and again once it
    // has closed.
    std::optional<PlayerProgram> waiting;
    waiting.emplace(box_.payload / "GloamvaleSetup.exe", box_.dir / "run", SetupOptions(60000),
                    std::vector<std::string>{"--repair"}, "setup-waiting");
    ASSERT_TRUE(waiting->ShowsWhileRunning("Repair waits up to 60 seconds for the Gloamvale window of this install "
                                           "to close (" + process + ").\n"))
        << waiting->Output();
    ASSERT_TRUE(ClickCloseBox(x_)) << "the window could not be closed";
    const std::string closedWait = " for a closed Gloamvale window of this install to finish its game download (" +
                                   process + ", ";
    EXPECT_TRUE(waiting->ShowsWhileRunning(closedWait)) << waiting->Output();
    waiting.reset();
    EXPECT_FALSE(first->WaitForExit(std::chrono::seconds(0)).has_value()) << "the download did not run on";

    const std::map<fs::path, std::string> before = SetupEntriesOf(box_.installRoot, box_.startMenuShortcut);
    for (const MaintenanceCommand& command : kMaintenanceCommands) {
        SCOPED_TRACE(command.word);
        const Testing::ProgramRun refused = Setup(command.args, 300);
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        const std::regex said("^" + command.word + " waits up to 300 milliseconds for a closed Gloamvale window of "
                              "this install to finish its game download \\(" + process + ", [0-9]+ MB left\\)\\.\n"
                              "(.*\n)*" + command.word + " did not run: a closed Gloamvale window of this install "
                              "is still finishing its game download \\(" + process + ", [0-9]+ MB left\\)\\. Run it "
                              "again once that download has finished\\.\n");
        EXPECT_TRUE(std::regex_search(refused.out, said)) << refused.out;
        EXPECT_EQ(refused.out.find("Close the Gloamvale window"), std::string::npos) << refused.out;
        EXPECT_EQ(SetupEntriesOf(box_.installRoot, box_.startMenuShortcut), before);
    }

    // A second window, signed in, says under PLAY whose download it waits
    // for; closed while it waits, it ends at once and changes nothing.
    ASSERT_EQ(Xdotool(x_, {"mousemove", "--sync", std::to_string(kWidth / 3), std::to_string(kHeight / 3)}).exitCode,
              0);
    std::unique_ptr<BackgroundLauncher> second = OpenWindow("window-second.out");
    ASSERT_EQ(SignIn(x_), "");
    std::string differs;
    EXPECT_TRUE(Eventually(
        [&] { return (differs = CompareClosedWindowWaitInk(Testing::ReadXwdFile(x_.framebufferFile()),
                                                           mostMegabytes)).empty(); },
        std::chrono::seconds(30)))
        << differs << "; the screen: " << KeepScreen(x_, "launcher-closed-window-wait.png").string();
    EXPECT_FALSE(ScreenPixelIs(x_, kPlayFillX, kPlayY, kAccent)) << "PLAY is on while the window waits";
    ASSERT_TRUE(ClickCloseBox(x_)) << "the second window could not be closed";
    EXPECT_EQ(second->WaitForExit(std::chrono::seconds(10)), std::optional<int>(0))
        << "the second window's process outlived its wait";
    EXPECT_EQ(SetupEntriesOf(box_.installRoot, box_.startMenuShortcut), before);
    EXPECT_TRUE(first->WaitForExit(std::chrono::seconds(0)) == std::nullopt) << "the first ended before its download";

    // The download goes on to its end, and with it the first process.
    host.Release();
    EXPECT_EQ(first->WaitForExit(std::chrono::seconds(120)), std::optional<int>(0));
    EXPECT_TRUE(fs::is_regular_file(box_.installRoot / "Game" / "GloamvaleClient.exe"));
    const Testing::ProgramRun repair = Setup({"--repair"});
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_EQ(repair.out.find(" waits up to "), std::string::npos) << repair.out;
}

// A second window that waits for the first, its window open, ends at once
// when it is closed, and changes nothing in the install.
TEST_F(WindowBesideSetupTest, ASecondWindowClosedWhileItWaitsEndsAtOnce) {
    ASSERT_TRUE(x_.running()) << x_.error();
    Testing::AccountServiceDouble account;
    account.Answer("/api/auth/login",
                   {200, Testing::AccountSessionBody("a7b8c9d0-1e2f-4a3b-9c4d-5e6f7a8b9c0d", kAccessToken), {}});
    env_.Set("GLOAMVALE_API_BASE_URL", account.baseUrl());
    std::unique_ptr<BackgroundLauncher> first;
    std::unique_ptr<BackgroundLauncher> second;
    ASSERT_NO_FATAL_FAILURE(OpenSecondWindowOverFirst(first, second, "launcher-idle-first-window.png"));
    ASSERT_EQ(ShowsInk(x_, WaitingForOtherWindowInk(), Platform::Testing::CompareLabelInk, std::chrono::seconds(15),
                       "launcher-second-window-waits.png"),
              "");
    const std::map<fs::path, std::string> before = TreeOf(box_.installRoot);
    ASSERT_TRUE(ClickCloseBox(x_)) << "the second window could not be closed";
    EXPECT_EQ(second->WaitForExit(std::chrono::seconds(10)), std::optional<int>(0))
        << "the second window's process outlived its wait";
    EXPECT_EQ(TreeOf(box_.installRoot), before);
    // The first stays open and is still named as open.
    EXPECT_FALSE(first->WaitForExit(std::chrono::seconds(0)).has_value());
    ExpectRefusedBesideLauncher(kMaintenanceCommands[0], first->pid());
}

}  // namespace
}  // namespace Gloamvale::Launcher
