/*
 * Reads an environment variable into an owned string: a null name or an unset variable both give
 * the empty text.
 */
#include "core/environment.h"

#include <cstdlib>

namespace Gloamvale::Core {

std::string ReadEnvironmentVariable(const char* name) {
    if (name == nullptr) {
        return {};
    }
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string{};
}

}  // namespace Gloamvale::Core
