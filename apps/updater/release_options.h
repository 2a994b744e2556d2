#pragma once

#include "handoff/target_release.h"

namespace Gloamvale::Updater {

// Fills the wait options of every updater command from the command line:
// "--target-pid" (64-bit), "--timeout-ms" and "--poll-ms" (32-bit), each
// overwriting its field only when given a non-empty value, then at most one
// "--lock-file", made absolute. False at the first number it cannot accept
// (fields parsed before it keep their new values; no lock file is added).
bool ParseTargetReleaseOptions(int argc, const char* const* argv, Handoff::TargetReleaseRequest& request);

}  // namespace Gloamvale::Updater
