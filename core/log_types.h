/*
 * Declares the log level and category numbers with their names, the record kept for each
 * structured log line, and the settings a logging session opens with.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Gloamvale::Core {

// Numbers equal spdlog's level numbers.
enum class LogLevel : std::int32_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
};

enum class LogCategory : std::int32_t {
    Core = 0,
    Build = 1,
    Platform = 2,
    Renderer = 3,
    Audio = 4,
    Input = 5,
    Assets = 6,
    Packages = 7,
    Config = 8,
    Simulation = 9,
    Network = 10,
    Server = 11,
    Launcher = 12,
    Security = 13,
    Tools = 14,
    Tests = 15,
};

// "Trace" ... "Critical"; any other value is "Info".
std::string_view LogLevelName(LogLevel level);
// "Core" ... "Tests"; any other value is "Unknown".
std::string_view LogCategoryName(LogCategory category);

// One structured line: sequence counts from 1 in each session, level and category hold names, and
// the last six fields copy the build identity.
struct LogRecord {
    std::uint64_t sequence = 0;
    std::string timestampUtc;
    std::string logger;
    std::string level;
    std::string category;
    std::string message;
    std::string product;
    std::string version;
    std::string build;
    std::string phase;
    std::string config;
    std::string channel;
};

// The name is sanitized into the folder and file names; a relative root is taken below the working
// folder; maxFileSizeBytes and maxFiles bound the rotating text log; a ringCapacity of 0 keeps no
// in-memory records.
struct LoggingConfig {
    std::string name;
    std::filesystem::path rootDirectory;
    std::uint64_t maxFileSizeBytes = 0;
    std::uint64_t maxFiles = 0;
    bool consoleSink = true;
    bool fileSink = true;
    bool jsonlSink = true;
    bool inMemoryRing = true;
    std::uint64_t ringCapacity = 0;
};

}  // namespace Gloamvale::Core
