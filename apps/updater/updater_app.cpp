#include "apps/updater/updater_app.h"

#include "core/app_shell.h"
#include "core/program_names.h"

namespace Gloamvale::Launcher {

std::string BuildUpdaterNote() { return {}; }

int RunUpdater(int argc, const char* const* argv) {
    const std::string note = BuildUpdaterNote();
    const Core::ApplicationInfo info{Core::ProgramNames::kUpdaterName, "Lock-aware launcher/game updater.", note};
    return Core::RunApplicationShell(argc, argv, info);
}

}  // namespace Gloamvale::Launcher
