#include "handoff/command_line_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/os/executable_path.h"
#include "core/os/unique_fd.h"
#include "handoff/held_install.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;

TEST(CommandLinePaths, TheRunningProgramAndItsSiblings) {
    Testing::TempDir dir;
    Testing::ScopedCurrentDirectory inDir(dir.path());
    const fs::path here = fs::current_path();
    const fs::path self = Core::Os::CurrentExecutablePath();
    const struct {
        const char* name;
        std::optional<std::string> argv0;  // none: no argument vector at all
        fs::path program;
        fs::path sibling;
    } cases[] = {
        {"relative with a folder", "./bin/../tools/GloamvaleBootstrapper.exe", here / "tools" / "GloamvaleBootstrapper.exe",
         here / "tools" / "GloamvaleUpdater.exe"},
        {"absolute", "/opt/gloamvale/GloamvaleBootstrapper.exe", "/opt/gloamvale/GloamvaleBootstrapper.exe",
         "/opt/gloamvale/GloamvaleUpdater.exe"},
        // Found on PATH: the name alone says nothing about the folder.
        {"bare name", "GloamvaleBootstrapper.exe", self, self.parent_path() / "GloamvaleUpdater.exe"},
        // Without a program name the current folder itself is the folder.
        {"empty name", "", "", here / "GloamvaleUpdater.exe"},
        {"no argument vector", std::nullopt, "", here / "GloamvaleUpdater.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* argv[] = {c.argv0 ? c.argv0->c_str() : nullptr, nullptr};
        const int argc = c.argv0 ? 1 : 0;
        EXPECT_EQ(ExecutablePathFromArgv(argc, c.argv0 ? argv : nullptr), c.program);
        EXPECT_EQ(SiblingExecutablePath(argc, c.argv0 ? argv : nullptr, "GloamvaleUpdater.exe"), c.sibling);
    }
}

// The signature text as the launcher update check reads it (through the held
// install), as the path adapter reads it, and as a start resolves it.
TEST(CommandLinePaths, SignatureTextBesideAFile) {
    Testing::TempDir dir;
    const fs::path file = dir / "GloamvaleUpdater.exe";
    HeldInstall held;
    ASSERT_EQ(HoldInstall(dir.path(), "Test", held), std::nullopt);
    const struct {
        const char* name;
        std::optional<std::string> sidecar;  // none: no ".sig" file
        std::string text;
        std::string resolved;  // the whole content, trimmed at its end
    } cases[] = {
        {"line feed", "abc123\n", "abc123", "abc123"},
        {"trailing blanks and carriage return", "abc123 \t\r\n", "abc123", "abc123"},
        {"first line only", "abc123\nsecond\n", "abc123", "abc123\nsecond"},
        {"no line end", "abc123", "abc123", "abc123"},
        {"leading blank kept", " abc123\n", " abc123", " abc123"},
        {"empty", "", "", ""},
        {"missing", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file.string() + ".sig");
        if (c.sidecar) {
            Testing::WriteFile(file.string() + ".sig", *c.sidecar);
        }
        EXPECT_EQ(ReadHeldSignatureText(held, file), c.text);
        EXPECT_EQ(ReadDetachedSignatureText(file), c.text);
        EXPECT_EQ(ResolveSignatureHex("", file), c.resolved);
        EXPECT_EQ(ResolveSignatureHex("given", file), "given");
    }
    fs::remove(file.string() + ".sig");
    fs::create_directories(file.string() + ".sig");
    EXPECT_EQ(ReadHeldSignatureText(held, file), "") << "a folder is no signature";
    EXPECT_EQ(ReadDetachedSignatureText(file), "") << "a folder is no signature";

    // A FIFO at the ".sig" is refused, not read: not even one a writer holds
    // open with a line waiting in it.
    fs::remove(file.string() + ".sig");
    ASSERT_EQ(::mkfifo((file.string() + ".sig").c_str(), 0600), 0);
    const Core::Os::UniqueFd writer(::open((file.string() + ".sig").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(writer);
    ASSERT_EQ(::write(writer.get(), "abc123\n", 7), 7);
    EXPECT_EQ(ReadHeldSignatureText(held, file), "");
    EXPECT_EQ(ReadDetachedSignatureText(file), "");

    // A ".sig" that is a link is read as none, and the caller is told why.
    fs::remove(file.string() + ".sig");
    Testing::WriteFile(dir / "elsewhere", "abc123\n");
    fs::create_symlink(dir / "elsewhere", file.string() + ".sig");
    EXPECT_EQ(ReadHeldSignatureText(held, file), "");
    EXPECT_EQ(ReadDetachedSignatureText(file), "");
    std::string refusal;
    EXPECT_EQ(ResolveSignatureHex("", file, "Test", &refusal), "");
    EXPECT_EQ(refusal, "Test refused the signature file \"" + file.string() + ".sig\": a link.");
    EXPECT_EQ(ResolveSignatureHex("given", file, "Test", &refusal), "given");
}

TEST(CommandLinePaths, AbsoluteCommandLinePath) {
    Testing::TempDir dir;
    Testing::ScopedCurrentDirectory inDir(dir.path());
    const fs::path here = fs::current_path();
    EXPECT_EQ(AbsoluteCommandLinePath("a/./b/../c.json"), here / "a" / "c.json");
    EXPECT_EQ(AbsoluteCommandLinePath("/x/y/"), "/x/y");
    EXPECT_EQ(AbsoluteCommandLinePath(""), "") << "nothing to make absolute";
}

}  // namespace
}  // namespace Gloamvale::Handoff
