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

// Defined alone in its own source file, so that a test build can link a
// launcher of another build number from the same libraries (the self-update
// tests install one over this one).
extern const BuildIdentity kBuildIdentity;

// "<name> | <version> | Build <build> | Phase <phase> | Config <config> | Channel <channel>"
std::string FormatBuildIdentity(std::string_view name);

}  // namespace Gloamvale::Core
