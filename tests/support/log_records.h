#pragma once

#include <string>
#include <vector>

#include "core/logging.h"

// Reading what a test's code logged, from the logging facade's in-memory ring.
namespace Gloamvale::Testing {

// Opens the process's logging session with the in-memory ring only (no log
// files below the working folder); does nothing when one is open.
inline void UseInMemoryLogging() {
    Core::LoggingConfig config = Core::MakeDefaultLoggingConfig("tests");
    config.fileSink = false;
    config.jsonlSink = false;
    config.consoleSink = false;
    Core::InitializeLogging(config);
}

// Messages logged in `category` at `level` since the ring was last cleared.
inline std::vector<std::string> LoggedMessages(Core::LogCategory category, Core::LogLevel level) {
    std::vector<std::string> messages;
    for (const Core::LogRecord& record : Core::GetInMemoryLogRecords()) {
        if (record.category == Core::LogCategoryName(category) && record.level == Core::LogLevelName(level)) {
            messages.push_back(record.message);
        }
    }
    return messages;
}

}  // namespace Gloamvale::Testing
