/*
 * Records each variable's value once, before its first change, and the destructor puts every
 * recorded variable back, unsetting those that had no value.
 */
#include "tests/support/env_guard.h"

#include <stdlib.h>

namespace Gloamvale::Testing {

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void EnvGuard::Remember(const std::string& name) {
    // Later changes keep the first record: Set("A","1") then Set("A","2") still restores the value
    // A had before either call.
    if (saved_.count(name) != 0) {
        return;
    }
    const char* current = ::getenv(name.c_str());
    saved_[name] = current != nullptr ? std::optional<std::string>(current) : std::nullopt;
}

void EnvGuard::Set(const std::string& name, const std::string& value) {
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::Unset(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
}

}  // namespace Gloamvale::Testing
