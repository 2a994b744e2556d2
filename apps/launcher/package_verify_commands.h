#pragma once

// The launcher's commands that run the two trust gates on their own:
// "--package-verify-hash" and "--package-verify-signature".
namespace Gloamvale::Launcher {

// --staged-file <path> --sha256 <64-hex>
int RunPackageVerifyHash(int argc, const char* const* argv);

// --staged-file <path> --package-signature <128-hex> --manifest-file <path>
// --manifest-signature <128-hex> [--hash-verified] [--public-key <64-hex>]
int RunPackageVerifySignature(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
