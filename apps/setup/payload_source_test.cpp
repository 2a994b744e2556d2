/*
 * Tests the payload's order and contents, that a held descriptor keeps the bytes judged after the
 * name is replaced, the Missing outcomes, and each refusal case. The refusal cases each start from
 * a fresh folder with the three programs and the launcher signature, apply one change, then check
 * the status, that no files are held, and the exact message.
 */
#include "apps/setup/payload_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;
using Testing::WriteFile;

std::vector<std::string> Names(const SetupPayload& payload) {
    std::vector<std::string> names;
    for (const PayloadFile& file : payload.files) {
        names.push_back(file.name);
    }
    return names;
}

void WritePrograms(const fs::path& folder) {
    // Each file's contents are its own name, and its mode 0755 keeps it closed to others.
    for (const char* name : {"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe",
                             "GloamvaleLauncher.exe.sig"}) {
        WriteFile(folder / name, name);
        ::chmod((folder / name).c_str(), 0755);
    }
}

// Of the entries written, only the three programs, "openal.dll" and the launcher's signature are
// expected. The setup program and its signature are not payload, "SDL2.DLL" does not match, and
// the ".dll" folder and FIFO are not regular files.
TEST(CollectRepairPayloadTest, ProgramsThenDllsThenSignaturesHeldOpen) {
    const TempDir dir;
    for (const char* name : {"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe",
                             "GloamvaleSetup.exe", "GloamvaleLauncher.exe.sig", "openal.dll", "SDL2.DLL",
                             "readme.txt", "GloamvaleSetup.exe.sig"}) {
        WriteFile(dir / name, name);
    }
    fs::create_directories(dir / "plugins.dll");
    ::mkfifo((dir / "pipe.dll").c_str(), 0644);
    SetupPayload payload = CollectRepairPayload(dir.path());
    ASSERT_EQ(payload.status, PayloadStatus::Collected);
    EXPECT_EQ(Names(payload), (std::vector<std::string>{"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe",
                                                        "GloamvaleUpdater.exe", "openal.dll",
                                                        "GloamvaleLauncher.exe.sig"}));
    // The file held is the one judged: a name put in its place later is not read.
    fs::remove(dir / "openal.dll");
    WriteFile(dir / "openal.dll", "swapped");
    char bytes[16] = {};
    // Index 3 is "openal.dll", right after the three programs. It reads 10 bytes, the length of
    // "openal.dll", not the 7 of "swapped"; the zeroed 16-byte buffer keeps the string terminated.
    EXPECT_EQ(::pread(payload.files[3].file.get(), bytes, sizeof bytes, 0), 10);
    EXPECT_EQ(std::string(bytes), "openal.dll");

    // A missing program empties the payload and gives Missing, as does a source folder that does
    // not exist.
    fs::remove(dir / "GloamvaleUpdater.exe");
    payload = CollectRepairPayload(dir.path());
    EXPECT_EQ(payload.status, PayloadStatus::Missing);
    EXPECT_TRUE(payload.files.empty());
    EXPECT_EQ(CollectRepairPayload(dir / "missing").status, PayloadStatus::Missing);
}

// A payload folder or file that another account owns or may write, or a link
// where a payload file belongs, is refused by name and nothing is held.
TEST(CollectRepairPayloadTest, RefusesWhatAnotherAccountCouldChange) {
    // Cases that hand a file to another account or group need to run as root, and are skipped
    // otherwise.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path&)> change;
        fs::path refused;  // below the payload folder ("." for the folder itself)
        bool folder;
        std::string why;
    } cases[] = {
        {"a program anyone may write", false,
         [](const fs::path& d) { ::chmod((d / "GloamvaleUpdater.exe").c_str(), 0777); }, "GloamvaleUpdater.exe", false,
         "writable by another account"},
        {"a program of another account", true,
         [](const fs::path& d) { Testing::GiveToOtherUser(d / "GloamvaleBootstrapper.exe"); },
         "GloamvaleBootstrapper.exe", false, "belongs to another account (nobody)"},
        {"a signature of another account", true,
         [](const fs::path& d) { Testing::GiveToOtherUser(d / "GloamvaleLauncher.exe.sig"); },
         "GloamvaleLauncher.exe.sig", false, "belongs to another account (nobody)"},
        {"a library its group may write", true,
         [](const fs::path& d) {
             // The library is created here because WritePrograms writes none; group write with a
             // foreign group counts as writable by another account.
             WriteFile(d / "openal.dll", "dll");
             Testing::GiveToOtherGroup(d / "openal.dll");
             ::chmod((d / "openal.dll").c_str(), 0664);
         },
         "openal.dll", false, "writable by another account"},
        {"a link for a library", false,
         [](const fs::path& d) { fs::create_symlink(d / "GloamvaleUpdater.exe", d / "openal.dll"); }, "openal.dll",
         false, "a link"},
        {"a link for a program", false,
         [](const fs::path& d) {
             // The link points at the real program inside the same folder and is still refused,
             // because a link is never followed.
             fs::rename(d / "GloamvaleLauncher.exe", d / "real.exe");
             fs::create_symlink(d / "real.exe", d / "GloamvaleLauncher.exe");
         },
         "GloamvaleLauncher.exe", false, "a link"},
        {"a folder anyone may write", false, [](const fs::path& d) { ::chmod(d.c_str(), 0777); }, ".", true,
         "writable by another account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            continue;
        }
        const TempDir dir;
        const fs::path folder = dir / "payload";
        fs::create_directory(folder);
        WritePrograms(folder);
        c.change(folder);
        const SetupPayload payload = CollectRepairPayload(folder);
        EXPECT_EQ(payload.status, PayloadStatus::Refused);
        EXPECT_TRUE(payload.files.empty());
        // The expected message quotes the full path, built from the payload folder and the case's
        // relative entry.
        const fs::path refused = c.refused == "." ? folder : folder / c.refused;
        EXPECT_EQ(PayloadRefusalMessage("Repair", payload), std::string("Repair refused the ") +
                                                                (c.folder ? "folder \"" : "file \"") +
                                                                refused.string() + "\": " + c.why + ".");
    }
}

}  // namespace
}  // namespace Gloamvale::Setup
