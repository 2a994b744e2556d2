/*
 * Writes the self-update record and signature sidecar files next to the active launcher, relative
 * to an open folder descriptor. Both writers build a name from the launcher name plus a suffix and
 * hand the text to the atomic-write helper, which stages it under the pending suffix. They return
 * true only when the helper's result is falsy, which these writers treat as success.
 */
#include "handoff/self_update_files.h"

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Handoff {

namespace fs = std::filesystem;

fs::path SelfUpdateRecordPath(const fs::path& activeLauncher) {
    return Trust::WithSuffix(activeLauncher, Core::InstallFolderNames::kSelfUpdateRecordSuffix);
}

namespace {

// The record's text; none for a path that is not UTF-8 (it cannot be
// recorded).
std::optional<std::string> SelfUpdateRecordText(const SelfUpdateRecord& record) {
    // nlohmann's dump throws on a string that is not valid UTF-8, so a non-UTF-8 path ends up
    // here.
    try {
        const nlohmann::json object = {
            {"activeLauncherSignature", record.activeLauncherSignatureHex},
            {"restartProof", record.restartProof.string()},
            {"resultFile", record.resultFile.string()},
            {"rollbackLauncher", record.rollbackLauncher.string()},
            {"stagedLauncherSignature", record.stagedLauncherSignatureHex},
            {"stagedSha256", record.stagedSha256},
            {"targetLauncherBuild", record.targetLauncherBuild},
        };
        // Pretty-printed with two-space indents and a trailing newline.
        return object.dump(2) + "\n";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool WriteSelfUpdateRecordAt(int folderFd, std::string_view activeName, const SelfUpdateRecord& record) {
    const std::optional<std::string> text = SelfUpdateRecordText(record);
    const std::string name = std::string(activeName) + std::string(Core::InstallFolderNames::kSelfUpdateRecordSuffix);
    // A record that cannot be turned into text is never written, and the call reports failure.
    return text &&
           !Core::Os::WriteFileAtomicAt(folderFd, name, *text, {.tempSuffix = Core::InstallFolderNames::kPendingSuffix});
}

bool WriteSignatureSidecarAt(int folderFd, std::string_view name, std::string_view signatureHex) {
    // A negative descriptor is rejected before any write; the sidecar holds the hex signature
    // followed by a newline.
    return folderFd >= 0 &&
           !Core::Os::WriteFileAtomicAt(folderFd, std::string(name) + ".sig", std::string(signatureHex) + "\n",
                                        {.tempSuffix = Core::InstallFolderNames::kPendingSuffix});
}

}  // namespace Gloamvale::Handoff
