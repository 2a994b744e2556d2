/*
 * Formats byte counts and byte rates as mebibyte text through snprintf into a small stack buffer.
 */
#include "core/amount_text.h"

#include <cstdio>

namespace Gloamvale::Core {

std::string FormatMegabytes(std::uint64_t bytes) {
    char buffer[48];
    // Shifting by 20 divides by 1048576 and drops the remainder: 1027604480 >> 20 = 980.
    std::snprintf(buffer, sizeof(buffer), "%llu MB", static_cast<unsigned long long>(bytes >> 20));
    return buffer;
}

std::string FormatMegabytesPerSecond(double bytesPerSecond) {
    char buffer[48];
    // %.1f rounds to one decimal: 3984588.8 bytes/s gives 3.8.
    std::snprintf(buffer, sizeof(buffer), "%.1f MB/s", bytesPerSecond * (1.0 / 1048576.0));
    return buffer;
}

}  // namespace Gloamvale::Core
