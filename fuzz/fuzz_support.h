#pragma once

#include <filesystem>
#include <string_view>

// What every fuzz target shares: a check that stops the run with the reason
// (libFuzzer then keeps the input as a crash), and a private scratch folder
// for parsers that read from files.
namespace Gloamvale::Fuzzing {

[[noreturn]] void FailCheck(const char* condition, const char* file, int line, std::string_view detail);

// The folder lives as long as the process and is removed when it ends.
const std::filesystem::path& ScratchFolder();

// Writes `bytes` to `path`, replacing it; stops the run when that fails (the
// machine, not the parser, is broken then).
void WriteScratchFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace Gloamvale::Fuzzing

#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::Gloamvale::Fuzzing::FailCheck(#condition, __FILE__, __LINE__, {}))
#define FUZZ_CHECK_MSG(condition, detail) \
    ((condition) ? void(0) : ::Gloamvale::Fuzzing::FailCheck(#condition, __FILE__, __LINE__, (detail)))
