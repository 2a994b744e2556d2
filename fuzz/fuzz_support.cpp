#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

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

struct Scratch {
    Scratch() {
        std::error_code error;
        std::string pattern = (ScratchBase(error) / "gloamvale-fuzz-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr) {
            FailCheck("mkdtemp", __FILE__, __LINE__, pattern);
        }
        path = pattern;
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
