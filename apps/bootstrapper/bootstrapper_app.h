#pragma once

#include <string>

namespace Gloamvale::Bootstrapper {

// The bootstrapper's entry point: its commands, else the common shell.
int RunBootstrapper(int argc, const char* const* argv);

std::string BuildBootstrapperNote();

}  // namespace Gloamvale::Bootstrapper
