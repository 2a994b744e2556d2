#include "trust/staging_files.h"

#include <system_error>

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/held_entries.h"
#include "core/os/root_folder.h"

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
    return Core::Os::WriteFileAtomic(path, text, {.refuseOddTarget = true}, Core::Os::TargetFolder::MadeIfMissing);
}

std::string MoveToQuarantine(const std::string& stagedPathText, std::string_view suffix) {
    // The staged file's folder, opened once as the caller named it: the
    // quarantine name is taken below that descriptor.
    std::error_code error;
    const Core::Os::EntryBelow staged = Core::Os::OpenEntryFolder(stagedPathText, error);
    if (!staged.folder) {
        return {};
    }
    const int folder = staged.folder.get();
    const std::string quarantine = staged.name + std::string(suffix);
    // A rename replaces an older quarantine file by itself; only something
    // a rename cannot replace (an empty folder) is removed first.
    if (Core::Os::MoveEntryAt(folder, staged.name, folder, quarantine)) {
        std::error_code ignored;
        Core::Os::RemoveEntryAt(folder, quarantine, ignored);
        if (Core::Os::MoveEntryAt(folder, staged.name, folder, quarantine)) {
            return {};
        }
    }
    return stagedPathText + std::string(suffix);
}

void RemoveInstalledStagedPackage(const std::filesystem::path& staged) {
    std::error_code error;
    const Core::Os::EntryBelow entry = Core::Os::OpenEntryFolder(staged, error);
    if (!entry.folder) {
        return;
    }
    for (const std::string_view suffix : {"", ".metadata.json", ".manifest.json"}) {
        std::error_code ignored;
        Core::Os::RemoveEntryAt(entry.folder.get(), entry.name + std::string(suffix), ignored);
    }
}

}  // namespace Gloamvale::Trust
