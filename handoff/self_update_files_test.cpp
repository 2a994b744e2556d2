#include "handoff/self_update_files.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/held_folder.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;

// As the apply and the recovery write a launcher's ".sig": in the folder
// they hold.
TEST(WriteSignatureSidecarAt, WritesTheHexAndOneLineFeedBesideTheEntry) {
    const Testing::TempDir dir;
    const Core::Os::UniqueFd held = Testing::HoldFolder(dir.path());
    const std::string hex(128, 'e');
    ASSERT_TRUE(WriteSignatureSidecarAt(held.get(), "GloamvaleLauncher.exe", hex));
    EXPECT_EQ(ReadFile(dir / "GloamvaleLauncher.exe.sig"), hex + "\n");
    EXPECT_FALSE(fs::exists(dir / "GloamvaleLauncher.exe.sig.pending"));
    EXPECT_FALSE(fs::exists(dir / "GloamvaleLauncher.sig"));
    EXPECT_FALSE(WriteSignatureSidecarAt(-1, "GloamvaleLauncher.exe", hex));
}

}  // namespace
}  // namespace Gloamvale::Handoff
