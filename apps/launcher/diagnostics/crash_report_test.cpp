/*
 * Exercises the crash report writer in both its forms: WriteCrashReportAt, which writes into a
 * folder already open as a descriptor, and WriteCrashReport, which takes only the request's folder
 * path and makes missing folders. The fixture routes every write through its held descriptor,
 * while the request still names the folder by path. Tests can therefore check the returned
 * reportPath and, separately, what actually landed on disk. Cases cover the exact report text,
 * size bounds, replacing earlier files, refusing non-regular files at the report path, request
 * validation, and a held folder that was renamed away.
 */
#include "apps/launcher/diagnostics/crash_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/os/unique_fd.h"
#include "tests/support/held_folder.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;

// Fills the request by position: process name, reason code, exception code and message reappear as
// the report's processName, reasonCode, exceptionCode and message fields. Then come the output
// folder, a 65'536-byte bound (maxCrashReportBytes 65536 in the expected report) and true, which
// puts buildIdentity into the report.
CrashReportRequest LauncherRequest(const fs::path& folder) {
    return {"GloamvaleLauncher", "manual-diagnostics", "not-a-live-crash", "Crash capture foundation smoke report.",
            folder, 65'536, true};
}

// The report written into a folder held open, as the diagnostics bundle
// writes it; the request names that folder.
class CrashReportAtTest : public Testing::HeldFolderTest {
protected:
    // The folder is made before Hold(), and reports are read back by path through dir, which
    // aliases root_, so both must refer to this one folder.
    void SetUp() override {
        fs::create_directories(root_);
        Hold();
    }
    // Passes the fixture's descriptor, not the request's path, so the report goes wherever fd_
    // refers.
    CrashReportResult Write(const CrashReportRequest& request) const { return WriteCrashReportAt(fd_.get(), request); }

    const fs::path& dir = root_;
};

TEST_F(CrashReportAtTest, WritesTheFullReportWithoutALineEnd) {
    const CrashReportResult result = Write(LauncherRequest(dir));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Crash capture foundation report written.");
    EXPECT_EQ(result.validationToken, "Diagnostics and crash reporting validated");
    EXPECT_EQ(result.reportPath, dir / "launcher_crash_report_redacted.json");
    const std::string text = ReadFile(result.reportPath);
    // reportBytes must equal the bytes actually on disk.
    EXPECT_EQ(result.reportBytes, text.size());
    // The capture time is the only part that changes between runs.
    const std::regex time(R"("capturedAtUtc": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")");
    // Keys come out in sorted order with four-space indentation, and the text ends at the closing
    // brace with no trailing newline. Only the timestamp is masked to T before the whole text is
    // compared.
    EXPECT_EQ(std::regex_replace(text, time, R"("capturedAtUtc": "T")"),
              "{\n"
              "    \"buildIdentity\": \"GloamvaleLauncher | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | "
              "Channel dev\",\n"
              "    \"capturedAtUtc\": \"T\",\n"
              "    \"containsMemoryDump\": false,\n"
              "    \"containsPasswords\": false,\n"
              "    \"containsSigningKeys\": false,\n"
              "    \"containsTokens\": false,\n"
              "    \"exceptionCode\": \"not-a-live-crash\",\n"
              "    \"maxCrashReportBytes\": 65536,\n"
              "    \"message\": \"Crash capture foundation smoke report.\",\n"
              "    \"minidumpEquivalent\": true,\n"
              "    \"processName\": \"GloamvaleLauncher\",\n"
              "    \"reasonCode\": \"manual-diagnostics\",\n"
              "    \"schemaVersion\": 1,\n"
              "    \"sizeBounded\": true,\n"
              "    \"validationToken\": \"Diagnostics and crash reporting validated\"\n"
              "}");
}

TEST_F(CrashReportAtTest, BoundsAndIdentity) {
    struct Case {
        std::uint64_t maxBytes;
        bool includeIdentity;
        bool sizeBounded;
    };
    // Bounds from 1 to 1'048'576 count as bounded. 1'048'577 is past that range and gives
    // sizeBounded false, yet the write still succeeds. The bounds 1 and 100 show the report being
    // cut at the bound rather than refused.
    const Case cases[] = {{1, true, true}, {1'048'576, false, true}, {1'048'577, true, false}, {100, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        CrashReportRequest request = LauncherRequest(dir);
        request.maxBytes = c.maxBytes;
        request.includeBuildIdentity = c.includeIdentity;
        const CrashReportResult result = Write(request);
        ASSERT_TRUE(result.success);
        EXPECT_EQ(result.sizeBounded, c.sizeBounded);
        const std::string text = ReadFile(result.reportPath);
        EXPECT_LE(text.size(), c.maxBytes);
        EXPECT_EQ(result.reportBytes, text.size());
        if (c.maxBytes == 1) {
            // With a 1-byte bound only the opening brace survives, so truncation is a plain byte
            // cut.
            EXPECT_EQ(text, "{");
        } else if (c.maxBytes == 100) {
            EXPECT_EQ(text.size(), 100u);  // cut, and no longer complete JSON
            EXPECT_FALSE(nlohmann::json::accept(text));
        } else {
            // Large bounds leave room for the full JSON, so the report parses and echoes the bound
            // it was given, even the out-of-range 1'048'577.
            const nlohmann::json report = nlohmann::json::parse(text);
            EXPECT_EQ(report.contains("buildIdentity"), c.includeIdentity);
            EXPECT_EQ(report["sizeBounded"], c.sizeBounded);
            EXPECT_EQ(report["maxCrashReportBytes"], c.maxBytes);
        }
    }
}

TEST_F(CrashReportAtTest, AnEarlierReportIsReplaced) {
    // A longer, non-JSON file must be replaced whole; writing over it in place would leave
    // trailing x bytes and fail the JSON check.
    Testing::WriteFile(dir / "launcher_crash_report_redacted.json", std::string(200'000, 'x'));
    const CrashReportResult result = Write(LauncherRequest(dir));
    ASSERT_TRUE(result.success);
    EXPECT_TRUE(nlohmann::json::accept(ReadFile(result.reportPath)));
}

// The report is written into a new 0600 file and renamed into place: a link
// planted at its path is replaced (the file it pointed to keeps its bytes), a
// FIFO there is refused without blocking, and no temporary file stays.
TEST_F(CrashReportAtTest, WhatStandsAtTheReportPathIsNeverWrittenThrough) {
    const fs::path report = dir / "launcher_crash_report_redacted.json";
    Testing::WriteFile(elsewhere_ / "root-only", "secret");
    // The report path becomes a symlink to a file outside the folder, with a stale .tmp beside it.
    // The write must neither follow the link nor leave that .tmp behind.
    fs::create_symlink(elsewhere_ / "root-only", report);
    Testing::WriteFile(report.string() + ".tmp", "stale");

    CrashReportResult result = Write(LauncherRequest(dir));
    ASSERT_TRUE(result.success) << result.message;
    // The link target keeps its bytes, so the link itself was replaced, not written through.
    EXPECT_EQ(ReadFile(elsewhere_ / "root-only"), "secret");
    struct stat info {};
    // lstat, not stat, so a link still at the path would show up as a link instead of as its
    // target.
    ASSERT_EQ(::lstat(report.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(result.reportBytes, static_cast<std::uint64_t>(info.st_size));
    EXPECT_TRUE(nlohmann::json::accept(ReadFile(report)));
    EXPECT_FALSE(fs::exists(report.string() + ".tmp"));

    fs::remove(report);
    // A FIFO at the report path must be refused, and Drain returning nothing shows no bytes were
    // sent into it.
    Testing::PlantedFifo fifo(report);
    ASSERT_TRUE(fifo.ok());
    result = Write(LauncherRequest(dir));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Crash report output path exists and is not a regular file.");
    EXPECT_EQ(fifo.Drain(), "");
    EXPECT_FALSE(fs::exists(report.string() + ".tmp"));
}

TEST_F(CrashReportAtTest, Failures) {
    struct Case {
        const char* name;
        CrashReportRequest request;
        const char* message;
        fs::path reportPath;
        bool nameTakenByAFolder = false;
    };
    CrashReportRequest noFolder = LauncherRequest({});
    CrashReportRequest noBound = LauncherRequest(dir);
    // An empty folder and a zero bound fail the same check and produce the same message.
    noBound.maxBytes = 0;
    CrashReportRequest badText = LauncherRequest(dir);
    // The message carries a byte sequence that is not valid UTF-8, which the writer must reject.
    badText.message = "bad \xC3\x28 byte";
    const std::vector<Case> cases = {
        {"no folder", noFolder, "Crash report request was missing an output directory or size limit.", {}},
        {"no bound", noBound, "Crash report request was missing an output directory or size limit.", {}},
        {"report name taken by a folder", LauncherRequest(dir),
         "Crash report output path exists and is not a regular file.", dir / "launcher_crash_report_redacted.json",
         true},
        {"text that is not UTF-8", badText, "Crash report request texts were not valid UTF-8.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nameTakenByAFolder) {
            // Made only for this case and removed right after the write, so each case starts with
            // an empty dir.
            fs::create_directory(dir / "launcher_crash_report_redacted.json");
        }
        const CrashReportResult result = Write(c.request);
        // Removed before the expectations, so a failed one cannot leave the folder behind for the
        // next case.
        fs::remove(dir / "launcher_crash_report_redacted.json");
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.minidumpEquivalent);
        // sizeBounded is reported even on failure: false for the zero bound and true for the
        // 65'536 the other cases use.
        EXPECT_EQ(result.sizeBounded, c.request.maxBytes >= 1 && c.request.maxBytes <= 1'048'576);
        EXPECT_EQ(result.message, c.message);
        // Only the folder-in-the-way case gets as far as the path check, so only it carries a
        // reportPath; validation failures leave it empty.
        EXPECT_EQ(result.reportPath, c.reportPath);
        EXPECT_TRUE(result.validationToken.empty());
        // Empty means neither a report nor a leftover temporary file.
        EXPECT_TRUE(fs::is_empty(dir)) << "nothing is written";
    }
}

// The path form makes the report's missing folders, and says so when it
// cannot.
TEST(CrashReportTest, ThePathFormMakesItsFolders) {
    Testing::TempDir dir;
    // Neither a nor crash exists under the temp folder; the path form must create both.
    CrashReportResult result = WriteCrashReport(LauncherRequest(dir / "a" / "crash"));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.reportPath, dir / "a" / "crash" / "launcher_crash_report_redacted.json");
    EXPECT_EQ(result.reportBytes, fs::file_size(result.reportPath));

    Testing::WriteFile(dir / "file", "x");
    // A regular file stands where a folder is needed, so the folders cannot be made and reportPath
    // stays empty.
    result = WriteCrashReport(LauncherRequest(dir / "file" / "crash"));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Could not create crash report output directory.");
    EXPECT_EQ(result.reportPath, fs::path());
}

// The held folder form writes into the folder it was given, also once that
// folder was renamed away and another was planted at its name; the report's
// path still names the folder as the request did.
TEST(CrashReportTest, TheHeldFolderFormWritesIntoTheFolderItHolds) {
    Testing::TempDir dir;
    fs::create_directory(dir / "crash");
    const Core::Os::UniqueFd held(::open((dir / "crash").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    // The held descriptor keeps referring to the renamed folder, now moved, while a new, empty
    // crash folder takes its old name.
    fs::rename(dir / "crash", dir / "moved");
    fs::create_directory(dir / "crash");
    const CrashReportResult result = WriteCrashReportAt(held.get(), LauncherRequest(dir / "crash"));
    ASSERT_TRUE(result.success) << result.message;
    // reportPath is built from the request's path, so it names the new folder even though the
    // bytes went into moved.
    EXPECT_EQ(result.reportPath, dir / "crash" / "launcher_crash_report_redacted.json");
    EXPECT_EQ(result.reportBytes, fs::file_size(dir / "moved" / "launcher_crash_report_redacted.json"));
    EXPECT_TRUE(fs::is_empty(dir / "crash"));
}

}  // namespace
}  // namespace Gloamvale::Launcher
