/*
 * Builds the folder tree of a player's session below a box folder, together with the
 * ProgramOptions that run a program as that player there. LayOutPlayerSession creates the folders
 * and the setup payload and hands each entry to the player, recording a test failure for each one
 * it cannot hand over. PlayerSessionOptions points HOME and XDG_RUNTIME_DIR at those same folders,
 * so the two are meant to be used on the same box.
 */
#include "tests/support/player_session.h"

#include <gtest/gtest.h>

#include "tests/support/player_account.h"
#include "tests/support/setup_payload.h"

namespace Gloamvale::Testing {

namespace fs = std::filesystem;

namespace {

// EXPECT rather than ASSERT, so that one failed hand-over does not stop the remaining entries from
// being tried.
bool GiveToPlayerOrFail(const fs::path& path, mode_t mode) {
    const bool given = GiveToPlayer(path, mode);
    EXPECT_TRUE(given) << path;
    return given;
}

}  // namespace

bool LayOutPlayerSession(const fs::path& box) {
    bool given = GiveToPlayerOrFail(box, 0755);
    const fs::path home = box / "home";
    for (const fs::path& folder :
         {home, home / ".local", home / ".local" / "share", home / ".config", home / ".cache"}) {
        fs::create_directory(folder);
        // The call comes before the && so that it still runs for every folder after an earlier
        // failure.
        given = GiveToPlayerOrFail(folder, 0775) && given;
    }
    fs::create_directory(box / "runtime");
    given = GiveToPlayerOrFail(box / "runtime", 0700) && given;
    const fs::path payload = box / "payload";
    WriteSetupPayload(payload, true);
    given = GiveToPlayerOrFail(payload, 0755) && given;
    // Only the payload's direct entries are handed over, because directory_iterator does not
    // descend into subfolders.
    for (const fs::directory_entry& entry : fs::directory_iterator(payload)) {
        given = GiveToPlayerOrFail(entry.path(), 0755) && given;
    }
    return given;
}

ProgramOptions PlayerSessionOptions(const fs::path& box) {
    ProgramOptions options;
    options.workingDirectory = box / "home";
    options.setEnv = {"HOME=" + (box / "home").string(), "XDG_RUNTIME_DIR=" + (box / "runtime").string()};
    options.unsetEnv = {"LOCALAPPDATA",
                        "APPDATA",
                        "USERPROFILE",
                        "XDG_DATA_HOME",
                        "XDG_CONFIG_HOME",
                        "XDG_CACHE_HOME",
                        "GLOAMVALE_CACHE_DIR",
                        "GLOAMVALE_PRODUCT_NAME",
                        "GLOAMVALE_UPDATE_STAGING_DIR",
                        "GLOAMVALE_TEST_CRASH_STEP"};
    options.account = ProgramOptions::Account{kPlayerUid, kPlayerGid};
    // A umask of 002 leaves new files group-writable, like the 0775 home folders laid out above.
    options.umask = 002;
    return options;
}

}  // namespace Gloamvale::Testing
