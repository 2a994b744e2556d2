/*
 * Reads the whole /proc/<pid>/io text and returns the decimal value after the counter's name,
 * matched only at the start of a line.
 */
#include "tests/support/process_io.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Gloamvale::Testing {

std::uint64_t ProcessIoCounter(const std::string& pid, std::string_view name) {
    std::ifstream io("/proc/" + pid + "/io");
    std::stringstream text;
    text << io.rdbuf();
    const std::string all = text.str();
    const std::string key = std::string(name) + ": ";
    for (std::size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1)) {
        // A line start is required so "write_bytes" never matches inside "cancelled_write_bytes".
        if (at == 0 || all[at - 1] == '\n') {
            return std::strtoull(all.c_str() + at + key.size(), nullptr, 10);
        }
    }
    return 0;
}

}  // namespace Gloamvale::Testing
