#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/log_types.h"

// One logging session per process: a rotating text log (through spdlog), a
// JSONL file with one record per line and a bounded in-memory ring of
// structured records. All state lives behind one process-wide mutex. Messages
// must never carry tokens or passwords.
namespace Gloamvale::Core {

// Defaults: root "artifacts/logs", 5 MiB per text file, 5 files, every sink
// on, ring of 2048 records.
LoggingConfig MakeDefaultLoggingConfig(std::string_view name);

// Opens a session; true at once (changing nothing) when one is open.
bool InitializeLogging(const LoggingConfig& config);
bool InitializeLogging(std::string_view name);

void LogMessage(LogLevel level, LogCategory category, std::string_view message);
void LogTrace(LogCategory category, std::string_view message);
void LogDebug(LogCategory category, std::string_view message);
void LogInfo(LogCategory category, std::string_view message);
void LogWarning(LogCategory category, std::string_view message);
void LogError(LogCategory category, std::string_view message);
void LogCritical(LogCategory category, std::string_view message);

bool IsLoggingInitialized();
void FlushLogs();
void ShutdownLogging();

std::filesystem::path GetLogSessionDirectory();
std::filesystem::path GetLogFilePath();
std::filesystem::path GetJsonlLogFilePath();

std::uint64_t GetInMemoryLogRecordCount();
std::vector<LogRecord> GetInMemoryLogRecords();  // oldest first
void ClearInMemoryLogRecords();

// Letters, digits, "-" and "_" kept; other bytes become one "_" per run;
// "_" trimmed at both ends; "Gloamvale" when nothing is left.
std::string SanitizeLogName(std::string_view name);

}  // namespace Gloamvale::Core
