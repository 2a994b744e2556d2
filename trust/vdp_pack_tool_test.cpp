/*
 * Runs the packing tool as a separate process inside a temporary folder and checks it from
 * outside. A successful run is read back by mapping the written package and mounting it. Refused
 * runs must exit nonzero, print to standard error and leave no package behind. Every run uses the
 * temporary folder as its working directory, so the relative arguments resolve inside it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <span>

#include "core/os/mapped_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "trust/vdp_mount.h"

// The packing tool that the demo uses, run as a real process.
namespace Gloamvale::Trust {
namespace {

using Testing::TempDir;
using Testing::WriteFile;

// Setting the working directory makes relative arguments such as "game" and "out.vdp" land inside
// the test's own folder.
Testing::ProgramOptions InFolder(const std::filesystem::path& dir) {
    Testing::ProgramOptions options;
    options.workingDirectory = dir;
    return options;
}

std::filesystem::path PackTool() {
    // The tool is looked for in a "tools" folder beside the test program's directory.
    return std::filesystem::path(Testing::kProgramDir).parent_path() / "tools" / "gloamvale_vdp_pack";
}

TEST(VdpPackToolTest, PacksEveryRegularFileOfAFolder) {
    TempDir dir;
    const std::map<std::string, std::string> files{
        {"GloamvaleClient.exe", std::string("MZ\0\x01", 4)},
        {"data/caf\xc3\xa9 \xf0\x9f\x9a\x80.txt", "UTF-8 names are carried"},
        {"data/empty.bin", ""},
        {"data/levels/one.txt", "level one"},
    };
    for (const auto& [path, content] : files) {
        WriteFile(dir / "game" / path, content);
    }
    // The link is not a regular file; the expected "packed 4 files" and an entry count equal to
    // the map's size show it must be left out.
    std::filesystem::create_symlink("/etc/hostname", dir / "game" / "link");

    // The test never creates the out folder, so a zero exit here means the tool made it.
    const Testing::ProgramRun run = Testing::RunProgram(PackTool(), {"game", "out/client.vdp"}, InFolder(dir.path()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("packed 4 files"), std::string::npos) << run.out;

    std::error_code error;
    const Core::Os::MappedFile package = Core::Os::MappedFile::Open(dir / "out/client.vdp", error);
    ASSERT_FALSE(error);
    const VdpMountResult mount = MountVdpPackage("client.vdp", package.bytes());
    ASSERT_TRUE(mount.mounted);
    ASSERT_EQ(mount.entries.size(), files.size());
    // Mounted entries are compared in step with the map, so they must come in the map's byte-wise
    // key order: "GloamvaleClient.exe" precedes the "data/..." names because 'G' sorts before 'd'.
    auto expected = files.begin();
    for (const VdpMountedEntry& entry : mount.entries) {
        EXPECT_EQ(entry.virtualPath, expected->first);
        const std::span<const std::uint8_t> bytes = VdpEntryByteRange(package.bytes(), entry);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected->second);
        ++expected;
    }
}

TEST(VdpPackToolTest, RefusesWhatItCannotPackAndWritesNothing) {
    TempDir dir;
    WriteFile(dir / "good/a.txt", "a");
    WriteFile(dir / "quoted/say \"hi\".txt", "hi");
    WriteFile(dir / "braced/a}b.txt", "x");
    // The index is UTF-8 JSON: a name that is not UTF-8 cannot go into it.
    WriteFile(dir / "latin1/caf\xe9.txt", "x");
    WriteFile(dir / "overlong/\xc0\xaf.txt", "x");
    // A folder with nothing to pack must be refused rather than yield an empty package.
    std::filesystem::create_directory(dir / "empty");
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no arguments", {}},
        {"missing folder", {"absent", "out.vdp"}},
        {"upper-case extension", {"good", "out.VDP"}},
        {"quote in a file name", {"quoted", "out.vdp"}},
        {"brace in a file name", {"braced", "out.vdp"}},
        {"file name not UTF-8", {"latin1", "out.vdp"}},
        {"overlong UTF-8 in a file name", {"overlong", "out.vdp"}},
        {"empty folder", {"empty", "out.vdp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Testing::ProgramRun run = Testing::RunProgram(PackTool(), c.args, InFolder(dir.path()));
        EXPECT_NE(run.exitCode, 0);
        EXPECT_FALSE(run.err.empty());
        // This is checked after every case, so a package left by one case would also fail each
        // case after it; the upper-case name is checked too because one case asks for it.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.vdp"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.VDP"));
    }
}

// A file that cannot be read must not go into the package as an empty one.
TEST(VdpPackToolTest, RefusesAFileItCannotRead) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their mode";
    }
    TempDir dir;
    WriteFile(dir / "game/a.txt", "a");
    WriteFile(dir / "game/locked.bin", "secret level");
    // With no permission bits set, the tool cannot open the file.
    std::filesystem::permissions(dir / "game/locked.bin", std::filesystem::perms::none);
    const Testing::ProgramRun run = Testing::RunProgram(PackTool(), {"game", "out.vdp"}, InFolder(dir.path()));
    // Access is given back right after the run and before any check, so the file is readable again
    // whatever the checks find.
    std::filesystem::permissions(dir / "game/locked.bin", std::filesystem::perms::owner_all);
    EXPECT_NE(run.exitCode, 0);
    // The error text must name the file that could not be read.
    EXPECT_NE(run.err.find("locked.bin"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.vdp"));
}

}  // namespace
}  // namespace Gloamvale::Trust
