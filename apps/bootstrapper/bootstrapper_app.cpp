#include "apps/bootstrapper/bootstrapper_app.h"

#include "core/app_shell.h"
#include "core/program_names.h"

namespace Gloamvale::Launcher {

std::string BuildBootstrapperNote() { return {}; }

int RunBootstrapper(int argc, const char* const* argv) {
    const std::string note = BuildBootstrapperNote();
    const Core::ApplicationInfo info{Core::ProgramNames::kBootstrapperName,
                                     "Verified launcher and updater bootstrapper.", note};
    return Core::RunApplicationShell(argc, argv, info);
}

}  // namespace Gloamvale::Launcher
