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

// Moves the file at `stagedPathText` to that text followed by `suffix`,
// replacing an older file of that name. Returns the new name, or empty when
// the file could not be moved (it then stays where it was).
std::string MoveToQuarantine(const std::string& stagedPathText, std::string_view suffix);

// Removes a staged package once it is installed, with the files the gates
// and the game update left beside it (metadata and the manifest copy), so
// that an install keeps one copy of its package. Missing files are fine;
// other failures are ignored (a staging reset clears what stays).
void RemoveInstalledStagedPackage(const std::filesystem::path& staged);

}  // namespace Gloamvale::Trust
