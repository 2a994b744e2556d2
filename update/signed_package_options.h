#pragma once

#include <optional>
#include <string_view>

// The five options that name a signed package and its signed manifest on a
// command line. The launcher's "--package-install" and the updater's
// "--apply-update" take the same five, and the launcher hands them to the
// updater, so both read them here.
namespace Gloamvale::Update {

struct SignedPackageOptions {
    std::string_view stagedFile;         // --staged-file
    std::string_view sha256;             // --sha256
    std::string_view packageSignature;   // --package-signature
    std::string_view manifestFile;       // --manifest-file
    std::string_view manifestSignature;  // --manifest-signature
};

// All five values (views into argv); nothing when any is missing or empty.
std::optional<SignedPackageOptions> ReadSignedPackageOptions(int argc, const char* const* argv);

}  // namespace Gloamvale::Update
