#pragma once

#include <filesystem>

namespace Gloamvale::Core::Os {

// Absolute path of the running executable (/proc/self/exe); empty when it
// cannot be read.
std::filesystem::path CurrentExecutablePath();

}  // namespace Gloamvale::Core::Os
