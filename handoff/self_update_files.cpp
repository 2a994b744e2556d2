#include "handoff/self_update_files.h"

#include <nlohmann/json.hpp>

#include "core/install_folder_names.h"
#include "handoff/atomic_text_file.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Handoff {

namespace fs = std::filesystem;

fs::path SelfUpdateRecordPath(const fs::path& activeLauncher) {
    return Trust::WithSuffix(activeLauncher, Core::InstallFolderNames::kSelfUpdateRecordSuffix);
}

bool WriteSelfUpdateRecord(const fs::path& activeLauncher, const SelfUpdateRecord& record) {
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
        return WriteTextFileAtomically(SelfUpdateRecordPath(activeLauncher), object.dump(2) + "\n");
    } catch (const std::exception&) {
        return false;  // a path that is not UTF-8 cannot be recorded
    }
}

}  // namespace Gloamvale::Handoff
