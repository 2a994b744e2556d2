#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

// Waiting for a child with a time limit, for children that may hang.
namespace Gloamvale::Core::Os {

// Waits up to `limit` for a child started by this process to end and reaps
// it: its exit status, or 128 + the signal that killed it. Nothing when the
// limit passed first (the child is left running) or it cannot be waited for.
std::optional<std::uint32_t> WaitForExitCodeWithin(pid_t pid, std::chrono::milliseconds limit);

// Kills the child and its process group (a child started in a session of its
// own leads one) and reaps it.
void KillAndReap(pid_t pid);

}  // namespace Gloamvale::Core::Os
