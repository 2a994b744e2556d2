#include "trust/staging_files.h"

#include <fcntl.h>

#include <cstdint>
#include <system_error>

#include "core/file_text.h"
#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/held_entries.h"
#include "core/os/root_folder.h"
#include "trust/file_chunks.h"

namespace Gloamvale::Trust {

namespace {

// Far above any metadata object the gates write; a larger file is none of theirs.
constexpr std::uint64_t kMaxMetadataBytes = 1024 * 1024;

// The object's text: indent 2, UTF-8, one final line feed.
std::error_code MetadataText(const nlohmann::json& object, std::string& text) {
    try {
        // Strict: a path that is not valid UTF-8 cannot be recorded faithfully.
        text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
    text.push_back('\n');
    return {};
}

}  // namespace

std::error_code WriteStagingMetadataObject(const std::filesystem::path& path, const nlohmann::json& object) {
    std::string text;
    if (const std::error_code error = MetadataText(object, text)) {
        return error;
    }
    return Core::Os::WriteFileAtomic(path, text, {.refuseOddTarget = true}, Core::Os::FolderRule::MadeIfMissing);
}

std::error_code WriteStagingMetadata(const StagedEntry& staged, const std::filesystem::path& metadataPath,
                                     const nlohmann::json& object) {
    if (!metadataPath.empty()) {
        return WriteStagingMetadataObject(metadataPath, object);
    }
    std::string text;
    if (const std::error_code error = MetadataText(object, text)) {
        return error;
    }
    return Core::Os::WriteFileAtomicAt(staged.folderFd, staged.name + std::string(kMetadataSuffix), text,
                                       {.refuseOddTarget = true});
}

nlohmann::json ReadStagingMetadata(const StagedEntry& staged, const std::filesystem::path& metadataPath) {
    const std::string name = staged.name + std::string(kMetadataSuffix);
    const Core::Os::UniqueFd file = metadataPath.empty() ? OpenFileForChunks(staged.folderFd, name.c_str())
                                                         : OpenFileForChunks(AT_FDCWD, metadataPath.c_str());
    std::string text;
    if (!file || Core::ReadOpenFile(file.get(), kMaxMetadataBytes, text) != Core::FileReadOutcome::Read) {
        return nlohmann::json::object();
    }
    try {
        nlohmann::json existing = nlohmann::json::parse(text, nullptr, true, true);
        if (existing.is_object()) {
            return existing;
        }
    } catch (const nlohmann::json::exception&) {
        // Not a JSON object: the gate's keys start a fresh one.
    }
    return nlohmann::json::object();
}

std::string MoveToQuarantine(const StagedEntry& staged, std::string_view suffix) {
    const int folder = staged.folderFd;
    const std::string quarantine = staged.name + std::string(suffix);
    if (folder < 0) {
        return {};
    }
    // A rename replaces an older quarantine file by itself; only something
    // a rename cannot replace (an empty folder) is removed first.
    if (Core::Os::MoveEntryAt(folder, staged.name, folder, quarantine)) {
        std::error_code ignored;
        Core::Os::RemoveEntryAt(folder, quarantine, ignored);
        if (Core::Os::MoveEntryAt(folder, staged.name, folder, quarantine)) {
            return {};
        }
    }
    return staged.path.string() + std::string(suffix);
}

void RemoveInstalledStagedPackage(const StagedEntry& staged) {
    for (const std::string_view suffix : {"", ".metadata.json", ".manifest.json"}) {
        std::error_code ignored;
        Core::Os::RemoveEntryAt(staged.folderFd, staged.name + std::string(suffix), ignored);
    }
}

}  // namespace Gloamvale::Trust
