#include "core/os/install_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;

TEST(InstallOwner, OpenInstallRootHoldsOnlyAClosedFolderOfTheCallers) {
    const Testing::TempDir dir;
    fs::create_directories(dir / "mine");
    fs::create_directories(dir / "open" / "below");
    fs::permissions(dir / "open", fs::perms::all);
    fs::create_directories(dir / "theirs");
    const bool asRoot = Testing::GiveToOtherUser(dir / "theirs");

    struct Case {
        fs::path root;
        bool held;
        bool refused;
        fs::path namedFolder;
    };
    std::vector<Case> cases = {
        {dir / "mine", true, false, {}},
        {dir / "missing", false, false, {}},
        {dir / "open" / "below", false, true, dir / "open"},
    };
    if (asRoot) {
        cases.push_back({dir / "theirs", false, true, dir / "theirs"});
        // A link to it leads to the same install, and the refusal names it.
        fs::create_directory_symlink(dir / "theirs", dir / "link");
        cases.push_back({dir / "link", false, true, dir / "theirs"});
    }
    for (const Case& row : cases) {
        SCOPED_TRACE(row.root.string());
        const OpenedInstall opened = OpenInstallRoot(row.root);
        EXPECT_EQ(static_cast<bool>(opened.root), row.held);
        EXPECT_EQ(opened.check.refused, row.refused);
        EXPECT_EQ(opened.check.folder, row.namedFolder);
        EXPECT_EQ(static_cast<bool>(opened.error), !row.held);
    }
}

}  // namespace
}  // namespace Gloamvale::Core::Os
