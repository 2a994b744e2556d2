#pragma once

#include <cerrno>
#include <system_error>

namespace Gloamvale::Core::Os {

// The error of the system call that just failed.
inline std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace Gloamvale::Core::Os
