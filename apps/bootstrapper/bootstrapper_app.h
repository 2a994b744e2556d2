#pragma once

#include <string>

namespace Gloamvale::Launcher {

// The bootstrapper's entry point: its commands, else the common shell.
int RunBootstrapper(int argc, const char* const* argv);

std::string BuildBootstrapperNote();

}  // namespace Gloamvale::Launcher
