/*
 * Reads the five signed-package options from a command line and accepts them only as a complete
 * set, returning views of the values or nothing.
 */
#include "update/signed_package_options.h"

#include "core/arguments.h"

namespace Gloamvale::Update {

std::optional<SignedPackageOptions> ReadSignedPackageOptions(int argc, const char* const* argv) {
    const SignedPackageOptions options{
        Core::GetOptionValue(argc, argv, "--staged-file"),       Core::GetOptionValue(argc, argv, "--sha256"),
        Core::GetOptionValue(argc, argv, "--package-signature"), Core::GetOptionValue(argc, argv, "--manifest-file"),
        Core::GetOptionValue(argc, argv, "--manifest-signature"),
    };
    // A missing option has to read as an empty view here for the all-or-nothing rule to hold; the
    // tests check both missing and empty values.
    for (const std::string_view value : {options.stagedFile, options.sha256, options.packageSignature,
                                         options.manifestFile, options.manifestSignature}) {
        if (value.empty()) {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace Gloamvale::Update
