// The launcher program as a process: what it does for itself before any
// command runs.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;

struct ProcessView {
    uid_t memOwner = 0;  // owner of /proc/<pid>/mem: root while the process is not dumpable
    uid_t realUid = 0;
};

// The one process whose command line holds `marker`.
std::optional<ProcessView> FindProcess(const std::string& marker) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) {
            continue;
        }
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (text.find(marker) == std::string::npos) {
            continue;
        }
        struct stat info {};
        if (::stat((entry.path() / "mem").c_str(), &info) != 0) {
            return std::nullopt;
        }
        ProcessView view;
        view.memOwner = info.st_uid;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream(line.substr(4)) >> view.realUid;
            }
        }
        return view;
    }
    return std::nullopt;
}

// Run as another user, a dumpable process owns its /proc files; the
// launcher, holding passwords and tokens, does not let that user (nor its
// other processes) read its memory, and writes no core dump.
TEST(LauncherProcessTest, TheLauncherIsNotDumpable) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start the launcher as another user";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobodyUid = nobody->pw_uid;

    const std::string marker = "/dump-check-" + std::to_string(::getpid());
    std::mutex mutex;
    std::optional<ProcessView> seen;
    // The launcher waits for this answer, so it is alive while it is looked at.
    Testing::ScriptedHttpsServer server([&](Testing::ScriptedConnection& c) {
        std::optional<ProcessView> view = FindProcess(marker);
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen = view;
        }
        c.Send(Testing::HttpResponseText(200, "OK", "ok"));
    });
    Testing::TempDir work;
    fs::permissions(work.path(), fs::perms::all);
    Testing::ProgramOptions options;
    options.workingDirectory = work.path();
    options.setEnv = {"HOME=" + work.path().string()};
    const Testing::ProgramRun run = Testing::RunProgram(
        "/usr/bin/setpriv",
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", Testing::BuiltProgram("GloamvaleLauncher.exe").string(),
         "--net-smoke", "--url", server.Url(marker)},
        options);
    EXPECT_NE(run.out.find("result=ok status=200"), std::string::npos) << run.out << run.err;

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(seen.has_value()) << "the launcher was not found while it waited";
    EXPECT_EQ(seen->realUid, nobodyUid);
    EXPECT_EQ(seen->memOwner, 0u) << "a dumpable process owns its /proc files";
}

}  // namespace
}  // namespace Gloamvale::Launcher
