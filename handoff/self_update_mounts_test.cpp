#include "handoff/self_update_mounts.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/os/unique_fd.h"
#include "core/path_output.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::WriteFile;

// What root mounts for one case: a tmpfs at a folder, or a file bound over
// a file.
enum class Mount { None, TmpfsAt, FileOver };

struct MountCase {
    const char* name;
    Mount mount;
    const char* at;  // below the test folder
    // The line's start and the entry it names (below the test folder), or
    // none when no place of the update is on another file system.
    std::optional<std::pair<const char*, const char*>> named;
};

// Each entry a self-update writes, renames or removes, and each folder on
// the way to one, is named when it lies on another file system than the
// folder that holds it; a mount anywhere else, or the staging folder being
// a mount of its own, is none of the update's business.
TEST(SelfUpdateMountsTest, EachPlaceOnAnotherFileSystemIsNamedAndNothingElse) {
    const Testing::PrivateMounts probe;
    if (!probe.usable()) {
        GTEST_SKIP() << probe.why();
    }
    const MountCase cases[] = {
        {"no mount", Mount::None, "", std::nullopt},
        {"a tmpfs at the rollback folder", Mount::TmpfsAt, "install/Rollback",
         {{"folder", "install/Rollback"}}},
        {"a tmpfs at a folder on the way to it", Mount::TmpfsAt, "install/kept",
         {{"folder", "install/kept"}}},
        {"a file over the rollback copy's signature", Mount::FileOver,
         "install/kept/Rollback/GloamvaleLauncher.rollback.exe.sig",
         {{"file", "install/kept/Rollback/GloamvaleLauncher.rollback.exe.sig"}}},
        {"a file over the launcher", Mount::FileOver, "install/GloamvaleLauncher.exe",
         {{"file", "install/GloamvaleLauncher.exe"}}},
        {"a file over the launcher's signature", Mount::FileOver, "install/GloamvaleLauncher.exe.sig",
         {{"file", "install/GloamvaleLauncher.exe.sig"}}},
        {"a file over the pending record", Mount::FileOver, "install/GloamvaleLauncher.exe.self-update.json.pending",
         {{"file", "install/GloamvaleLauncher.exe.self-update.json.pending"}}},
        {"a file over the result in the staging", Mount::FileOver, "staging/result.json",
         {{"file", "staging/result.json"}}},
        {"a file over the proof's pending copy", Mount::FileOver, "staging/proof.json.pending",
         {{"file", "staging/proof.json.pending"}}},
        {"a tmpfs at the staging folder itself", Mount::TmpfsAt, "staging", std::nullopt},
        {"a tmpfs at the game folder", Mount::TmpfsAt, "install/Game", std::nullopt},
        {"a file over another file beside the launcher", Mount::FileOver, "install/notes.txt", std::nullopt},
    };
    for (const MountCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Testing::TempDir dir;
        for (const char* folder : {"install/Game", "install/kept/Rollback", "install/Rollback", "staging", "elsewhere"}) {
            fs::create_directories(dir / folder);
        }
        for (const char* file :
             {"install/GloamvaleLauncher.exe", "install/GloamvaleLauncher.exe.sig",
              "install/GloamvaleLauncher.exe.self-update.json.pending", "install/notes.txt",
              "install/kept/Rollback/GloamvaleLauncher.rollback.exe.sig", "staging/result.json",
              "staging/proof.json.pending", "elsewhere/file"}) {
            WriteFile(dir / file, "bytes");
        }
        // The rollback copy lies below "kept" except where the case is about
        // the install's own "Rollback" folder.
        const bool ownRollback = std::string(c.at) == "install/Rollback";
        const SelfUpdatePlaces places{
            dir / "install" / "GloamvaleLauncher.exe",
            dir / "install" / (ownRollback ? "Rollback" : "kept/Rollback") / "GloamvaleLauncher.rollback.exe",
            dir / "staging" / "proof.json", dir / "staging" / "result.json"};
        HeldInstall install;
        ASSERT_EQ(HoldInstall(dir / "install", "Launcher self-update", install), std::nullopt);

        Testing::PrivateMounts mounts;
        if (c.mount == Mount::TmpfsAt) {
            ASSERT_TRUE(mounts.Tmpfs(dir / c.at));
        } else if (c.mount == Mount::FileOver) {
            ASSERT_TRUE(mounts.Bind(dir / "elsewhere" / "file", dir / c.at));
        }
        const std::optional<std::string> refusal = RefuseMountedSelfUpdatePlaces(install, places, "Launcher update");
        if (!c.named) {
            EXPECT_EQ(refusal, std::nullopt);
            continue;
        }
        const fs::path named = dir / c.named->second;
        EXPECT_EQ(refusal, "Launcher update refused the " + std::string(c.named->first) + " " +
                               Core::FormatQuotedPath(named) +
                               ": another file system is mounted there; unmount it or move it out of the " +
                               Core::FormatQuotedPath(named.parent_path().filename()) + " folder.");
    }
}

// A folder a step holds open is judged on its descriptor: the folder opened
// before a mount was made at its name stays the install's, the mount does
// not.
TEST(SelfUpdateMountsTest, AHeldFolderIsJudgedOnTheFolderItWritesThrough) {
    const Testing::PrivateMounts probe;
    if (!probe.usable()) {
        GTEST_SKIP() << probe.why();
    }
    const Testing::TempDir dir;
    fs::create_directories(dir / "install" / "Rollback");
    HeldInstall install;
    ASSERT_EQ(HoldInstall(dir / "install", "Launcher self-update", install), std::nullopt);
    const fs::path rollback = dir / "install" / "Rollback";
    const Core::Os::UniqueFd before(::open(rollback.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(before);
    Testing::PrivateMounts mounts;
    ASSERT_TRUE(mounts.Tmpfs(rollback));
    const Core::Os::UniqueFd after(::open(rollback.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(after);
    EXPECT_EQ(RefuseMountedHeldFolder(install, before.get(), rollback, "Launcher self-update"), std::nullopt);
    EXPECT_EQ(RefuseMountedHeldFolder(install, after.get(), rollback, "Launcher self-update"),
              "Launcher self-update refused the folder " + Core::FormatQuotedPath(rollback) +
                  ": another file system is mounted there; unmount it or move it out of the \"install\" folder.");
}

}  // namespace
}  // namespace Gloamvale::Handoff
