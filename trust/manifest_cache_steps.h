#pragma once

#include <cstdint>

#include "core/step_hooks.h"

// The writes of a verified manifest fetch into the manifest cache, in the
// order they run (see core/step_hooks.h).
namespace Gloamvale::Trust {

enum class ManifestCacheStep : std::uint32_t {
    WriteManifestSignatureCache,
    WriteManifestCache,
    Count,
};

inline constexpr Core::StepNames<ManifestCacheStep> kManifestCacheStepNames = {
    "write-manifest-signature-cache",
    "write-manifest-cache",
};

constexpr const Core::StepNames<ManifestCacheStep>& StepNamesOf(ManifestCacheStep) { return kManifestCacheStepNames; }

}  // namespace Gloamvale::Trust
