#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Setup's two JSON files in every install root: the launcher configuration
// "config/launcher.json" and the install manifest "install_manifest.json".
// Only setup reads and writes them.
namespace Gloamvale::Setup {

// One installed file.
struct SetupFileRecord {
    std::string path;  // relative to the install root, "/" separators
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hex digits
};

// 1 to 32 bytes, each an ASCII letter, digit, "-" or "_".
bool IsValidChannelName(std::string_view text);

// {"channel", "installRoot", "manifestUrl", "schemaVersion": 1,
//  "userSecretsAllowed": false}; the manifest URL is the content host's
// origin, "/gloamvale/manifests/", the channel, "/launcher_manifest_v1.json".
nlohmann::json MakeDefaultLauncherConfig(const std::filesystem::path& installRoot, std::string_view channel);

// The nine-member install manifest: the records in the given order and the
// build identity's product, build (as a string) and phase.
nlohmann::json MakeInstallManifest(std::string_view channel, const std::vector<SetupFileRecord>& records,
                                   const std::filesystem::path& installRoot);

// Both files' text: two-blank pretty JSON with sorted keys, non-ASCII as
// UTF-8, and one final line feed. nullopt when a text in it is not UTF-8.
std::optional<std::string> SerializeSetupJson(const nlohmann::json& value);

// Creates the parent folders (0755), then writes `text` to the ".pending"
// sibling of `path` in the folder opened once and renames it over `path`.
bool WriteTextFile(const std::filesystem::path& path, std::string_view text);

// Parses the first JSON value of the file (no comments); whatever follows
// it is not examined. Only a regular file is read: a link, a FIFO or a folder
// at the path is refused at once.
bool ReadJsonFile(const std::filesystem::path& path, nlohmann::json& value);
// The same for the entry `name` of an open folder.
bool ReadJsonFileAt(int folderFd, const char* name, nlohmann::json& value);

// The file parses to an object with "schemaVersion" 1 (missing reads as 0),
// a string "channel" that IsValidChannelName accepts, and a string
// "manifestUrl". The parsed value stays in `value`.
bool IsValidLauncherConfig(const std::filesystem::path& path, nlohmann::json& value);
bool IsValidLauncherConfigAt(int folderFd, const char* name, nlohmann::json& value);

// Appends the manifest's "files"[*]."path" texts to `paths` in order. False
// for a file without a "files" array or with an element that is not an
// object holding a string "path"; `unsafe` is set, with false, for a path
// that IsSafeInstallRelativePath refuses (empty, absolute, a ".." element, a
// control byte).
bool ReadInstallManifestPaths(const std::filesystem::path& path, std::vector<std::filesystem::path>& paths,
                              bool& unsafe);
bool ReadInstallManifestPathsAt(int folderFd, const char* name, std::vector<std::filesystem::path>& paths,
                                bool& unsafe);

}  // namespace Gloamvale::Setup
