#pragma once

#include <string>

namespace Gloamvale::Core {

// The variable's value, or the empty text when unset. Callers treat an empty
// value as unset.
std::string ReadEnvironmentVariable(const char* name);

}  // namespace Gloamvale::Core
