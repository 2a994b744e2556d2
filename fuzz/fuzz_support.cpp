#include "fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace Gloamvale::Fuzzing {
namespace {

// Memory-backed when the machine has it: the state writers fsync every file,
// which on a disk would bound the search to a few dozen inputs a second.
std::filesystem::path ScratchBase(std::error_code& error) {
    const char* configured = std::getenv("TMPDIR");
    if ((configured == nullptr || *configured == '\0') && ::access("/dev/shm", W_OK | X_OK) == 0) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path(error);
}

// The name is digits of a fixed width, not random letters: the parsers walk
// the paths they are given, and a name that changed from run to run would
// change the paths a search takes, so the same seed would not repeat.
struct Scratch {
    Scratch() {
        std::error_code error;
        const std::filesystem::path base = ScratchBase(error);
        if (error) {
            FailCheck("temp_directory_path", __FILE__, __LINE__, error.message());
        }
        for (unsigned long n = static_cast<unsigned long>(::getpid()) % 1000000000UL;; n = (n + 1) % 1000000000UL) {
            char name[32];
            std::snprintf(name, sizeof name, "gloamvale-fuzz-%09lu", n);
            const std::filesystem::path candidate = base / name;
            if (::mkdir(candidate.c_str(), 0700) == 0) {
                path = candidate;
                return;
            }
            if (errno != EEXIST) {
                FailCheck("mkdir", __FILE__, __LINE__, candidate.string());
            }
        }
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

}  // namespace

void FailCheck(const char* condition, const char* file, int line, std::string_view detail) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)%s%.*s\n", condition, file, line, detail.empty() ? "" : ": ",
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

const std::filesystem::path& ScratchFolder() {
    static const Scratch scratch;
    return scratch.path;
}

void WriteScratchFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        FailCheck("WriteScratchFile", __FILE__, __LINE__, path.string());
    }
}

}  // namespace Gloamvale::Fuzzing
