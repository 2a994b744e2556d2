/*
 * Makes a folder look as if another local account had a hand in it. It changes ownership with
 * lchown and offers two ways to open a folder to that account's writes, each paired with an undo.
 * It also provides a FIFO whose read end stays open, so writers do not block.
 */
#include "tests/support/planted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace Gloamvale::Testing {

bool GiveToOtherUser(const std::filesystem::path& path) { return ::lchown(path.c_str(), kOtherUid, kOtherGid) == 0; }

bool GiveToOtherGroup(const std::filesystem::path& path) {
    // Passing -1 as the uid leaves the owner unchanged and changes only the group.
    return ::lchown(path.c_str(), static_cast<uid_t>(-1), kOtherGid) == 0;
}

namespace {

// std::system returns 0 only when the shell command exited 0, so a missing setfacl and a refused
// change both read as false. Their error output is discarded.
bool RunQuietly(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

std::string QuotedForShell(const std::filesystem::path& folder) { return "\"" + folder.string() + "\""; }

}  // namespace

const std::vector<OpenToAnotherAccount>& WaysAnotherAccountMayWrite() {
    static const std::vector<OpenToAnotherAccount> ways = {
        {"an ACL names another account",
         [](const std::filesystem::path& folder) {
             // Grants the other uid read, write and search through an ACL entry. The matching
             // close removes every extended ACL entry with setfacl -b.
             return RunQuietly("setfacl -m u:" + std::to_string(kOtherUid) + ":rwx " + QuotedForShell(folder));
         },
         [](const std::filesystem::path& folder) { return RunQuietly("setfacl -b " + QuotedForShell(folder)); }},
        {"a group other accounts are in may write",
         [](const std::filesystem::path& folder) {
             return GiveToOtherGroup(folder) && ::chmod(folder.c_str(), 0775) == 0;
         },
         [](const std::filesystem::path& folder) {
             // Hands the folder back to the caller's effective ids and restores 0755, undoing both
             // the group change and the group write bit.
             return ::chown(folder.c_str(), ::geteuid(), ::getegid()) == 0 && ::chmod(folder.c_str(), 0755) == 0;
         }},
    };
    return ways;
}

PlantedFifo::PlantedFifo(const std::filesystem::path& path) {
    // The umask reduces mkfifo's mode. Opening for reading with O_NONBLOCK returns at once, even
    // though no writer exists yet.
    if (::mkfifo(path.c_str(), 0666) == 0) {
        readFd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
}

PlantedFifo::~PlantedFifo() {
    if (readFd_ >= 0) {
        ::close(readFd_);
    }
}

std::string PlantedFifo::Drain() {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        // Once the FIFO is empty, read returns 0 when no writer holds it open, and fails with
        // EAGAIN when one does. Either case ends the loop with what was read so far, and an
        // unopened readFd_ gives an empty string.
        const ssize_t got = ::read(readFd_, buffer, sizeof buffer);
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace Gloamvale::Testing
