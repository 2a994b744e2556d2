/*
 * Checks rollback snapshot naming in a real temporary folder. The helpers hold the folder open the
 * way the activation does and pass its descriptor to the choose and finalize calls. The tests
 * cover counters after taken names and the plain name without a counter. They also cover two
 * writers in turn getting distinct claimed names, and a finalize that refuses to replace a
 * snapshot it did not claim.
 */
#include "trust/rollback_snapshot_name.h"

#include <gtest/gtest.h>

#include "tests/support/held_folder.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Trust {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// The choice in `dir` held open, as the activation holds the rollback folder.
RollbackSnapshotName Choose(const fs::path& dir, std::string_view stem, int gameBuild,
                            const std::function<std::string()>& stamp) {
    // The descriptor is held only for this call, while the returned paths are built on `dir`, so
    // the test's later writes go through ordinary paths.
    const Core::Os::UniqueFd folder = Testing::HoldFolder(dir);
    return ChooseRollbackSnapshotNameAt(folder.get(), dir, stem, gameBuild, stamp);
}

std::error_code Finalize(const fs::path& dir, const RollbackSnapshotName& name) {
    const Core::Os::UniqueFd folder = Testing::HoldFolder(dir);
    return FinalizeRollbackSnapshotAt(folder.get(), name);
}

TEST(RollbackSnapshotName, TakenNamesGetACounterAndAFreshStamp) {
    Testing::TempDir dir;
    int stamps = 0;
    const auto stamp = [&] {
        ++stamps;
        return std::string("20260102T030405Z");
    };
    WriteFile(dir / "gloamvale_client.build41.20260102T030405Z.vdp", "kept");
    WriteFile(dir / "gloamvale_client.build41.20260102T030405Z.1.vdp", "kept too");

    const RollbackSnapshotName name = Choose(dir.path(), "gloamvale_client", 41, stamp);

    // Three tries: the plain name and the ".1" name already exist, so the stamp is asked once for
    // the plain name, again for ".1", and once more for ".2", the first free name.
    EXPECT_EQ(stamps, 3);
    EXPECT_EQ(name.snapshotPath, dir / "gloamvale_client.build41.20260102T030405Z.2.vdp");
    EXPECT_EQ(name.stagingPath, dir / "gloamvale_client.build41.20260102T030405Z.2.pending.vdp");
    EXPECT_EQ(name.sidecarPath, dir / "gloamvale_client.build41.20260102T030405Z.2.vdp.install_state.json");
    // Claimed means an empty placeholder now sits at the ".2" name; the two files written
    // beforehand keep their text.
    EXPECT_TRUE(name.claimed);
    EXPECT_EQ(ReadFile(dir / "gloamvale_client.build41.20260102T030405Z.vdp"), "kept");
    EXPECT_EQ(ReadFile(dir / "gloamvale_client.build41.20260102T030405Z.1.vdp"), "kept too");
}

TEST(RollbackSnapshotName, FirstFreeNameHasNoCounter) {
    Testing::TempDir dir;
    const RollbackSnapshotName name = Choose(dir.path(), "client", 7, [] { return std::string("20260102T030405Z"); });
    EXPECT_EQ(name.snapshotPath, dir / "client.build7.20260102T030405Z.vdp");
}

TEST(RollbackSnapshotName, ClaimedNamesAreNotHandedOutTwice) {
    Testing::TempDir dir;
    const auto stamp = [] { return std::string("20260102T030405Z"); };
    // The first choice leaves its placeholder at the plain name, so the second, with the same
    // stamp, finds that name taken and moves on to a counter.
    const RollbackSnapshotName first = Choose(dir.path(), "client", 7, stamp);
    const RollbackSnapshotName second = Choose(dir.path(), "client", 7, stamp);
    EXPECT_NE(first.snapshotPath, second.snapshotPath);

    // Each writer finalises onto its own name.
    WriteFile(first.stagingPath, "first");
    WriteFile(second.stagingPath, "second");
    // An empty error_code converts to false, so these expect success; each finalize replaces only
    // its own placeholder.
    EXPECT_FALSE(Finalize(dir.path(), first));
    EXPECT_FALSE(Finalize(dir.path(), second));
    EXPECT_EQ(ReadFile(first.snapshotPath), "first");
    EXPECT_EQ(ReadFile(second.snapshotPath), "second");
    // The staging file is moved onto the snapshot name rather than left behind.
    EXPECT_FALSE(fs::exists(first.stagingPath));
}

TEST(RollbackSnapshotName, UnclaimedNameIsNeverOverwritten) {
    Testing::TempDir dir;
    RollbackSnapshotName name;
    name.snapshotPath = dir / "client.build7.20260102T030405Z.vdp";
    name.stagingPath = dir / "client.build7.20260102T030405Z.pending.vdp";
    // Built by hand as unclaimed: this caller holds no placeholder, and another file already has
    // the name.
    name.claimed = false;
    WriteFile(name.snapshotPath, "someone else's snapshot");
    WriteFile(name.stagingPath, "mine");

    // A non-empty error is expected, and the existing file keeps its text.
    EXPECT_TRUE(Finalize(dir.path(), name));
    EXPECT_EQ(ReadFile(name.snapshotPath), "someone else's snapshot");
}

}  // namespace
}  // namespace Gloamvale::Trust
