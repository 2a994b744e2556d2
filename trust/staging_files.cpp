#include "trust/staging_files.h"

#include <system_error>

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"

namespace Gloamvale::Trust {

std::error_code WriteStagingMetadataObject(const std::filesystem::path& path, const nlohmann::json& object) {
    std::string text;
    try {
        // Strict: a path that is not valid UTF-8 cannot be recorded faithfully.
        text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
    text.push_back('\n');
    return Core::Os::WriteFileAtomicBeside(path, text, Core::InstallFolderNames::kTemporarySuffix);
}

std::string MoveToQuarantine(const std::string& stagedPathText, std::string_view suffix) {
    const std::filesystem::path staged(stagedPathText);
    const std::string quarantineText = stagedPathText + std::string(suffix);
    const std::filesystem::path quarantine(quarantineText);
    // A rename replaces an older quarantine file by itself; only something
    // a rename cannot replace (an empty folder) is removed first.
    if (Core::Os::ReplacingMove(staged, quarantine)) {
        std::error_code ignored;
        std::filesystem::remove(quarantine, ignored);
        if (Core::Os::ReplacingMove(staged, quarantine)) {
            return {};
        }
    }
    return quarantineText;
}

void RemoveInstalledStagedPackage(const std::filesystem::path& staged) {
    for (const std::string_view suffix : {"", ".metadata.json", ".manifest.json"}) {
        std::error_code ignored;
        std::filesystem::remove(staged.string() + std::string(suffix), ignored);
    }
}

}  // namespace Gloamvale::Trust
