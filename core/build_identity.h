#pragma once

#include <string>
#include <string_view>

namespace Gloamvale::Core {

// The compiled-in identity shared by all four programs.
struct BuildIdentity {
    std::string_view product;
    std::string_view version;
    std::string_view build;
    std::string_view phase;
    std::string_view config;
    std::string_view channel;
};

inline constexpr BuildIdentity kBuildIdentity{
    "Gloamvale", "0.1.0-dev", "172", "0.11.22.1", "Dev", "dev",
};

// "<name> | <version> | Build <build> | Phase <phase> | Config <config> | Channel <channel>"
std::string FormatBuildIdentity(std::string_view name);

}  // namespace Gloamvale::Core
