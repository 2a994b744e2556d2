#include "apps/setup/setup_app.h"

#include "core/app_shell.h"
#include "core/program_names.h"

namespace Gloamvale::Launcher {

std::string BuildSetupNote() {
    return "Setup repair and uninstall validated Commands: --install, --repair, or --uninstall.";
}

int RunSetup(int argc, const char* const* argv) {
    const std::string note = BuildSetupNote();
    const Core::ApplicationInfo info{Core::ProgramNames::kSetupName,
                                     "Per-user Gloamvale launcher installer and maintenance tool.", note};
    return Core::RunApplicationShell(argc, argv, info);
}

}  // namespace Gloamvale::Launcher
