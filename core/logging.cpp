/*
 * Keeps one process-wide logging session behind a single mutex. spdlog writes the text lines to
 * standard error and to a rotating file; this code writes the same messages as JSON lines to its
 * own stream and keeps the newest in an in-memory ring. InitializeLogging opens the session once,
 * in a new stamp folder under the log root, and LogMessage opens a default one on first use. Each
 * message is recorded structurally under the mutex and then logged through spdlog outside it.
 * ShutdownLogging flushes and resets, after which a new session can be opened.
 */
#include "core/logging.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "core/build_identity.h"
#include "core/install_folder_names.h"
#include "core/json_escape.h"
#include "core/os/folder_chain.h"
#include "core/os/regular_file.h"
#include "core/os/unique_fd.h"

namespace Gloamvale::Core {
namespace {

// Local date and time with milliseconds, the colour-marked level name, the logger name, then the
// message.
constexpr const char* kLogPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%n] %v";
// At most this many ring slots are reserved up front; a larger capacity grows the vector as
// records arrive.
constexpr std::uint64_t kRingReserveLimit = 4096;
// A session folder that exists already belongs to another run (or was
// planted): the next stamp, a millisecond on, is tried instead.
constexpr int kSessionStampAttempts = 1000;

struct LoggingState {
    std::shared_ptr<spdlog::logger> logger;
    std::string loggerName;
    std::filesystem::path sessionDirectory;
    std::filesystem::path logFilePath;
    std::filesystem::path jsonlFilePath;
    std::FILE* jsonlStream = nullptr;  // buffered; flushed on demand
    bool inMemoryRing = false;
    std::uint64_t ringCapacity = 0;
    // Once the ring is full, the slot the next record overwrites, which is also the oldest record.
    std::uint64_t ringNext = 0;
    std::uint64_t ringCount = 0;
    // Numbers records from 1 in each session; reset when the state is reset.
    std::uint64_t nextSequence = 1;
    std::vector<LogRecord> records;
};

// Function-local statics are built on their first use, so the mutex and state exist whenever any
// logging call runs.
std::mutex& LoggingMutex() {
    static std::mutex mutex;
    return mutex;
}

LoggingState& State() {
    static LoggingState state;
    return state;
}

// LogLevel's numbers equal spdlog's, so 0 to 5 cast straight across; any other value logs as info.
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

std::int64_t NowMilliseconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// Splits epoch milliseconds into seconds and a remainder: 5123 gives 5 s and 123 ms.
ClockParts PartsOf(std::int64_t ms) { return {static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000)}; }

ClockParts Now() { return PartsOf(NowMilliseconds()); }

// strftime gives the whole-second part; the milliseconds always take three digits after the
// separator, so 7 ms gives ".007".
std::string FormatTime(const std::tm& tm, const char* format, int milliseconds, const char* separator,
                       const char* suffix) {
    char head[64];
    const std::size_t length = std::strftime(head, sizeof head, format, &tm);
    char tail[16];
    std::snprintf(tail, sizeof tail, "%s%03d%s", separator, milliseconds, suffix);
    return std::string(head, length) + tail;
}

// Names the session folder from local time: date and time as digits, then "_" and three
// millisecond digits.
std::string FormatSessionStamp(std::int64_t epochMilliseconds) {
    const ClockParts now = PartsOf(epochMilliseconds);
    std::tm local{};
    localtime_r(&now.seconds, &local);
    return FormatTime(local, "%Y%m%d_%H%M%S", now.milliseconds, "_", "");
}

// UTC, with milliseconds after a dot and a trailing Z, for each structured record's timestampUtc.
std::string FormatUtcTimestamp() {
    const ClockParts now = Now();
    std::tm utc{};
    gmtime_r(&now.seconds, &utc);
    return FormatTime(utc, "%Y-%m-%dT%H:%M:%S", now.milliseconds, ".", "Z");
}

// fclose also closes the descriptor handed to fdopen; shrink_to_fit frees the ring's memory as
// well as emptying it.
void ResetLoggingState(LoggingState& state) {
    if (state.jsonlStream != nullptr) {
        std::fclose(state.jsonlStream);
        state.jsonlStream = nullptr;
    }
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

// Takes the next sequence number, so it runs only with the logging mutex held, as all its callers
// do.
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

// Keys are fixed literals that need no escape; each value goes through EscapeJsonString, so a
// message with quotes or LFs still takes exactly one line.
void WriteJsonlRecord(LoggingState& state, const LogRecord& record) {
    if (state.jsonlStream == nullptr) {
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
    // Goes into the stdio buffer; it reaches the file when the buffer fills, on FlushLogs, or when
    // the stream is closed at reset.
    std::fwrite(line.data(), 1, line.size(), state.jsonlStream);
}

// Fills the vector up to capacity, then overwrites in a circle: with capacity 3, the fourth record
// replaces slot 0 and ringNext becomes 1, where GetInMemoryLogRecords starts as the oldest.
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

// One record feeds both the JSON-lines stream and the ring, so both carry the same sequence and
// timestamp.
void RecordStructuredLog(LoggingState& state, LogLevel level, LogCategory category, std::string_view message) {
    const LogRecord record = MakeLogRecord(state, level, category, message);
    WriteJsonlRecord(state, record);
    PushInMemoryLogRecord(state, record);
}

// Copies the shared_ptr under the mutex, so the caller can log after releasing it even if
// ShutdownLogging resets the state meanwhile.
std::shared_ptr<spdlog::logger> GetLogger() {
    std::lock_guard lock(LoggingMutex());
    return State().logger;
}

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path, std::error_code error) {
    throw std::filesystem::filesystem_error(what, path, error);
}

// The session's files, created where nothing stood before.
struct SessionFiles {
    std::filesystem::path sessionDirectory;  // empty: standard error only
    Os::UniqueFd jsonl;
};

// The folders of the log root and the session's name folder, each the
// caller's own and closed to group and others, else none: another user could
// otherwise plant stamp folders and links for the logs to follow, and root
// run in a player's folder would leave root's folders there.
// Folders that exist are never reused for a session: the session folder is
// made with a mkdir that fails when it exists (0700), and the log files are
// created new inside it. A refused folder leaves the session on standard
// error only, with one line saying why; other failures throw.
SessionFiles CreateSessionFiles(const LoggingConfig& config, const std::string& name, bool textLog, bool jsonl) {
    // With a relative root, "." is the chain's base, left unchecked, and root/name is opened below
    // it; with an absolute root, the root itself is the base and is checked too.
    const bool relativeRoot = config.rootDirectory.is_relative();
    const std::filesystem::path base = relativeRoot ? std::filesystem::path(".") : config.rootDirectory;
    const std::filesystem::path below = relativeRoot ? config.rootDirectory / name : std::filesystem::path(name);
    std::error_code error;
    std::filesystem::path failed;
    const Os::UniqueFd nameFolder =
        Os::OpenFolderChain(base, below,
                            {.createMode = 0755, .checkBase = !relativeRoot, .checkAboveBase = true, .callersOwn = true},
                            error, &failed);
    if (!nameFolder) {
        if (Os::IsFolderChainRefusal(error)) {
            // A failed folder below a relative root is shown relative to the working folder.
            const std::filesystem::path shown =
                relativeRoot && failed.is_relative() ? failed.lexically_relative(".") : failed;
            const std::string line =
                "Logging to standard error only: log folder \"" + shown.string() + "\" " + Os::FolderErrorClause(error, failed) + ".\n";
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
            // An empty session folder makes OpenSession open no file sinks.
            return {};
        }
        // Any other failure of the chain throws, which InitializeLogging catches and turns into
        // false.
        ThrowFileError("create_directories", config.rootDirectory / name, error);
    }

    const std::int64_t now = NowMilliseconds();
    std::string stamp;
    // Tries one millisecond later on each EEXIST, up to kSessionStampAttempts: a stamp ending in
    // 123 that is taken is followed by one ending in 124, and after 999 comes the next second's
    // 000. Any other error throws at once.
    for (int attempt = 0;; ++attempt) {
        stamp = FormatSessionStamp(now + attempt);
        if (::mkdirat(nameFolder.get(), stamp.c_str(), 0700) == 0) {
            break;
        }
        if (errno != EEXIST || attempt + 1 >= kSessionStampAttempts) {
            ThrowFileError("create_directory", config.rootDirectory / name / stamp, {errno, std::generic_category()});
        }
    }
    SessionFiles files;
    files.sessionDirectory = config.rootDirectory / name / stamp;
    const Os::UniqueFd session(
        ::openat(nameFolder.get(), stamp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!session) {
        ThrowFileError("open", files.sessionDirectory, {errno, std::generic_category()});
    }
    ::fchmod(session.get(), 0700);  // exactly, whatever the umask
    if (textLog) {
        const std::string file = name + ".log";
        // The text log is only created here, new and owner-only; spdlog opens it again by its path
        // in OpenSession.
        if (!Os::CreateNewFileAt(session.get(), file.c_str(), 0600, error)) {
            ThrowFileError("open", files.sessionDirectory / file, error);
        }
    }
    if (jsonl) {
        const std::string file = name + ".jsonl";
        // This descriptor is kept, to be handed to fdopen for the JSON-lines stream.
        files.jsonl = Os::CreateNewFileAt(session.get(), file.c_str(), 0600, error);
        if (!files.jsonl) {
            ThrowFileError("open", files.sessionDirectory / file, error);
        }
    }
    return files;
}

// Opens the session with the mutex held. Throws spdlog and file-system errors
// to the caller, which resets the state.
bool OpenSession(LoggingState& state, const LoggingConfig& config) {
    // Sanitized here as well, since a caller's own config may carry any name.
    const std::string name = SanitizeLogName(config.name);
    SessionFiles files;
    if (config.fileSink || config.jsonlSink) {
        files = CreateSessionFiles(config, name, config.fileSink, config.jsonlSink);
    }
    // No folder means either the log root was refused or neither file sink was asked for; either
    // way only the console can be written.
    const bool needsFolder = !files.sessionDirectory.empty();
    const std::filesystem::path& sessionDirectory = files.sessionDirectory;
    const std::filesystem::path logFile = sessionDirectory / (name + ".log");
    const std::filesystem::path jsonlFile = sessionDirectory / (name + ".jsonl");
    const bool fileSink = config.fileSink && needsFolder;
    const bool jsonlSink = config.jsonlSink && needsFolder;

    std::vector<spdlog::sink_ptr> sinks;
    if (config.consoleSink) {
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    if (fileSink) {
        // The file was just created new in the session's own folder; the
        // sink appends to it and rotates by renaming inside that folder.
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            logFile.string(), static_cast<std::size_t>(config.maxFileSizeBytes),
            static_cast<std::size_t>(config.maxFiles), false));
    }
    // With the console off and no file, standard error is added anyway, so the logger always has a
    // sink.
    if (sinks.empty()) {
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    for (const auto& sink : sinks) {
        if (sink) {
            sink->set_pattern(kLogPattern);
        }
    }

    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    // Trace lets every message through; flush_on(warn) flushes the sinks at warning and above,
    // while lower levels wait for buffering or FlushLogs.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::warn);
    // As spdlog's default logger, it also takes what spdlog's free logging functions write.
    spdlog::set_default_logger(logger);

    state.logger = logger;
    state.loggerName = name;
    state.sessionDirectory = needsFolder ? sessionDirectory : std::filesystem::path{};
    state.logFilePath = fileSink ? logFile : std::filesystem::path{};
    state.jsonlFilePath = jsonlSink ? jsonlFile : std::filesystem::path{};

    state.inMemoryRing = config.inMemoryRing;
    state.ringCapacity = config.ringCapacity;
    state.ringNext = 0;
    state.ringCount = 0;
    state.nextSequence = 1;
    state.records.clear();
    state.records.reserve(static_cast<std::size_t>(std::min(config.ringCapacity, kRingReserveLimit)));

    if (jsonlSink) {
        // Binary: every record ends in a bare LF.
        state.jsonlStream = ::fdopen(files.jsonl.get(), "wb");
        if (state.jsonlStream == nullptr) {
            // False makes InitializeLogging reset the state.
            return false;
        }
        // Released only after fdopen succeeds: from then on the stream owns the descriptor, and
        // ResetLoggingState's fclose closes it.
        files.jsonl.Release();
    }

    logger->info("[Core] Logging session started. SessionDirectory={} LogFile={} JsonlLogFile={}",
                 state.sessionDirectory.string(), state.logFilePath.string(), state.jsonlFilePath.string());
    const std::string identity = FormatBuildIdentity(name);
    logger->info("[Build] {}", identity);

    // Structured records 1 and 2 mirror the two text lines just logged.
    RecordStructuredLog(state, LogLevel::Info, LogCategory::Core, "Logging session started.");
    RecordStructuredLog(state, LogLevel::Info, LogCategory::Build, identity);
    return true;
}

}  // namespace

// Keeps ASCII letters, digits, '-' and '_', turns every other byte into '_', merges runs of '_'
// and trims them from both ends: "Gloamvale Launcher!!" becomes "Gloamvale_Launcher". A name with
// nothing kept falls back to the product name.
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
    // artifacts/logs, a relative root taken below the working folder.
    config.rootDirectory = std::filesystem::path(InstallFolderNames::kArtifacts) / "logs";
    // Five text files of 5 MiB in rotation, and a ring of the newest 2048 records.
    config.maxFileSizeBytes = 5 * 1024 * 1024;
    config.maxFiles = 5;
    config.consoleSink = true;
    config.fileSink = true;
    config.jsonlSink = true;
    config.inMemoryRing = true;
    config.ringCapacity = 2048;
    return config;
}

// Opens the session only once: while one is open, a call returns true and its config is ignored.
bool InitializeLogging(const LoggingConfig& config) {
    std::lock_guard lock(LoggingMutex());
    LoggingState& state = State();
    if (state.logger) {
        return true;
    }
    // Only spdlog and file-system errors are caught; either one, like a false from OpenSession,
    // ends in a reset and false.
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
    // Opens a default session named after the product on first use; if that fails, the message is
    // dropped.
    if (!IsLoggingInitialized() && !InitializeLogging(kBuildIdentity.product)) {
        return;
    }
    // The logger, and then the state, are checked again, since ShutdownLogging on another thread
    // can reset them between these steps.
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
        // Recorded under the mutex, so sequence numbers follow the order in which messages take
        // the lock.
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

// spdlog's sinks are flushed outside the mutex, then the JSON-lines buffer under it.
void FlushLogs() {
    if (const std::shared_ptr<spdlog::logger> logger = GetLogger()) {
        logger->flush();
    }
    std::lock_guard lock(LoggingMutex());
    LoggingState& state = State();
    if (state.jsonlStream != nullptr) {
        std::fflush(state.jsonlStream);
    }
}

// Afterwards logging is uninitialized; the next LogMessage opens a new session in a new stamp
// folder.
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

// Returns the ring oldest first: before it fills, ringNext is 0 and the records come in order;
// after that, reading starts at ringNext, the oldest slot, and wraps around.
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

// Empties the ring but keeps its reserved memory; sequence numbers go on counting.
void ClearInMemoryLogRecords() {
    std::lock_guard lock(LoggingMutex());
    LoggingState& state = State();
    state.records.clear();
    state.ringNext = 0;
    state.ringCount = 0;
}

}  // namespace Gloamvale::Core
