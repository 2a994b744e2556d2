// The updater's reading of the restart proof the new launcher wrote. It
// accepts exactly a JSON object with "success" true, the integer
// "launcherBuild" equal to the expected build and the validation text, and a
// proof the launcher writes is always accepted.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "handoff/restart_proof.h"

namespace {

using namespace Gloamvale::Handoff;
using Json = nlohmann::json;

// The build a proof names when it is a 32-bit integer; the expected build is taken from it so
// that matching proofs are searched as well as mismatching ones.
std::int32_t BuildNamedIn(const Json& proof) {
    if (proof.is_object()) {
        const auto build = proof.find("launcherBuild");
        if (build != proof.end() && build->is_number_integer()) {
            if (build->is_number_unsigned()) {
                const auto value = build->get<std::uint64_t>();
                if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                    return static_cast<std::int32_t>(value);
                }
            } else {
                const auto value = build->get<std::int64_t>();
                if (value >= std::numeric_limits<std::int32_t>::min() &&
                    value <= std::numeric_limits<std::int32_t>::max()) {
                    return static_cast<std::int32_t>(value);
                }
            }
        }
    }
    return 172;
}

// As the programs read a proof: here by its path, written at any time.
bool Read(const std::filesystem::path& proofPath, std::int32_t expectedBuild) {
    return ReadRestartProofWrittenSinceAt(AT_FDCWD, proofPath.native(), expectedBuild, {});
}

bool Accepts(const Json& proof, std::int32_t expectedBuild) {
    if (!proof.is_object()) {
        return false;
    }
    const auto success = proof.find("success");
    const auto build = proof.find("launcherBuild");
    const auto token = proof.find("validationToken");
    return success != proof.end() && success->is_boolean() && success->get<bool>() && build != proof.end() &&
           build->is_number_integer() && BuildNamedIn(proof) == expectedBuild &&
           (build->is_number_unsigned() ? build->get<std::uint64_t>() == static_cast<std::uint64_t>(expectedBuild)
                                        : build->get<std::int64_t>() == expectedBuild) &&
           token != proof.end() && token->is_string() &&
           token->get_ref<const std::string&>() == kRestartProofValidationText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path proofPath = Gloamvale::Fuzzing::ScratchFolder() / "launcher_restart_proof.json";
    Gloamvale::Fuzzing::WriteScratchFile(proofPath, bytes);

    const Json proof = Json::parse(bytes, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    const std::int32_t expectedBuild = BuildNamedIn(proof);
    const bool expected = !proof.is_discarded() && Accepts(proof, expectedBuild);
    FUZZ_CHECK(Read(proofPath, expectedBuild) == expected);
    if (expectedBuild != std::numeric_limits<std::int32_t>::max()) {
        FUZZ_CHECK(!Read(proofPath, expectedBuild + 1));
    }

    // What the launcher writes for the build the input names is what the updater accepts.
    std::string message;
    if (expectedBuild >= 0) {
        FUZZ_CHECK_MSG(WriteRestartProof(proofPath, expectedBuild, expectedBuild, message), message);
        FUZZ_CHECK(Read(proofPath, expectedBuild));
    } else {
        FUZZ_CHECK(!WriteRestartProof(proofPath, expectedBuild, expectedBuild, message));
    }
    return 0;
}
