// Linked into a second launcher for the tests: the step hook of the game
// update stops the whole process (SIGSTOP) before a game file is written,
// once, as soon as the entry that GLOAMVALE_TEST_PAUSE_AT names below the
// launcher's folder exists (as "Game.pending/mods", made by the unpacking
// itself). A test running as root then mounts something there and lets the
// run go on (SIGCONT): a mount that appears while the unpacking runs, at a
// fixed point of it.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "apps/launcher/services/game_update_steps.h"
#include "core/os/executable_path.h"

namespace {

bool PauseOnceWhenThere(Gloamvale::Launcher::GameUpdateStep step, void*) {
    static bool paused = false;
    const char* at = std::getenv("GLOAMVALE_TEST_PAUSE_AT");
    if (paused || at == nullptr || *at == '\0' || step != Gloamvale::Launcher::GameUpdateStep::WriteGameFile) {
        return false;
    }
    const std::filesystem::path entry = Gloamvale::Core::Os::CurrentExecutablePath().parent_path() / at;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) == 0) {
        paused = true;
        std::raise(SIGSTOP);
    }
    return false;
}

const bool kHookSet = [] {
    Gloamvale::Core::SetStepHook<Gloamvale::Launcher::GameUpdateStep>(PauseOnceWhenThere, nullptr);
    return true;
}();

}  // namespace
