#pragma once

#include <string>

namespace Gloamvale::Updater {

// The updater's entry point: its commands, else the common shell.
int RunUpdater(int argc, const char* const* argv);

std::string BuildUpdaterNote();

}  // namespace Gloamvale::Updater
