/*
 * Starts a private Xvfb X server for tests and learns which display number it took. The
 * constructor spawns Xvfb with one end of a pipe as its -displayfd, then reads the number Xvfb
 * writes before a deadline. Any failure leaves a message in error_ and sets no display name. The
 * destructor stops the server and waits for it to exit.
 */
#include "tests/support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <vector>

extern char** environ;

namespace Gloamvale::Testing {
namespace {

// The descriptor number that -displayfd names in the child; 3 is the first number after stdin,
// stdout and stderr.
constexpr int kDisplayFdInChild = 3;
constexpr auto kStartDeadline = std::chrono::seconds(20);

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of any other program this process starts; only the dup2
    // copy reaches Xvfb.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto a fixed number clears close-on-exec there: Xvfb writes the
    // display number it picked to it once it accepts connections.
    posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFdInChild);
    // Width by height at 24-bit depth, for screen 0.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -fbdir, Xvfb keeps its framebuffer in a file inside this folder.
    const std::string fbdir = dir_.path().string();
    // "-r": no key auto-repeat. Injected keys are pressed and released by
    // another process; on a loaded machine the release can come late enough
    // for the server to repeat the key.
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(kDisplayFdInChild), "-screen", "0", screen, "-fbdir", fbdir, "-nolisten",
        "tcp",  "-noreset", "-r"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end so that, once Xvfb exits, read sees end of file instead
    // of blocking.
    close(fds[1]);
    if (rc != 0) {
        // pid_ is -1 after a failed spawn, so the destructor sends no signal.
        pid_ = -1;
        close(fds[0]);
        error_ = "Xvfb could not be started (is the xvfb package installed?)";
        return;
    }

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    // Reads until a line feed, because the number may arrive over several reads.
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = "Xvfb did not report a display in time";
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        // Waits no longer than the time left. A timeout loops back to the deadline check, which
        // then ends the loop.
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[32];
        const ssize_t got = read(fds[0], buffer, sizeof(buffer));
        // A result of 0 means end of file: every write end is closed, so Xvfb has exited. A
        // negative result is a read error.
        if (got <= 0) {
            error_ = "Xvfb ended before it reported a display";
            break;
        }
        number.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    // A reply of "1\n" gives display ":1". Without a line feed, display_ is left unset.
    if (!number.empty() && number.back() == '\n') {
        number.pop_back();
        display_ = ":" + number;
    }
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ > 0) {
        // Runs whenever the spawn succeeded, even if no display was reported, so a slow server is
        // still stopped. waitpid then reaps it, retrying when a signal interrupts the wait.
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace Gloamvale::Testing
