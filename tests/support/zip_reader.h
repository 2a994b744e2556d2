#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Reading ZIP archives in tests, apart from the writer under test: a strict
// reader of our own for stored archives, and the two independent readers
// users have (Info-ZIP's unzip and Python's zipfile).
namespace Gloamvale::Testing {

struct ZipMember {
    std::string name;
    std::string data;
    std::uint32_t crc32 = 0;
    std::uint32_t localHeaderOffset = 0;
};

struct ZipArchive {
    bool ok = false;
    std::string error;  // what the strict reader refused, when not ok
    std::vector<ZipMember> members;
};

// Parses a stored (method 0) archive from the end record on: every central
// header must match its local header, every CRC (table-driven, computed
// here) must match the data, and the records must tile the file exactly.
ZipArchive ReadStoredZip(const std::filesystem::path& path);

// The same archive as both independent readers see it: `unzip -t` must
// report no errors and Python's zipfile must test it clean; each yields the
// member names with their bytes, in archive order.
struct IndependentZipView {
    bool unzipTestPassed = false;
    std::string unzipOutput;
    bool pythonReadPassed = false;
    std::string pythonOutput;
    std::vector<std::pair<std::string, std::string>> pythonMembers;  // name, bytes
};
IndependentZipView ReadZipIndependently(const std::filesystem::path& path);

}  // namespace Gloamvale::Testing
