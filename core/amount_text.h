#pragma once

#include <cstdint>
#include <string>

// Amounts of data as the programs show them to a player, in whole mebibytes
// ("12 MB") and in mebibytes per second to one decimal ("3.8 MB/s"): the
// window's download line and the lines that wait for a closed window's
// download say them alike.
namespace Gloamvale::Core {

// Rounded down: "0 MB" up to 1048575 bytes.
std::string FormatMegabytes(std::uint64_t bytes);
std::string FormatMegabytesPerSecond(double bytesPerSecond);

}  // namespace Gloamvale::Core
