/*
 * Tests the process-wide logging session only through its public functions: lazy opening on the
 * first log call, explicit initialization, the text, JSONL and in-memory ring sinks, shutdown and
 * reopening, and the checks made on the log folder chain before any file is written. The fixture
 * gives each test a fresh temporary current folder, closes any session before and after, and
 * captures standard error. Tests read back the files whose relative paths the getters return,
 * joined to that folder. Each opened session writes two records of its own first, a "Logging
 * session started." line and a build line, so the counts below are the logged messages plus two.
 */
#include "core/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/capture_output.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"
#include "tests/support/run_program.h"

namespace Gloamvale::Core {
namespace {

using Testing::CaptureOutput;
using Testing::ReadFile;
using Testing::TempDir;

// Every test runs in its own empty current folder with no session open, and
// the console sink's lines are kept off the test output.
class LoggingTest : public ::testing::Test {
protected:
    // The session is process-wide and InitializeLogging keeps an open one unchanged, so a session
    // left over from an earlier test would otherwise swallow this test's configuration.
    void SetUp() override { ShutdownLogging(); }
    // TearDown runs before the members are destroyed, so the session's files are closed before
    // cwd_ restores the folder and dir_ goes away.
    void TearDown() override { ShutdownLogging(); }

    // Default configuration for the given name with only the console sink turned off; the file,
    // JSONL and ring sinks stay on.
    LoggingConfig QuietConfig(std::string_view name) {
        LoggingConfig config = MakeDefaultLoggingConfig(name);
        config.consoleSink = false;
        return config;
    }

    // Fields are built in declaration order, so dir_ exists before cwd_ reads its path.
    TempDir dir_;
    Testing::ScopedCurrentDirectory cwd_{dir_.path()};
    CaptureOutput stderr_{CaptureOutput::Stream::Stderr};
};

// No InitializeLogging call here: LogInfo opens a session by itself, named "Gloamvale", and every
// returned path is relative to the current folder.
TEST_F(LoggingTest, FirstLogCallOpensAProductSessionBelowTheCurrentFolder) {
    LogInfo(LogCategory::Launcher, "hello");
    FlushLogs();
    ASSERT_TRUE(IsLoggingInitialized());

    const std::filesystem::path session = GetLogSessionDirectory();
    EXPECT_EQ(session.parent_path(), std::filesystem::path("artifacts") / "logs" / "Gloamvale");
    // The stamp folder is eight digits, an underscore, six digits, an underscore and three digits
    // of milliseconds.
    EXPECT_TRUE(std::regex_match(session.filename().string(), std::regex(R"(\d{8}_\d{6}_\d{3})")));
    EXPECT_EQ(GetLogFilePath(), session / "Gloamvale.log");
    EXPECT_EQ(GetJsonlLogFilePath(), session / "Gloamvale.jsonl");

    const std::string jsonl = ReadFile(dir_ / GetJsonlLogFilePath());
    // Lines end in a bare "\n", with no carriage return anywhere.
    EXPECT_EQ(jsonl.find('\r'), std::string::npos);
    ASSERT_FALSE(jsonl.empty());
    EXPECT_EQ(jsonl.back(), '\n');
    const auto lines = Testing::SplitLines(jsonl);
    // Two session records plus "hello".
    ASSERT_EQ(lines.size(), 3u);

    // ordered_json keeps the keys in file order, so seen checks the order written, not merely the
    // set.
    const std::vector<std::string> keys = {"timestampUtc", "logger", "level", "category", "message", "product",
                                           "version",      "build",  "phase", "config",   "channel"};
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Core", "Logging session started."},
        {"Build", "Gloamvale | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | Channel dev"},
        {"Launcher", "hello"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto record = nlohmann::ordered_json::parse(lines[i]);
        std::vector<std::string> seen;
        for (const auto& item : record.items()) {
            seen.push_back(item.key());
            // Every value is a string, numbers such as build included.
            EXPECT_TRUE(item.value().is_string());
        }
        EXPECT_EQ(seen, keys);
        EXPECT_EQ(record["category"], expected[i].first);
        EXPECT_EQ(record["message"], expected[i].second);
        EXPECT_EQ(record["logger"], "Gloamvale");
        EXPECT_EQ(record["level"], "Info");
        EXPECT_EQ(record["product"], "Gloamvale");
        EXPECT_EQ(record["build"], "172");
        EXPECT_TRUE(std::regex_match(record["timestampUtc"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")));
    }

    // The text log holds the same three records as "[stamp] [level in lower case] [logger]
    // [category] message".
    const auto text = Testing::SplitLines(ReadFile(dir_ / GetLogFilePath()));
    ASSERT_EQ(text.size(), 3u);
    const std::string stamp = R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )";
    EXPECT_TRUE(std::regex_search(
        text[0], std::regex(stamp + R"(\[info\] \[Gloamvale\] \[Core\] Logging session started\. SessionDirectory=)")));
    EXPECT_TRUE(std::regex_search(text[1], std::regex(stamp + R"(\[info\] \[Gloamvale\] \[Build\] Gloamvale \| )")));
    // regex_match with "$" proves nothing follows "hello".
    EXPECT_TRUE(std::regex_match(text[2], std::regex(stamp + R"(\[info\] \[Gloamvale\] \[Launcher\] hello$)")));
}

// A second call with another name still returns true, but paths stay those of the first session
// and no "Other" folder appears.
TEST_F(LoggingTest, ASecondInitializationKeepsTheOpenSession) {
    ASSERT_TRUE(InitializeLogging(QuietConfig("GloamvaleUpdater")));
    const std::filesystem::path logFile = GetLogFilePath();
    EXPECT_EQ(logFile.filename(), "GloamvaleUpdater.log");
    // Layout is artifacts/logs/<name>/<stamp>/<name>.log.
    EXPECT_EQ(logFile.parent_path().parent_path(), std::filesystem::path("artifacts/logs/GloamvaleUpdater"));

    EXPECT_TRUE(InitializeLogging(QuietConfig("Other")));
    EXPECT_EQ(GetLogFilePath(), logFile);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "artifacts/logs/Other"));
}

// With both file sinks off, all three paths are empty and no folder is made; the ring holds the
// two session records plus the warning, hence 3.
TEST_F(LoggingTest, WithoutFileSinksNoFolderIsCreatedAndTheRingStillWorks) {
    LoggingConfig config = QuietConfig("NoFiles");
    config.fileSink = false;
    config.jsonlSink = false;
    ASSERT_TRUE(InitializeLogging(config));
    LogWarning(LogCategory::Tests, "kept in the ring");
    EXPECT_TRUE(GetLogSessionDirectory().empty());
    EXPECT_TRUE(GetLogFilePath().empty());
    EXPECT_TRUE(GetJsonlLogFilePath().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "artifacts"));
    ASSERT_EQ(GetInMemoryLogRecordCount(), 3u);
    EXPECT_EQ(GetInMemoryLogRecords().back().message, "kept in the ring");
    // Records carry capitalized level names, unlike the lower-case text log.
    EXPECT_EQ(GetInMemoryLogRecords().back().level, "Warning");
}

// Seven records arrive per case (two session records, then m1 to m5). Capacity 3 keeps the newest
// three, m3 to m5. Capacity 100 keeps all seven, with "" skipping the build line's text. A
// disabled ring or capacity 0 keeps none.
TEST_F(LoggingTest, RingKeepsTheNewestRecordsInArrivalOrder) {
    struct Case {
        bool ring;
        std::uint64_t capacity;
        std::vector<std::string> expected;
    } cases[] = {
        {true, 3, {"m3", "m4", "m5"}},
        {true, 100, {"Logging session started.", "", "m1", "m2", "m3", "m4", "m5"}},
        {false, 3, {}},
        {true, 0, {}},
    };
    for (const Case& c : cases) {
        // Each case needs its own session, since InitializeLogging changes nothing while one is
        // open.
        ShutdownLogging();
        LoggingConfig config = QuietConfig("Ring");
        config.fileSink = config.jsonlSink = false;
        config.inMemoryRing = c.ring;
        config.ringCapacity = c.capacity;
        ASSERT_TRUE(InitializeLogging(config));
        for (int i = 1; i <= 5; ++i) {
            LogInfo(LogCategory::Tests, "m" + std::to_string(i));
        }
        const auto records = GetInMemoryLogRecords();
        EXPECT_EQ(GetInMemoryLogRecordCount(), c.expected.size());
        ASSERT_EQ(records.size(), c.expected.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (!c.expected[i].empty()) {
                EXPECT_EQ(records[i].message, c.expected[i]);
            }
            if (i > 0) {
                // Sequences stay consecutive after eviction: with capacity 3 the kept records are
                // numbers 5, 6 and 7.
                EXPECT_EQ(records[i].sequence, records[i - 1].sequence + 1);
            }
        }
    }
}

// Clearing empties the ring but not the counter: the two session records took 1 and 2, so "after"
// gets 3.
TEST_F(LoggingTest, ClearingTheRingKeepsTheSequence) {
    ASSERT_TRUE(InitializeLogging(QuietConfig("Clear")));
    ClearInMemoryLogRecords();
    EXPECT_EQ(GetInMemoryLogRecordCount(), 0u);
    LogInfo(LogCategory::Tests, "after");
    ASSERT_EQ(GetInMemoryLogRecords().size(), 1u);
    EXPECT_EQ(GetInMemoryLogRecords()[0].sequence, 3u);
}

TEST_F(LoggingTest, MessagesAreEscapedInJsonlAndNeverUsedAsFormatStrings) {
    ASSERT_TRUE(InitializeLogging(QuietConfig("Escape")));
    // The message holds a quote, a backslash, a tab, byte 0x01, a two-byte UTF-8 letter and brace
    // patterns.
    const std::string message = "q\" b\\ t\t c\x01 \xc3\xa9 {} {:s} {0}";
    LogInfo(LogCategory::Security, message);
    FlushLogs();

    const auto jsonl = Testing::SplitLines(ReadFile(dir_ / GetJsonlLogFilePath()));
    ASSERT_EQ(jsonl.size(), 3u);
    EXPECT_NE(jsonl[2].find(R"("message":"q\" b\\ t\t c\u0001 )"
                            "\xc3\xa9"
                            R"( {} {:s} {0}")"),
              std::string::npos);
    // Parsing the line gives back the exact original bytes.
    EXPECT_EQ(nlohmann::json::parse(jsonl[2])["message"], message);

    const std::string text = ReadFile(dir_ / GetLogFilePath());
    // The text log has the message raw, braces included, showing it was not expanded as a format
    // string.
    EXPECT_NE(text.find("[Security] " + message), std::string::npos);
}

// Level 42 falls back to "Info" and category 99 to "Unknown"; the second "[Unknown]" in the text
// line is the logger name, taken from the config name "Unknown".
TEST_F(LoggingTest, UnknownLevelAndCategoryHaveFallbackNames) {
    ASSERT_TRUE(InitializeLogging(QuietConfig("Unknown")));
    LogMessage(static_cast<LogLevel>(42), static_cast<LogCategory>(99), "odd");
    FlushLogs();
    const LogRecord record = GetInMemoryLogRecords().back();
    EXPECT_EQ(record.level, "Info");
    EXPECT_EQ(record.category, "Unknown");
    EXPECT_NE(ReadFile(dir_ / GetLogFilePath()).find("[info] [Unknown] [Unknown] odd"), std::string::npos);
}

// After shutdown the ring is empty and paths are empty; the next log call opens a default
// "Gloamvale" session whose sequence restarts at 1, giving 2 session records plus "two".
TEST_F(LoggingTest, ShutdownResetsAndTheNextCallStartsAFreshLazySession) {
    ShutdownLogging();  // without a session: nothing happens
    EXPECT_FALSE(IsLoggingInitialized());

    ASSERT_TRUE(InitializeLogging(QuietConfig("First")));
    LogInfo(LogCategory::Tests, "one");
    ShutdownLogging();
    EXPECT_FALSE(IsLoggingInitialized());
    EXPECT_TRUE(GetLogFilePath().empty());
    EXPECT_EQ(GetInMemoryLogRecordCount(), 0u);

    LogInfo(LogCategory::Tests, "two");
    ASSERT_TRUE(IsLoggingInitialized());
    EXPECT_EQ(GetLogFilePath().filename(), "Gloamvale.log");
    const auto records = GetInMemoryLogRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.front().sequence, 1u);
    EXPECT_EQ(records.back().message, "two");
}

// A regular file named "artifacts" blocks the folder: initialization returns false and leaves no
// session, and the lazy attempt inside LogInfo fails the same way without throwing.
TEST_F(LoggingTest, ALogRootThatIsAFileFailsCleanlyAndLaterCallsRetry) {
    Testing::WriteFile(dir_ / "artifacts", "not a folder");
    EXPECT_FALSE(InitializeLogging(QuietConfig("Blocked")));
    EXPECT_FALSE(IsLoggingInitialized());
    LogInfo(LogCategory::Tests, "dropped");  // lazy session fails too; nothing thrown
    EXPECT_FALSE(IsLoggingInitialized());

    // With the blocking file gone, the very next log call opens a session.
    std::filesystem::remove(dir_ / "artifacts");
    LogInfo(LogCategory::Tests, "kept");
    EXPECT_TRUE(IsLoggingInitialized());
}

// 400 lines of 100 bytes plus a prefix run far past 4096 bytes. With maxFiles 2 the folder ends
// with the live file and backups .1 and .2, each no larger than 4096 bytes.
TEST_F(LoggingTest, TextLogRotatesAtTheConfiguredSize) {
    LoggingConfig config = QuietConfig("Rotate");
    config.maxFileSizeBytes = 4096;
    config.maxFiles = 2;
    ASSERT_TRUE(InitializeLogging(config));
    for (int i = 0; i < 400; ++i) {
        LogInfo(LogCategory::Tests, std::string(100, 'x'));
    }
    FlushLogs();
    const std::filesystem::path session = dir_ / GetLogSessionDirectory();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(session)) {
        names.insert(entry.path().filename().string());
        if (entry.path().extension() == ".log") {
            EXPECT_LE(entry.file_size(), 4096u);
        }
    }
    // The JSONL file is not rotated: 400 messages plus 2 session records gives 402 lines.
    EXPECT_EQ(names, (std::set<std::string>{"Rotate.log", "Rotate.1.log", "Rotate.2.log", "Rotate.jsonl"}));
    // The JSONL file keeps every record.
    EXPECT_EQ(Testing::SplitLines(ReadFile(dir_ / GetJsonlLogFilePath())).size(), 402u);
}

// 8 threads × 400 = 3200 records plus 2 gives 3202. The ring capacity of 100000 holds them all,
// and sequences must run 1 to 3202 in ring order with no gap or repeat.
TEST_F(LoggingTest, SequenceNumbersStayUniqueAndOrderedAcrossThreads) {
    LoggingConfig config = QuietConfig("Threads");
    config.ringCapacity = 100000;
    ASSERT_TRUE(InitializeLogging(config));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                LogDebug(LogCategory::Tests, "t" + std::to_string(t) + " " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    FlushLogs();
    const auto records = GetInMemoryLogRecords();
    ASSERT_EQ(records.size(), 2u + kThreads * kPerThread);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sequence, i + 1);
    }
    // One JSONL line per record, each parsing alone, shows no two writes interleaved within a
    // line.
    const auto lines = Testing::SplitLines(ReadFile(dir_ / GetJsonlLogFilePath()));
    ASSERT_EQ(lines.size(), records.size());
    for (const std::string& line : lines) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
}

// One thread logs nonstop while the main thread shuts the session down 50 times. Log calls after
// each shutdown may open a new lazy session under dir_. The test passes if nothing crashes or
// hangs.
TEST_F(LoggingTest, LogCallsRacingWithShutdownNeverCrash) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            LogInfo(LogCategory::Tests, "racing");
        }
    });
    for (int i = 0; i < 50; ++i) {
        ShutdownLogging();
        FlushLogs();
        (void)GetInMemoryLogRecords();
    }
    stop = true;
    writer.join();
}

// lstat reports a link itself rather than its target; on failure the check is recorded and a
// zeroed struct is returned.
struct stat LStatOrFail(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The session folder and both log files are new: made by this session, the
// folder closed to everyone else, nothing in it a link.
TEST_F(LoggingTest, TheSessionFolderAndItsFilesAreCreatedNew) {
    // The 07777 mask keeps all permission and special bits, so the folder must be exactly 0700.
    // Both files must be regular files, not links, owned by the effective user.
    ASSERT_TRUE(InitializeLogging(QuietConfig("Fresh")));
    const std::filesystem::path session = dir_ / GetLogSessionDirectory();
    const struct stat folder = LStatOrFail(session);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    for (const std::filesystem::path& file : {GetLogFilePath(), GetJsonlLogFilePath()}) {
        const struct stat info = LStatOrFail(dir_ / file);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
        EXPECT_EQ(info.st_uid, ::geteuid()) << file;
    }
}

// Stamp folders planted ahead of time, each with the log files linked to a
// file the session must never touch: a clash takes the next stamp, and no
// log line goes through a link.
TEST_F(LoggingTest, APlantedStampFolderIsNeverReused) {
    // The victim's content must still read "root-only" at the end.
    const std::filesystem::path victim = dir_ / "victim";
    Testing::WriteFile(victim, "root-only");
    const std::filesystem::path nameFolder = dir_ / "artifacts" / "logs" / "Planted";
    // Setting 0755 explicitly, whatever the umask, keeps the parent chain within what the folder
    // checks accept, so only the stamp clash is tested.
    std::filesystem::create_directories(nameFolder);
    ::chmod((dir_ / "artifacts").c_str(), 0755);
    ::chmod((dir_ / "artifacts" / "logs").c_str(), 0755);
    ::chmod(nameFolder.c_str(), 0755);
    // Every stamp of the next 600 ms, far more than the planting takes.
    const auto start = std::chrono::system_clock::now();
    std::set<std::string> planted;
    // One stamp per millisecond, built in the session's local-time format. The set skips
    // duplicates, and each stamp gets a folder whose two log names are links to the victim.
    for (int ms = 0; ms < 600; ++ms) {
        const auto when = start + std::chrono::milliseconds(ms);
        const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
        std::tm local{};
        localtime_r(&seconds, &local);
        char head[32];
        std::strftime(head, sizeof head, "%Y%m%d_%H%M%S", &local);
        // The millisecond part comes from the epoch count; zone offsets are whole seconds, so it
        // matches local time.
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%s_%03d", head, static_cast<int>(millis));
        if (!planted.insert(stamp).second) {
            continue;
        }
        std::filesystem::create_directory(nameFolder / stamp);
        std::filesystem::create_symlink(victim, nameFolder / stamp / "Planted.log");
        std::filesystem::create_symlink(victim, nameFolder / stamp / "Planted.jsonl");
    }

    // The session must pick a stamp outside the planted set, write its line into a real file,
    // leave the victim unchanged and make its folder 0700.
    ASSERT_TRUE(InitializeLogging(QuietConfig("Planted")));
    LogError(LogCategory::Tests, "must not reach the victim");
    FlushLogs();
    const std::string stamp = GetLogSessionDirectory().filename().string();
    EXPECT_EQ(planted.count(stamp), 0u) << stamp;
    EXPECT_EQ(Testing::ReadFile(victim), "root-only");
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / GetLogFilePath()));
    EXPECT_NE(ReadFile(dir_ / GetLogFilePath()).find("must not reach the victim"), std::string::npos);
    EXPECT_EQ(LStatOrFail(dir_ / GetLogSessionDirectory()).st_mode & 07777, 0700u);
}

// The folders above the working folder are judged too: whoever may write
// the one that holds it could rename the working folder away.
TEST_F(LoggingTest, AWorkingFolderInAFolderOthersMayWriteLeavesStandardErrorOnly) {
    // The working folder "work" is 0755, but its parent "shared" is 0777. The notice names that
    // parent by absolute path, and nothing is created under work.
    ShutdownLogging();
    const TempDir dir;
    const std::filesystem::path shared = dir / "shared";
    std::filesystem::create_directories(shared / "work");
    ::chmod((shared / "work").c_str(), 0755);
    ::chmod(shared.c_str(), 0777);
    const Testing::ScopedCurrentDirectory cwd(shared / "work");
    CaptureOutput err(CaptureOutput::Stream::Stderr);
    // True means a session is open, here with standard error as its only output.
    ASSERT_TRUE(InitializeLogging(QuietConfig("Refused")));
    LogError(LogCategory::Tests, "to standard error");
    FlushLogs();
    const std::string text = err.Finish();
    EXPECT_TRUE(GetLogSessionDirectory().empty());
    // Position 0 means the notice is the first thing written to standard error.
    EXPECT_EQ(text.find("Logging to standard error only: log folder \"" + shared.string() +
                        "\" is writable by another account.\n"),
              0u)
        << text;
    EXPECT_FALSE(std::filesystem::exists(shared / "work" / "artifacts"));
    ShutdownLogging();
}

// A log folder that another user owns, or that group or others may write, or
// a link in its place, is refused: the session logs to standard error only
// and says why in one line, and nothing is written below that folder.
TEST_F(LoggingTest, AForeignOrOpenLogFolderLeavesStandardErrorOnly) {
    // Each case changes one folder of the chain: its mode, a link in its place, or its owner or
    // group. The expected reason is quoted after the relative folder name.
    struct Case {
        const char* name;
        const char* folder;  // below the working folder
        mode_t mode;
        bool toOtherUser;
        bool link;
        const char* why;
        bool toSharedGroup = false;  // a group other accounts are in
    } cases[] = {
        {"artifacts writable by others", "artifacts", 0777, false, false, "is writable by another account"},
        {"logs writable by a shared group", "artifacts/logs", 0775, false, false, "is writable by another account", true},
        {"artifacts a link", "artifacts", 0755, false, true, "is a link"},
        {"artifacts of another user", "artifacts", 0755, true, false, "belongs to another account (nobody)"},
        {"logs of another user", "artifacts/logs", 0777, true, false, "belongs to another account (nobody)"},
        {"name folder of another user", "artifacts/logs/Refused", 0755, true, false,
         "belongs to another account (nobody)"},
    };
    for (const Case& c : cases) {
        ShutdownLogging();
        const TempDir dir;
        const Testing::ScopedCurrentDirectory cwd(dir.path());
        const std::filesystem::path victim = dir / "victim";
        Testing::WriteFile(victim, "root-only");
        // Each case starts from a 0755 chain holding a planted stamp folder with "Refused.log"
        // linked to the victim.
        std::filesystem::create_directories(dir / "artifacts" / "logs" / "Refused");
        for (const char* folder : {"artifacts", "artifacts/logs", "artifacts/logs/Refused"}) {
            ::chmod((dir / folder).c_str(), 0755);
        }
        const std::filesystem::path planted = dir / "artifacts" / "logs" / "Refused" / "20000101_000000_000";
        std::filesystem::create_directory(planted);
        std::filesystem::create_symlink(victim, planted / "Refused.log");
        // The real folder moves to "real" and a directory link takes its name.
        if (c.link) {
            std::filesystem::rename(dir / c.folder, dir / "real");
            std::filesystem::create_directory_symlink(dir / "real", dir / c.folder);
        } else {
            ::chmod((dir / c.folder).c_str(), c.mode);
        }
        // Changing owner or group needs privileges, and the helpers report failure, so such cases
        // are skipped rather than failed when the helpers cannot do it.
        if (c.toOtherUser && !Testing::GiveToOtherUser(dir / c.folder)) {
            continue;  // only root gives a folder away
        }
        if (c.toSharedGroup && !Testing::GiveToOtherGroup(dir / c.folder)) {
            continue;
        }

        CaptureOutput err(CaptureOutput::Stream::Stderr);
        ASSERT_TRUE(InitializeLogging(QuietConfig("Refused"))) << c.name;
        LogError(LogCategory::Tests, "to standard error");
        FlushLogs();
        const std::string text = err.Finish();
        EXPECT_TRUE(GetLogSessionDirectory().empty()) << c.name;
        EXPECT_TRUE(GetLogFilePath().empty()) << c.name;
        EXPECT_TRUE(GetJsonlLogFilePath().empty()) << c.name;
        EXPECT_EQ(text.find("Logging to standard error only: log folder \"" + std::string(c.folder) + "\" " +
                            c.why + ".\n"),
                  0u)
            << c.name << ": " << text;
        // Log lines still reach standard error, tagged with their category.
        EXPECT_NE(text.find("[Tests] to standard error"), std::string::npos) << c.name;
        EXPECT_EQ(Testing::ReadFile(victim), "root-only") << c.name;
        // Two entries, the planted folder and its link, prove no session folder was made below the
        // refused chain.
        EXPECT_EQ(Testing::ListTree(dir / "artifacts" / "logs" / "Refused").size(), 2u) << c.name;
        ShutdownLogging();
    }
}

// Traces: in " ab..cdef" the leading space becomes "_" and is trimmed, and ".." becomes one "_",
// giving "ab_cdef". In "caf\xc3\xa9" both non-ASCII bytes form one run whose "_" is trimmed,
// giving "caf". "..." trims to nothing, giving "Gloamvale".
TEST(SanitizeLogName, KeepsSafeBytesAndCollapsesTheRest) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {" ab..cdef", "ab_cdef"}, {"...", "Gloamvale"},
        {"", "Gloamvale"},        {"Gloamvale-Updater_2", "Gloamvale-Updater_2"},
        {"__a__b__", "a_b"},      {"a/b\\c d", "a_b_c_d"},
        {"caf\xc3\xa9", "caf"},   {"\xc3\xa9x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SanitizeLogName(c.input), c.expected) << c.input;
    }
}

// Values outside either table, below or above, fall back to "Info" for levels and "Unknown" for
// categories.
TEST(LogNames, TablesCoverEveryValueAndFallBack) {
    EXPECT_EQ(LogLevelName(LogLevel::Trace), "Trace");
    EXPECT_EQ(LogLevelName(LogLevel::Critical), "Critical");
    EXPECT_EQ(LogLevelName(static_cast<LogLevel>(-1)), "Info");
    EXPECT_EQ(LogLevelName(static_cast<LogLevel>(6)), "Info");
    EXPECT_EQ(LogCategoryName(LogCategory::Core), "Core");
    EXPECT_EQ(LogCategoryName(LogCategory::Security), "Security");
    EXPECT_EQ(LogCategoryName(LogCategory::Tests), "Tests");
    EXPECT_EQ(LogCategoryName(static_cast<LogCategory>(16)), "Unknown");
    EXPECT_EQ(LogCategoryName(static_cast<LogCategory>(-1)), "Unknown");
}

}  // namespace
}  // namespace Gloamvale::Core
