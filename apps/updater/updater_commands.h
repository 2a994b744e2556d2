#pragma once

// The updater's commands. Each reads its options, calls one operation, prints
// its outcome and returns 0 on success, else 1.
namespace Gloamvale::Updater {

// "--apply-dry-run": only the release wait.
int RunApplyDryRun(int argc, const char* const* argv);

// "--apply-update": a staged, signed game package into the install.
int RunApplyUpdate(int argc, const char* const* argv);

// "--apply-launcher-self-update": swaps in a staged launcher, proves it and
// starts it for the player; writes the self-update result file.
int RunApplyLauncherSelfUpdate(int argc, const char* const* argv);

}  // namespace Gloamvale::Updater
