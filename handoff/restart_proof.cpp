#include "handoff/restart_proof.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/file_text.h"
#include "handoff/absolute_path.h"
#include "handoff/atomic_text_file.h"

namespace Gloamvale::Launcher {

bool WriteRestartProof(const std::filesystem::path& proofPath, std::int32_t expectedBuild,
                       std::int32_t runningBuild, std::string& message) {
    if (!IsNonEmptyAbsolutePath(proofPath) || expectedBuild < 0 || runningBuild != expectedBuild) {
        message = "Restart proof rejected because the active launcher build did not match the expected build.";
        return false;
    }
    const nlohmann::json proof = {
        {"launcherBuild", runningBuild},
        {"success", true},
        {"validationToken", kRestartProofValidationText},
    };
    if (!WriteTextFileAtomically(proofPath, proof.dump(2) + "\n")) {
        message = "Restart proof file could not be written atomically.";
        return false;
    }
    message = "Restarted launcher proved Build " + std::to_string(runningBuild) + ".";
    return true;
}

bool ReadRestartProof(const std::filesystem::path& proofPath, std::int32_t expectedBuild) {
    const nlohmann::json proof =
        nlohmann::json::parse(Core::ReadFileText(proofPath), nullptr, /*allow_exceptions=*/false,
                              /*ignore_comments=*/false);
    if (!proof.is_object()) {
        return false;
    }
    const auto success = proof.find("success");
    if (success == proof.end() || !success->is_boolean() || !success->get<bool>()) {
        return false;
    }
    // A missing build counts as -1; a build of another type spoils the proof.
    std::int64_t build = -1;
    if (const auto found = proof.find("launcherBuild"); found != proof.end()) {
        if (!found->is_number_integer() ||
            (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
            return false;
        }
        build = found->get<std::int64_t>();
    }
    const bool buildMatches = build == expectedBuild;
    const auto token = proof.find("validationToken");
    return buildMatches && token != proof.end() && token->is_string() &&
           token->get_ref<const std::string&>() == kRestartProofValidationText;
}

}  // namespace Gloamvale::Launcher
