#include "core/logging.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "core/build_identity.h"
#include "core/json_escape.h"

namespace Gloamvale::Core {
namespace {

constexpr const char* kLogPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%n] %v";
constexpr std::uint64_t kRingReserveLimit = 4096;

struct LoggingState {
    std::shared_ptr<spdlog::logger> logger;
    std::string loggerName;
    std::filesystem::path sessionDirectory;
    std::filesystem::path logFilePath;
    std::filesystem::path jsonlFilePath;
    std::ofstream jsonlStream;
    bool inMemoryRing = false;
    std::uint64_t ringCapacity = 0;
    std::uint64_t ringNext = 0;
    std::uint64_t ringCount = 0;
    std::uint64_t nextSequence = 1;
    std::vector<LogRecord> records;
};

std::mutex& LoggingMutex() {
    static std::mutex mutex;
    return mutex;
}

LoggingState& State() {
    static LoggingState state;
    return state;
}

spdlog::level::level_enum ToSpdlogLevel(LogLevel level) {
    const auto value = static_cast<std::int32_t>(level);
    if (value < 0 || value > 5) {
        return spdlog::level::info;
    }
    return static_cast<spdlog::level::level_enum>(value);
}

struct ClockParts {
    std::time_t seconds;
    int milliseconds;
};

ClockParts Now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return {static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000)};
}

std::string FormatTime(const std::tm& tm, const char* format, int milliseconds, const char* separator,
                       const char* suffix) {
    char head[64];
    const std::size_t length = std::strftime(head, sizeof head, format, &tm);
    char tail[16];
    std::snprintf(tail, sizeof tail, "%s%03d%s", separator, milliseconds, suffix);
    return std::string(head, length) + tail;
}

std::string FormatSessionStamp() {
    const ClockParts now = Now();
    std::tm local{};
    localtime_r(&now.seconds, &local);
    return FormatTime(local, "%Y%m%d_%H%M%S", now.milliseconds, "_", "");
}

std::string FormatUtcTimestamp() {
    const ClockParts now = Now();
    std::tm utc{};
    gmtime_r(&now.seconds, &utc);
    return FormatTime(utc, "%Y-%m-%dT%H:%M:%S", now.milliseconds, ".", "Z");
}

void ResetLoggingState(LoggingState& state) {
    if (state.jsonlStream.is_open()) {
        state.jsonlStream.flush();
        state.jsonlStream.close();
    }
    state.jsonlStream.clear();
    state.logger.reset();
    state.loggerName.clear();
    state.sessionDirectory.clear();
    state.logFilePath.clear();
    state.jsonlFilePath.clear();
    state.inMemoryRing = false;
    state.ringCapacity = 0;
    state.ringNext = 0;
    state.ringCount = 0;
    state.nextSequence = 1;
    state.records.clear();
    state.records.shrink_to_fit();
}

LogRecord MakeLogRecord(LoggingState& state, LogLevel level, LogCategory category, std::string_view message) {
    const BuildIdentity& id = kBuildIdentity;
    LogRecord record;
    record.sequence = state.nextSequence++;
    record.timestampUtc = FormatUtcTimestamp();
    record.logger = state.loggerName;
    record.level = LogLevelName(level);
    record.category = LogCategoryName(category);
    record.message = message;
    record.product = id.product;
    record.version = id.version;
    record.build = id.build;
    record.phase = id.phase;
    record.config = id.config;
    record.channel = id.channel;
    return record;
}

void WriteJsonlRecord(LoggingState& state, const LogRecord& record) {
    if (!state.jsonlStream.is_open()) {
        return;
    }
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"timestampUtc", &record.timestampUtc},
        {"logger", &record.logger},
        {"level", &record.level},
        {"category", &record.category},
        {"message", &record.message},
        {"product", &record.product},
        {"version", &record.version},
        {"build", &record.build},
        {"phase", &record.phase},
        {"config", &record.config},
        {"channel", &record.channel},
    };
    std::string line;
    line.reserve(256 + record.message.size());
    line += '{';
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (!first) {
            line += ',';
        }
        first = false;
        line += '"';
        line += key;
        line += "\":\"";
        line += EscapeJsonString(*value);
        line += '"';
    }
    line += "}\n";
    state.jsonlStream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void PushInMemoryLogRecord(LoggingState& state, const LogRecord& record) {
    if (!state.inMemoryRing || state.ringCapacity == 0) {
        return;
    }
    if (state.records.size() < state.ringCapacity) {
        state.records.push_back(record);
        state.ringCount = state.records.size();
        return;
    }
    state.records[state.ringNext] = record;
    state.ringCount = state.ringCapacity;
    state.ringNext = (state.ringNext + 1) % state.ringCapacity;
}

void RecordStructuredLog(LoggingState& state, LogLevel level, LogCategory category, std::string_view message) {
    const LogRecord record = MakeLogRecord(state, level, category, message);
    WriteJsonlRecord(state, record);
    PushInMemoryLogRecord(state, record);
}

std::shared_ptr<spdlog::logger> GetLogger() {
    std::lock_guard lock(LoggingMutex());
    return State().logger;
}

// Opens the session with the mutex held. Throws spdlog and file-system errors
// to the caller, which resets the state.
bool OpenSession(LoggingState& state, const LoggingConfig& config) {
    const std::string name = SanitizeLogName(config.name);
    const bool needsFolder = config.fileSink || config.jsonlSink;
    const std::filesystem::path sessionDirectory = config.rootDirectory / name / FormatSessionStamp();
    const std::filesystem::path logFile = sessionDirectory / (name + ".log");
    const std::filesystem::path jsonlFile = sessionDirectory / (name + ".jsonl");

    if (needsFolder) {
        std::filesystem::create_directories(sessionDirectory);
    }

    std::vector<spdlog::sink_ptr> sinks;
    if (config.consoleSink) {
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    if (config.fileSink) {
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            logFile.string(), static_cast<std::size_t>(config.maxFileSizeBytes),
            static_cast<std::size_t>(config.maxFiles), false));
    }
    if (sinks.empty()) {
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    for (const auto& sink : sinks) {
        if (sink) {
            sink->set_pattern(kLogPattern);
        }
    }

    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::warn);
    spdlog::set_default_logger(logger);

    state.logger = logger;
    state.loggerName = name;
    state.sessionDirectory = needsFolder ? sessionDirectory : std::filesystem::path{};
    state.logFilePath = config.fileSink ? logFile : std::filesystem::path{};
    state.jsonlFilePath = config.jsonlSink ? jsonlFile : std::filesystem::path{};

    state.inMemoryRing = config.inMemoryRing;
    state.ringCapacity = config.ringCapacity;
    state.ringNext = 0;
    state.ringCount = 0;
    state.nextSequence = 1;
    state.records.clear();
    state.records.reserve(static_cast<std::size_t>(std::min(config.ringCapacity, kRingReserveLimit)));

    if (config.jsonlSink) {
        // Binary mode: every record ends in a bare LF on every platform.
        state.jsonlStream.open(jsonlFile, std::ios::out | std::ios::app | std::ios::binary);
        if (!state.jsonlStream.is_open()) {
            return false;
        }
    }

    logger->info("[Core] Logging session started. SessionDirectory={} LogFile={} JsonlLogFile={}",
                 state.sessionDirectory.string(), state.logFilePath.string(), state.jsonlFilePath.string());
    const std::string identity = FormatBuildIdentity(name);
    logger->info("[Build] {}", identity);

    RecordStructuredLog(state, LogLevel::Info, LogCategory::Core, "Logging session started.");
    RecordStructuredLog(state, LogLevel::Info, LogCategory::Build, identity);
    return true;
}

}  // namespace

std::string SanitizeLogName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        const char mapped = keep ? c : '_';
        if (mapped == '_' && !out.empty() && out.back() == '_') {
            continue;
        }
        out += mapped;
    }
    const std::size_t first = out.find_first_not_of('_');
    if (first == std::string::npos) {
        return std::string(kBuildIdentity.product);
    }
    const std::size_t last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

LoggingConfig MakeDefaultLoggingConfig(std::string_view name) {
    LoggingConfig config;
    config.name = SanitizeLogName(name);
    config.rootDirectory = std::filesystem::path("artifacts") / "logs";
    config.maxFileSizeBytes = 5 * 1024 * 1024;
    config.maxFiles = 5;
    config.consoleSink = true;
    config.fileSink = true;
    config.jsonlSink = true;
    config.inMemoryRing = true;
    config.ringCapacity = 2048;
    return config;
}

bool InitializeLogging(const LoggingConfig& config) {
    std::lock_guard lock(LoggingMutex());
    LoggingState& state = State();
    if (state.logger) {
        return true;
    }
    try {
        if (OpenSession(state, config)) {
            return true;
        }
    } catch (const spdlog::spdlog_ex&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    ResetLoggingState(state);
    return false;
}

bool InitializeLogging(std::string_view name) { return InitializeLogging(MakeDefaultLoggingConfig(name)); }

void LogMessage(LogLevel level, LogCategory category, std::string_view message) {
    if (!IsLoggingInitialized() && !InitializeLogging(kBuildIdentity.product)) {
        return;
    }
    const std::shared_ptr<spdlog::logger> logger = GetLogger();
    if (!logger) {
        return;
    }
    {
        std::lock_guard lock(LoggingMutex());
        LoggingState& state = State();
        if (!state.logger) {
            return;
        }
        RecordStructuredLog(state, level, category, message);
    }
    // The message is an argument, never the format string.
    logger->log(ToSpdlogLevel(level), "[{}] {}", LogCategoryName(category), message);
}

void LogTrace(LogCategory category, std::string_view message) { LogMessage(LogLevel::Trace, category, message); }
void LogDebug(LogCategory category, std::string_view message) { LogMessage(LogLevel::Debug, category, message); }
void LogInfo(LogCategory category, std::string_view message) { LogMessage(LogLevel::Info, category, message); }
void LogWarning(LogCategory category, std::string_view message) { LogMessage(LogLevel::Warning, category, message); }
void LogError(LogCategory category, std::string_view message) { LogMessage(LogLevel::Error, category, message); }
void LogCritical(LogCategory category, std::string_view message) { LogMessage(LogLevel::Critical, category, message); }

bool IsLoggingInitialized() {
    std::lock_guard lock(LoggingMutex());
    return State().logger != nullptr;
}

void FlushLogs() {
    if (const std::shared_ptr<spdlog::logger> logger = GetLogger()) {
        logger->flush();
    }
    std::lock_guard lock(LoggingMutex());
    LoggingState& state = State();
    if (state.jsonlStream.is_open()) {
        state.jsonlStream.flush();
    }
}

void ShutdownLogging() {
    std::lock_guard lock(LoggingMutex());
    LoggingState& state = State();
    if (state.logger) {
        state.logger->flush();
    }
    ResetLoggingState(state);
}

std::filesystem::path GetLogSessionDirectory() {
    std::lock_guard lock(LoggingMutex());
    return State().sessionDirectory;
}

std::filesystem::path GetLogFilePath() {
    std::lock_guard lock(LoggingMutex());
    return State().logFilePath;
}

std::filesystem::path GetJsonlLogFilePath() {
    std::lock_guard lock(LoggingMutex());
    return State().jsonlFilePath;
}

std::uint64_t GetInMemoryLogRecordCount() {
    std::lock_guard lock(LoggingMutex());
    return State().ringCount;
}

std::vector<LogRecord> GetInMemoryLogRecords() {
    std::lock_guard lock(LoggingMutex());
    const LoggingState& state = State();
    std::vector<LogRecord> out;
    if (state.ringCount == 0 || state.records.empty()) {
        return out;
    }
    out.reserve(static_cast<std::size_t>(state.ringCount));
    const std::size_t stored = state.records.size();
    for (std::uint64_t i = 0; i < state.ringCount; ++i) {
        out.push_back(state.records[static_cast<std::size_t>((state.ringNext + i) % stored)]);
    }
    return out;
}

void ClearInMemoryLogRecords() {
    std::lock_guard lock(LoggingMutex());
    LoggingState& state = State();
    state.records.clear();
    state.ringNext = 0;
    state.ringCount = 0;
}

}  // namespace Gloamvale::Core
