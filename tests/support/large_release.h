#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/vdp_builder.h"

// Game packages of any size for the benchmarks, written in 1 MiB blocks so
// that neither the package nor its files are ever held in memory, and their
// release on a local content host.
namespace Gloamvale::Testing {

// Writes a package of about `dataBytes` of file data (a small client file and
// four data files of pseudo-random bytes, different for every `seed`):
// header, the files back to back, index and manifest texts. Fills `records`
// with the index records; false on a write error.
bool WriteLargeVdpPackage(const std::filesystem::path& package, std::uint64_t dataBytes, std::uint64_t seed,
                          std::vector<VdpIndexRecord>& records);

// Writes `size` pseudo-random bytes to `path` (the same bytes for the same
// `seed`); false on a write error.
bool WriteRandomFile(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed = 0);

// Publishes `package` (hard-linked, not copied) as game build `build` for
// `platform` below `www`, with a manifest and its ".sig" signed by the test key.
void PublishLargeRelease(const std::filesystem::path& www, const std::string& platform,
                         const std::filesystem::path& package, const std::string& build);

}  // namespace Gloamvale::Testing
