// A program for process-start tests: records how it was started and ends
// with a chosen exit code (or signal).
//
//   GLOAMVALE_PROBE_RECORD  where to write the record (JSON, written through a
//                           temporary file and renamed, so a reader never sees
//                           half of it); nothing is written when unset
//   GLOAMVALE_PROBE_EXIT    exit code (decimal, default 0)
//   GLOAMVALE_PROBE_SIGNAL  raise this signal instead of exiting
//
// The record holds "argv", "cwd", "exe" (/proc/self/exe), "environment"
// ("NAME=VALUE" texts), "openDescriptors" (every descriptor above 2),
// "blockedSignals", "ignoredSignals" and "sessionLeader".
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

nlohmann::json OpenDescriptors() {
    nlohmann::json list = nlohmann::json::array();
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return list;
    }
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const int fd = std::atoi(name.c_str());
        if (fd > 2 && fd != own) {
            list.push_back(fd);
        }
    }
    ::closedir(dir);
    return list;
}

nlohmann::json Signals(bool blocked) {
    nlohmann::json list = nlohmann::json::array();
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int sig = 1; sig < SIGRTMIN; ++sig) {
        if (blocked) {
            if (::sigismember(&mask, sig) == 1) {
                list.push_back(sig);
            }
            continue;
        }
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            list.push_back(sig);
        }
    }
    return list;
}

std::string ReadLink(const char* path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* recordPath = std::getenv("GLOAMVALE_PROBE_RECORD"); recordPath != nullptr && *recordPath) {
        nlohmann::json record;
        record["argv"] = nlohmann::json::array();
        for (int i = 0; i < argc; ++i) {
            record["argv"].push_back(argv[i]);
        }
        record["cwd"] = ReadLink("/proc/self/cwd");
        record["exe"] = ReadLink("/proc/self/exe");
        record["environment"] = nlohmann::json::array();
        for (char** entry = environ; *entry != nullptr; ++entry) {
            record["environment"].push_back(*entry);
        }
        record["openDescriptors"] = OpenDescriptors();
        record["blockedSignals"] = Signals(true);
        record["ignoredSignals"] = Signals(false);
        record["sessionLeader"] = ::getsid(0) == ::getpid();

        const std::string temp = std::string(recordPath) + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            if (!out) {
                return 120;
            }
        }
        if (std::rename(temp.c_str(), recordPath) != 0) {
            return 121;
        }
    }
    if (const char* sig = std::getenv("GLOAMVALE_PROBE_SIGNAL"); sig != nullptr && *sig) {
        ::raise(std::atoi(sig));
    }
    const char* code = std::getenv("GLOAMVALE_PROBE_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
