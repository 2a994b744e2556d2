/*
 * Builds, writes and reads the JSON files setup keeps in an install: the launcher config and the
 * install manifest listing each file's path, SHA-256 and size. Writing runs through
 * SerializeSetupJson, which indents by 2 and adds a final newline, and then WriteTextFile, which
 * replaces the target through a temporary file with the pending suffix. Reading opens only regular
 * files relative to a folder descriptor, and the path-based forms pass the current folder. A
 * config is accepted only with schemaVersion 1, a valid channel and a string manifestUrl. Manifest
 * reading collects relative paths and flags any path that fails the install-relative check.
 */
#include "apps/setup/setup_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <system_error>

#include "apps/setup/setup_paths.h"
#include "core/build_identity.h"
#include "core/build_settings.h"
#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/regular_file.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;

// Only ASCII letters, digits, '-' and '_' are allowed. Any other byte, including non-ASCII, is
// rejected.
bool IsChannelByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "schemaVersion" read as a whole number: a missing member reads as 0, a
// fraction is cut off, and anything that is not a number cannot be read.
std::optional<std::int64_t> SchemaVersionOf(const nlohmann::json& config) {
    const auto member = config.find("schemaVersion");
    if (member == config.end()) {
        // A config with no schemaVersion reads as version 0, so IsValidLauncherConfigAt rejects
        // it.
        return 0;
    }
    if (member->is_number_integer()) {
        return member->get<std::int64_t>();
    }
    if (member->is_number_float()) {
        // Truncation makes 1.9 read as 1, so such a config passes. The 9.0e18 bound stays below
        // the int64 maximum of about 9.22e18, which keeps the cast defined. NaN and infinities are
        // refused.
        const double value = std::trunc(member->get<double>());
        if (std::isfinite(value) && std::fabs(value) < 9.0e18) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

}  // namespace

bool IsValidChannelName(std::string_view text) {
    // A name must be 1 to 32 bytes long. For example, "beta_2" passes, while "beta.2" fails on the
    // dot.
    if (text.empty() || text.size() > 32) {
        return false;
    }
    for (const char c : text) {
        if (!IsChannelByte(c)) {
            return false;
        }
    }
    return true;
}

nlohmann::json MakeDefaultLauncherConfig(const fs::path& installRoot, std::string_view channel) {
    nlohmann::json config = nlohmann::json::object();
    config["channel"] = std::string(channel);
    config["installRoot"] = installRoot.string();
    // For channel "dev" this gives <content
    // origin>/gloamvale/manifests/dev/launcher_manifest_v1.json.
    config["manifestUrl"] = std::string(BuildSettings::kContentOrigin) + "/gloamvale/manifests/" +
                            std::string(channel) + "/launcher_manifest_v1.json";
    config["schemaVersion"] = 1;
    config["userSecretsAllowed"] = false;
    return config;
}

nlohmann::json MakeInstallManifest(std::string_view channel, const std::vector<SetupFileRecord>& records,
                                   const fs::path& installRoot) {
    nlohmann::json files = nlohmann::json::array();
    // Entries keep the order of the records.
    for (const SetupFileRecord& record : records) {
        nlohmann::json entry = nlohmann::json::object();
        entry["path"] = record.path;
        entry["sha256"] = record.sha256;
        entry["size"] = record.size;
        files.push_back(std::move(entry));
    }
    nlohmann::json manifest = nlohmann::json::object();
    manifest["channel"] = std::string(channel);
    manifest["files"] = std::move(files);
    manifest["installRoot"] = installRoot.string();
    manifest["launcherBuild"] = std::string(Core::kBuildIdentity.build);
    manifest["phase"] = std::string(Core::kBuildIdentity.phase);
    manifest["product"] = std::string(Core::kBuildIdentity.product);
    manifest["repairSupported"] = true;
    manifest["schemaVersion"] = 1;
    manifest["uninstallSupported"] = true;
    return manifest;
}

std::optional<std::string> SerializeSetupJson(const nlohmann::json& value) {
    try {
        // dump throws, for example on strings that are not valid UTF-8 such as an install root
        // with such bytes. That case becomes nullopt instead of an exception.
        return value.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool WriteTextFile(const fs::path& path, std::string_view text) {
    // The result is negated, so WriteFileAtomic reports failure with a true value. The target's
    // folder is created when missing.
    return !Core::Os::WriteFileAtomic(path, text,
                                      {.refuseOddTarget = true, .tempSuffix = Core::InstallFolderNames::kPendingSuffix},
                                      Core::Os::FolderRule::MadeIfMissing);
}

bool ReadJsonFile(const fs::path& path, nlohmann::json& value) {
    return ReadJsonFileAt(AT_FDCWD, path.c_str(), value);
}

bool ReadJsonFileAt(int folderFd, const char* name, nlohmann::json& value) {
    // Only a regular file, opened without following a link or waiting on a
    // FIFO that someone left in its place.
    std::error_code error;
    const Core::Os::UniqueFd file = Core::Os::OpenRegularFileAt(folderFd, name, O_RDONLY, error);
    // The stream gets its own duplicate because the UniqueFd closes the original when the function
    // returns. That way each descriptor is closed exactly once. A failed open leaves -1 and
    // returns false.
    const int streamFd = file ? ::dup(file.get()) : -1;
    if (streamFd < 0) {
        return false;
    }
    __gnu_cxx::stdio_filebuf<char> buffer(streamFd, std::ios::in | std::ios::binary);  // closes streamFd
    std::istream in(&buffer);
    try {
        // The stream form parses one value and leaves what follows it unread.
        in >> value;
    } catch (const std::exception&) {
        // Parse errors, and read errors such as a folder at the path.
        return false;
    }
    // Reaching here means one JSON value of any type was read. Callers check its shape.
    return true;
}

bool IsValidLauncherConfig(const fs::path& path, nlohmann::json& value) {
    return IsValidLauncherConfigAt(AT_FDCWD, path.c_str(), value);
}

bool IsValidLauncherConfigAt(int folderFd, const char* name, nlohmann::json& value) {
    // On failure, value may still hold whatever was read before the check failed.
    if (!ReadJsonFileAt(folderFd, name, value) || !value.is_object()) {
        return false;
    }
    if (SchemaVersionOf(value) != std::optional<std::int64_t>(1)) {
        return false;
    }
    const auto channel = value.find("channel");
    // The channel must be a string and meet the same rules that IsValidChannelName applies to
    // install requests.
    if (channel == value.end() || !channel->is_string() || !IsValidChannelName(channel->get_ref<const std::string&>())) {
        return false;
    }
    const auto manifestUrl = value.find("manifestUrl");
    // Only the type of manifestUrl is checked, not its content.
    return manifestUrl != value.end() && manifestUrl->is_string();
}

bool ReadInstallManifestPaths(const fs::path& path, std::vector<fs::path>& paths, bool& unsafe) {
    return ReadInstallManifestPathsAt(AT_FDCWD, path.c_str(), paths, unsafe);
}

bool ReadInstallManifestPathsAt(int folderFd, const char* name, std::vector<fs::path>& paths, bool& unsafe) {
    // unsafe is reset on every call. paths is appended to and never cleared, so after a false
    // return it may already hold the entries before the bad one.
    unsafe = false;
    nlohmann::json manifest;
    if (!ReadJsonFileAt(folderFd, name, manifest) || !manifest.is_object()) {
        return false;
    }
    const auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array()) {
        return false;
    }
    for (const nlohmann::json& element : *files) {
        if (!element.is_object()) {
            return false;
        }
        const auto entry = element.find("path");
        if (entry == element.end() || !entry->is_string()) {
            return false;
        }
        const fs::path relative(entry->get_ref<const std::string&>());
        // unsafe marks only a path that fails the check. A malformed manifest returns false with
        // unsafe still false, so callers can tell the two cases apart.
        if (!IsSafeInstallRelativePath(relative)) {
            unsafe = true;
            return false;
        }
        paths.push_back(relative);
    }
    return true;
}

}  // namespace Gloamvale::Setup
