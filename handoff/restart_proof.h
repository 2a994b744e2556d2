#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The restart proof: the launcher the updater has just installed writes it
// when started with "--self-update-restarted"; the updater accepts the new
// launcher only after reading a matching one.
namespace Gloamvale::Launcher {

// Marks a proof as written by the suite's own launcher (41 characters).
inline constexpr std::string_view kRestartProofValidationText = "Gloamvale launcher restart proof verified";
static_assert(kRestartProofValidationText.size() == 41);

// Writes {"launcherBuild", "success": true, "validationToken"} (indent 2, final
// line feed) atomically, only for a non-empty absolute path, an expected build
// of 0 or more and a running build equal to it. `message` tells the outcome.
bool WriteRestartProof(const std::filesystem::path& proofPath, std::int32_t expectedBuild,
                       std::int32_t runningBuild, std::string& message);

// True only for a JSON object with "success" true, the integer "launcherBuild"
// equal to `expectedBuild` and exactly the validation text; never throws.
bool ReadRestartProof(const std::filesystem::path& proofPath, std::int32_t expectedBuild);

}  // namespace Gloamvale::Launcher
