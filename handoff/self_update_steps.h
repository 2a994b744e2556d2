#pragma once

#include <cstdint>

#include "core/step_hooks.h"

// The points of a launcher self-update apply where it changes something on
// disk or starts a process, in the order they run (see core/step_hooks.h).
namespace Gloamvale::Handoff {

enum class SelfUpdateStep : std::uint32_t {
    RemoveOldPending,
    CreatePending,
    RemoveOldResult,
    WriteRecord,
    RemoveOldRollback,
    LinkRollback,
    WriteRollbackSidecar,
    SwapLauncher,
    WriteActiveSidecar,
    RemoveOldProof,
    StartRestarted,
    WaitForProof,
    StartFinal,
    RestoreLauncher,
    RestoreSidecar,
    RemoveRollbackSidecar,
    WriteResult,
    RemoveRecord,
    StartRestored,
    Count,
};

inline constexpr Core::StepNames<SelfUpdateStep> kSelfUpdateStepNames = {
    "remove-old-pending",   "create-pending",   "remove-old-result",      "write-record",
    "remove-old-rollback",  "link-rollback",    "write-rollback-sidecar", "swap-launcher",
    "write-active-sidecar", "remove-old-proof", "start-restarted",        "wait-for-proof",
    "start-final",          "restore-launcher", "restore-sidecar",        "remove-rollback-sidecar",
    "write-result",         "remove-record",    "start-restored",
};

constexpr const Core::StepNames<SelfUpdateStep>& StepNamesOf(SelfUpdateStep) { return kSelfUpdateStepNames; }

}  // namespace Gloamvale::Handoff
