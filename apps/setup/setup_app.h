#pragma once

#include <string>

namespace Gloamvale::Launcher {

// Setup's entry point: install, repair or uninstall, else the common shell.
int RunSetup(int argc, const char* const* argv);

std::string BuildSetupNote();

}  // namespace Gloamvale::Launcher
