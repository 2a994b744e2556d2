/*
 * Tests for writing and reading restart proofs, the JSON file a restarted launcher leaves to show
 * which build it is. WriteRestartProof must produce the exact text checked here, leave no
 * ".pending" file behind, and write nothing when it refuses. The reads, by path or by a held
 * folder descriptor plus a name, accept only an exact proof of the expected build, read from a
 * regular file at the name itself. The run form also needs the proof's process id to match the run
 * and the file to be newer than the run's start.
 */
#include "handoff/restart_proof.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/held_folder.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

// Every accepted proof must carry this text exactly, so expected contents are built from it rather
// than repeated.
const std::string kToken(kRestartProofValidationText);

TEST(RestartProof, AProofOfTheExpectedBuildIsWrittenAndAccepted) {
    const TempDir dir;
    const fs::path proof = dir / "launcher" / "launcher_restart_proof.json";
    std::string message;
    // Nothing in the test creates the "launcher" folder inside the fresh temp dir, so this passing
    // means the write creates it.
    ASSERT_TRUE(WriteRestartProof(proof, 172, 172, message));
    EXPECT_EQ(message, "Restarted launcher proved Build 172.");
    // Keys come out sorted and indented by two spaces, and the process id is this test process's
    // own, since the write runs here.
    EXPECT_EQ(ReadFile(proof), "{\n  \"launcherBuild\": 172,\n  \"processId\": " + std::to_string(::getpid()) +
                                   ",\n  \"success\": true,\n  \"validationToken\": \"" + kToken + "\"\n}\n");
    // The proof must be complete at its name, with no leftover ".pending" file beside it.
    EXPECT_FALSE(fs::exists(proof.string() + ".pending"));
    EXPECT_TRUE(ReadRestartProof(proof, 172));
    // A proof stands for one build only, so 172 on disk does not satisfy an expected 173.
    EXPECT_FALSE(ReadRestartProof(proof, 173));
}

TEST(RestartProof, RefusedProofsWriteNothing) {
    const TempDir dir;
    struct Case {
        const char* name;
        fs::path path;
        std::int32_t expected;
        std::int32_t running;
    };
    // Every case, the path problems included, must fail with the same build-mismatch message
    // asserted below.
    const Case cases[] = {
        {"running build differs", dir / "proof.json", 172, 171},
        {"expected build negative, even when equal", dir / "proof.json", -1, -1},
        {"relative path", "proof.json", 172, 172},
        {"empty path", "", 172, 172},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_FALSE(WriteRestartProof(c.path, c.expected, c.running, message)) << c.name;
        EXPECT_EQ(message, "Restart proof rejected because the active launcher build did not match the expected build.")
            << c.name;
    }
    // No refused case may leave anything behind, neither in the temp dir nor as a relative
    // "proof.json" in the working directory.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_FALSE(fs::exists("proof.json"));

    // A folder where the proof belongs: refused, and said why.
    fs::create_directories(dir / "taken" / "inside");
    std::string message;
    // Unlike the cases above, a folder at the proof's place gets its own message that names the
    // path.
    EXPECT_FALSE(WriteRestartProof(dir / "taken", 172, 172, message));
    EXPECT_EQ(message, "Restart proof file \"" + (dir / "taken").string() +
                           "\" is not a regular file; choose another file with --restart-proof.");
}

// Read as the recovery reads a proof, in the held folder of the launcher.
TEST(RestartProof, OnlyAnExactProofIsAccepted) {
    const TempDir dir;
    // These reads go through a descriptor held on the temp dir and a bare entry name, not through
    // a full path.
    const Core::Os::UniqueFd held = Testing::HoldFolder(dir.path());
    const auto accepted = [&](std::string_view name) {
        return ReadRestartProofWrittenSinceAt(held.get(), name, 172, {});
    };
    const auto proofWith = [&](const std::string& build, const std::string& success, const std::string& token) {
        return "{\"launcherBuild\": " + build + ", \"success\": " + success + ", \"validationToken\": \"" + token +
               "\"}";
    };
    std::string changedToken = kToken;
    // The token keeps its length but its last character changes, so a read that compared only a
    // prefix or the length would still fail this case.
    changedToken.back() = '!';
    struct Case {
        const char* name;
        std::string content;
        bool accepted;
    };
    const Case cases[] = {
        {"exact", proofWith("172", "true", kToken), true},
        {"extra keys are ignored",
         R"({"extra": [1], "launcherBuild": 172, "success": true, "validationToken": ")" + kToken + "\"}", true},
        {"build as text", proofWith("\"172\"", "true", kToken), false},
        {"build as a fraction", proofWith("172.0", "true", kToken), false},
        {"another build", proofWith("171", "true", kToken), false},
        {"success false", proofWith("172", "false", kToken), false},
        {"success as text", proofWith("172", "\"true\"", kToken), false},
        {"token one character changed", proofWith("172", "true", changedToken), false},
        {"token one character longer", proofWith("172", "true", kToken + "x"), false},
        {"token missing", R"({"launcherBuild": 172, "success": true})", false},
        {"success missing", R"({"launcherBuild": 172, "validationToken": ")" + kToken + "\"}", false},
        {"not an object", "[172, true]", false},
        {"comment", "/* proof */ " + proofWith("172", "true", kToken), false},
        {"cut short", proofWith("172", "true", kToken).substr(0, 30), false},
        {"empty", "", false},
        // A proof is a few lines: a longer file is not read at all.
        {"longer than a proof can be", std::string(64 * 1024, ' ') + proofWith("172", "true", kToken), false},
    };
    // Each case overwrites the same file, so a result never depends on an earlier case's content.
    for (const Case& c : cases) {
        WriteFile(dir / "proof.json", c.content);
        EXPECT_EQ(accepted("proof.json"), c.accepted) << c.name;
    }
    EXPECT_FALSE(accepted("missing.json"));
    fs::create_directory(dir / "folder.json");
    EXPECT_FALSE(accepted("folder.json"));
    // Only the file at the name itself, never one a link there leads to.
    WriteFile(dir / "proof.json", proofWith("172", "true", kToken));
    fs::create_symlink(dir / "proof.json", dir / "linked.json");
    EXPECT_TRUE(accepted("proof.json"));
    // A symlink to a valid proof is refused even though the proof it points to is accepted.
    EXPECT_FALSE(accepted("linked.json"));
    // The path form reads the file at the path itself too.
    EXPECT_TRUE(ReadRestartProof(dir / "proof.json", 172));
    EXPECT_FALSE(ReadRestartProof(dir / "linked.json", 172));
}

TEST(RestartProof, OnlyAProofOfTheRunItselfIsAccepted) {
    const TempDir dir;
    const fs::path proof = dir / "launcher_restart_proof.json";
    const Core::Os::UniqueFd held = Testing::HoldFolder(dir.path());
    RestartProofRun run;
    run.processId = static_cast<std::uint64_t>(::getpid());
    // The start time is taken before the write, so the proof written next counts as written during
    // this run.
    run.startedAt = RestartProofClock();
    std::string message;
    ASSERT_TRUE(WriteRestartProof(proof, 172, 172, message));
    EXPECT_TRUE(ReadRestartProofOfRunAt(held.get(), "launcher_restart_proof.json", 172, run));
    EXPECT_FALSE(ReadRestartProofOfRunAt(held.get(), "launcher_restart_proof.json", 173, run));

    RestartProofRun another = run;
    // The same proof checked against a process id one higher must fail, because the id in the file
    // is this test's own.
    another.processId += 1;
    EXPECT_FALSE(ReadRestartProofOfRunAt(held.get(), "launcher_restart_proof.json", 172, another))
        << "written by another process";

    // A proof that was there before the run began.
    const struct timespec earlier[2] = {{run.startedAt.tv_sec - 5, 0}, {run.startedAt.tv_sec - 5, 0}};
    // This backdates the proof to five seconds before the run started, and the read refuses it.
    // Writing it again makes it newer than the start, so it is accepted again.
    ASSERT_EQ(::utimensat(AT_FDCWD, proof.c_str(), earlier, 0), 0);
    EXPECT_FALSE(ReadRestartProofOfRunAt(held.get(), "launcher_restart_proof.json", 172, run));
    ASSERT_TRUE(WriteRestartProof(proof, 172, 172, message));
    EXPECT_TRUE(ReadRestartProofOfRunAt(held.get(), "launcher_restart_proof.json", 172, run));

    // Only a regular file at the path itself.
    const fs::path linked = dir / "linked.json";
    fs::create_symlink(proof, linked);
    EXPECT_FALSE(ReadRestartProofOfRunAt(held.get(), "linked.json", 172, run));
    const fs::path fifo = dir / "fifo.json";
    // A FIFO is not a regular file, so the read must refuse it. If the read blocked opening a FIFO
    // that has no writer, this test would hang instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReadRestartProofOfRunAt(held.get(), "fifo.json", 172, run));

    // The same content without a process id is no proof of a run.
    WriteFile(proof, R"({"launcherBuild": 172, "success": true, "validationToken": ")" + kToken + "\"}");
    // The path form accepts this content without a process id, while the run form below refuses
    // the same file.
    EXPECT_TRUE(ReadRestartProof(proof, 172));
    EXPECT_FALSE(ReadRestartProofOfRunAt(held.get(), "launcher_restart_proof.json", 172, run));
}

}  // namespace
}  // namespace Gloamvale::Handoff
