/*
 * Forks a child that takes another account's ids through DropToAccount and runs the test's action.
 * The child reports the result as one byte through a pipe, then sits in pause() until the
 * destructor kills and reaps it.
 */
#include "tests/support/other_account.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/drop_account.h"

namespace Gloamvale::Testing {

OtherAccountProcess::OtherAccountProcess(const std::function<bool()>& action)
    : OtherAccountProcess(kUnusedUid, kUnusedGid, action) {}

OtherAccountProcess::OtherAccountProcess(uid_t uid, gid_t gid, const std::function<bool()>& action) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return;
    }
    // Flushing stdio buffers before fork keeps the child from inheriting unwritten output that it
    // could write a second time.
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(report[0]);
        const char outcome = DropToAccount(uid, gid) && action() ? '1' : '0';
        (void)!::write(report[1], &outcome, 1);
        ::pause();  // held until the test ends it
        ::_exit(0);
    }
    ::close(report[1]);
    char outcome = '0';
    // This read also holds the constructor until the action is done. If fork failed or the child
    // ended before writing, no byte arrives and succeeded_ stays false.
    succeeded_ = pid_ > 0 && ::read(report[0], &outcome, 1) == 1 && outcome == '1';
    ::close(report[0]);
}

OtherAccountProcess::~OtherAccountProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace Gloamvale::Testing
