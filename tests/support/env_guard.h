#pragma once

#include <map>
#include <optional>
#include <string>

namespace Gloamvale::Testing {

// Sets and unsets environment variables for one test and restores every
// variable it touched when it goes away. Each test program runs its tests one
// at a time in one process, so a test's environment is its own.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

private:
    void Remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace Gloamvale::Testing
