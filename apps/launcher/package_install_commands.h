#pragma once

// The launcher's commands that activate a staged package into the install
// ("--package-install") and run the startup recovery of the active package
// ("--rollback-smoke").
namespace Gloamvale::Launcher {

// --staged-file <path> --sha256 <64-hex> --package-signature <128-hex>
// --manifest-file <path> --manifest-signature <128-hex>
// [--install-state-file <path>] [--active-relative <path>] [--rollback-root <path>]
// [--target-game-build <n>] [--target-launcher-build <n>] [--public-key <64-hex>]
int RunPackageInstall(int argc, const char* const* argv);

// [--install-state-file <path>] [--rollback-root <path>] [--staging-root <path>]
// [--active-relative <path>]
int RunRollbackSmoke(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
