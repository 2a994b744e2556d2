#pragma once

#include <cstdint>

#include "core/step_hooks.h"

// The steps of a game update run that change something on disk outside the
// package activation and the manifest cache, which own theirs: the first
// install of a package, the recovery of an interrupted one, the unpacking
// of the game files and the removal of the staged package (see
// core/step_hooks.h).
namespace Gloamvale::Launcher {

enum class GameUpdateStep : std::uint32_t {
    SaveInitialInstallState,
    RecordManifestSnapshot,
    CopyFirstInstallPending,
    MoveFirstInstallIntoPlace,
    SaveFirstInstallState,
    RecoverInterruptedInstall,
    RemoveStaleGameFolders,
    WriteGameFile,
    MoveGameAside,
    MovePendingGameIntoPlace,
    RemovePreviousGame,
    RemoveStagedPackage,
    Count,
};

inline constexpr Core::StepNames<GameUpdateStep> kGameUpdateStepNames = {
    "save-initial-install-state",    "record-manifest-snapshot", "copy-first-install-pending",
    "move-first-install-into-place", "save-first-install-state", "recover-interrupted-install",
    "remove-stale-game-folders",     "write-game-file",          "move-game-aside",
    "move-pending-game-into-place",  "remove-previous-game",     "remove-staged-package",
};

constexpr const Core::StepNames<GameUpdateStep>& StepNamesOf(GameUpdateStep) { return kGameUpdateStepNames; }

}  // namespace Gloamvale::Launcher
