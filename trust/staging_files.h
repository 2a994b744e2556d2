#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

// Files the trust gates leave beside a staged package: the staging metadata
// object and the quarantine name of a package that failed a check.
namespace Gloamvale::Trust {

// Writes `object` (indent 2, UTF-8, one final line feed) to `path` through
// "<path>.tmp" and a rename, creating missing parent folders. The writer's
// error when the file is not in place, std::errc::illegal_byte_sequence when
// a text in it is not valid UTF-8.
std::error_code WriteStagingMetadataObject(const std::filesystem::path& path, const nlohmann::json& object);

// A staged package as the gates take it: named in the folder the caller
// holds open (`folderFd`, -1 when there is none), and `path`, how results
// and the metadata name it. The metadata file and the quarantine name are
// taken below that folder.
struct StagedEntry {
    int folderFd = -1;
    std::string name;
    std::filesystem::path path;
};

// The staging metadata file's default name: the staged package's followed
// by this.
inline constexpr std::string_view kMetadataSuffix = ".metadata.json";

// The metadata object of `staged`, written at `metadataPath` when one is
// given (as WriteStagingMetadataObject writes it), else as the entry
// "<name>.metadata.json" of its held folder, through "<name>.metadata.json.tmp".
std::error_code WriteStagingMetadata(const StagedEntry& staged, const std::filesystem::path& metadataPath,
                                     const nlohmann::json& object);

// The JSON object in that metadata file (comments allowed, nothing after the
// value; a link there followed); an empty object when there is no regular
// file there or it holds anything but an object.
nlohmann::json ReadStagingMetadata(const StagedEntry& staged, const std::filesystem::path& metadataPath);

// Moves the staged package to its name followed by `suffix` in its folder,
// replacing an older file of that name. Returns the new name as a path text
// (`path` followed by `suffix`), or empty when the file could not be moved
// (it then stays where it was).
std::string MoveToQuarantine(const StagedEntry& staged, std::string_view suffix);

// Removes a staged package once it is installed, with the files left beside
// it (the gates' metadata, and the manifest copy an earlier version of the
// game update wrote there), so
// that an install keeps one copy of its package. Missing files are fine;
// other failures are ignored (a staging reset clears what stays).
void RemoveInstalledStagedPackage(const StagedEntry& staged);

}  // namespace Gloamvale::Trust
