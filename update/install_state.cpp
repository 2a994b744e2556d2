/*
 * Loads, validates, saves and repairs the local install-state JSON file. Each operation has a form
 * that takes an open folder descriptor and an entry name, and a form that takes a path. The path
 * forms of load and backup open the state file's folder once through StateFolder, call the
 * descriptor form, and then turn the entry names in the result back into paths with NamedByPath.
 * Saving by path goes through WriteUserFileAtomically instead. A load runs stat, regular-file
 * open, capped read, JSON parse, field extraction and validation in that order, and a save writes
 * only a state that validates. A repair follows a load: a parse or validation failure moves the
 * file aside under a stamped name and saves the given default state in its place.
 */
#include "update/install_state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_set>

#include "core/build_identity.h"
#include "core/file_text.h"
#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/held_entries.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/status_result.h"
#include "update/atomic_write.h"
#include "update/installed_build.h"
#include "update/number_parsing.h"
#include "update/product_paths.h"
#include "update/safe_relative_path.h"
#include "update/utc_stamp.h"

namespace Gloamvale::Update {
namespace {

using Json = nlohmann::json;
using StateStatus = LocalInstallStateStatus;

// Holds the eleven status words that LocalInstallStateStatusName looks up for the summary line.
constexpr Core::StatusWords<LocalInstallStateStatus, 11> kInstallStateStatusWords = {
    {
        "loaded",
        "missing",
        "saved",
        "repaired",
        "invalid-state",
        "read-failed",
        "parse-failed",
        "backup-failed",
        "write-failed",
        "snapshot-written",
        "snapshot-invalid-manifest",
    },
    LocalInstallStateStatus::ReadFailed,
};

// Succeed stores this on every success, and FormatLocalInstallStateSummary appends it only when
// the result is ok.
constexpr std::string_view kEvidence = "Local install state validated";
// Upper bound in bytes on the channel name; ValidateLocalInstallState also rejects an empty
// channel.
constexpr std::size_t kMaxChannelBytes = 32;
// Far above a state with the largest inventory (100000 entries take about
// 25 MiB); a larger file is malformed.
constexpr std::uint64_t kMaxStateFileBytes = 64ULL * 1024 * 1024;

// Sets only the outcome fields; state, errors and the path fields are left as the caller filled
// them.
void Succeed(LocalInstallStateResult& result, StateStatus status, std::string_view message) {
    result.ok = true;
    result.status = status;
    result.message = std::string(message);
    result.evidence = std::string(kEvidence);
}

// Clears evidence so that a result which has failed never carries the validated note.
void Fail(LocalInstallStateResult& result, StateStatus status, std::string_view message) {
    result.ok = false;
    result.status = status;
    result.message = std::string(message);
    result.evidence.clear();
}

}  // namespace

// A missing key or a non-integer value (float, string, bool, null) returns false and leaves out
// untouched. For example, 4294967295 is read as -1, and validation then rejects it as a build
// number.
bool ReadJsonIntField(const Json& object, const char* key, std::int32_t& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return false;
    }
    // Values outside 32 bits keep their low 32 bits in two's complement.
    if (found->is_number_unsigned()) {
        out = static_cast<std::int32_t>(static_cast<std::uint32_t>(found->get<std::uint64_t>()));
    } else {
        out = static_cast<std::int32_t>(found->get<std::int64_t>());
    }
    return true;
}

// A non-string value, null included, is treated like a missing key.
bool ReadJsonStringField(const Json& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return false;
    }
    out = found->get<std::string>();
    return true;
}

// Stops at the first missing or mistyped field and returns false. Fields read before that point
// are already written into state, so on failure the state is partly filled.
bool LocalInstallStateFromJson(const Json& json, LocalInstallState& state) {
    if (!json.is_object()) {
        return false;
    }
    if (!ReadJsonIntField(json, "schemaVersion", state.schemaVersion) ||
        !ReadJsonIntField(json, "installedLauncherBuild", state.installedLauncherBuild) ||
        !ReadJsonIntField(json, "installedGameBuild", state.installedGameBuild) ||
        !ReadJsonStringField(json, "channel", state.channel) ||
        !ReadJsonStringField(json, "platform", state.platform) ||
        !ReadJsonStringField(json, "configuration", state.configuration) ||
        !ReadJsonStringField(json, "installRoot", state.installRoot) ||
        !ReadJsonIntField(json, "supportedLauncherManifestVersion", state.supportedLauncherManifestVersion) ||
        !ReadJsonIntField(json, "installedManifestVersion", state.installedManifestVersion) ||
        !ReadJsonStringField(json, "manifestSnapshotPath", state.manifestSnapshotPath)) {
        return false;
    }
    // The array is required even when empty, and its length is checked against kMaxInstalledFiles
    // before any element is copied.
    const auto files = json.find("files");
    if (files == json.end() || !files->is_array() || files->size() > kMaxInstalledFiles) {
        return false;
    }
    // Cleared so that entries already in a reused state do not mix with the parsed ones.
    state.files.clear();
    for (const Json& element : *files) {
        if (!element.is_object()) {
            return false;
        }
        InstalledFile file;
        if (!ReadJsonStringField(element, "relativePath", file.relativePath) ||
            !ReadJsonStringField(element, "sha256", file.sha256)) {
            return false;
        }
        // Any non-negative integer up to the 64-bit range is accepted. A negative value fails the
        // whole state, unlike the 32-bit fields above, which wrap.
        const auto size = element.find("sizeBytes");
        if (size == element.end() || !size->is_number_integer()) {
            return false;
        }
        if (size->is_number_unsigned()) {
            file.sizeBytes = size->get<std::uint64_t>();
        } else if (const auto value = size->get<std::int64_t>(); value >= 0) {
            file.sizeBytes = static_cast<std::uint64_t>(value);
        } else {
            return false;
        }
        state.files.push_back(std::move(file));
    }
    return true;
}

// Writes exactly the keys that LocalInstallStateFromJson requires, so a saved state reads back.
// Each file entry keeps its path, size and hash.
Json LocalInstallStateToJson(const LocalInstallState& state) {
    Json files = Json::array();
    for (const InstalledFile& file : state.files) {
        files.push_back({{"relativePath", file.relativePath}, {"sizeBytes", file.sizeBytes}, {"sha256", file.sha256}});
    }
    // The object's keys are kept sorted, which gives the fixed written layout.
    return {
        {"schemaVersion", state.schemaVersion},
        {"installedLauncherBuild", state.installedLauncherBuild},
        {"installedGameBuild", state.installedGameBuild},
        {"channel", state.channel},
        {"platform", state.platform},
        {"configuration", state.configuration},
        {"installRoot", state.installRoot},
        {"supportedLauncherManifestVersion", state.supportedLauncherManifestVersion},
        {"installedManifestVersion", state.installedManifestVersion},
        {"manifestSnapshotPath", state.manifestSnapshotPath},
        {"files", std::move(files)},
    };
}

// Requires exactly 64 hex digits. Upper and lower case are both accepted and kept as written, so a
// 63- or 65-character string fails.
bool IsSha256Hex(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// Collects every problem instead of stopping at the first, so one state can report several errors.
// An empty vector means the state is valid.
std::vector<std::string> ValidateLocalInstallState(const LocalInstallState& state) {
    std::vector<std::string> errors;
    if (state.schemaVersion != 1) {
        errors.emplace_back("schemaVersion must equal 1.");
    }
    if (state.installedLauncherBuild < 0 || state.installedGameBuild < 0) {
        errors.emplace_back("Installed build numbers must be non-negative.");
    }
    if (state.channel.empty() || state.channel.size() > kMaxChannelBytes) {
        errors.emplace_back("Channel must be present and bounded.");
    }
    if (state.platform.empty() || state.configuration.empty()) {
        errors.emplace_back("Platform and configuration must be present.");
    }
    // Only the leading slash is checked; the path is neither resolved nor required to exist.
    if (state.installRoot.empty() || state.installRoot.front() != '/') {
        errors.emplace_back("Install root must be an absolute path.");
    }
    // The supported version must be at least 1, while an installed manifest version of 0 is
    // allowed.
    if (state.supportedLauncherManifestVersion < 1 || state.installedManifestVersion < 0) {
        errors.emplace_back("Manifest versions are outside the supported range.");
    }
    // Checked again here because a state handed to a save comes from the caller, not from the
    // size-checked parse.
    if (state.files.size() > kMaxInstalledFiles) {
        errors.emplace_back("Installed file inventory exceeds the supported limit.");
    }
    // The views point into state.files, which the loop does not change, so they stay valid. Paths
    // are compared byte for byte, so two paths that differ only in case are both kept.
    std::unordered_set<std::string_view> seen;
    seen.reserve(state.files.size());
    for (const InstalledFile& file : state.files) {
        // An unsafe path gets its own error and is not entered in seen, so duplicate checks apply
        // only among safe paths.
        if (IsSafeRelativePath(file.relativePath)) {
            if (!seen.insert(file.relativePath).second) {
                errors.push_back("Installed file path is duplicated: " + file.relativePath);
            }
        } else {
            errors.push_back("Installed file path is unsafe: " + file.relativePath);
        }
        if (!IsSha256Hex(file.sha256)) {
            errors.push_back("Installed file SHA-256 is invalid: " + file.relativePath);
        }
    }
    return errors;
}

namespace {

// Parses and validates the bytes a read of the state file gave.
LocalInstallStateResult ParseLocalInstallState(LocalInstallStateResult result, Core::FileReadOutcome read,
                                               const std::string& text) {
    // Only NotOpened counts as a read failure. Any other outcome that is not Read is reported as
    // malformed, so a repair moves that file aside.
    if (read == Core::FileReadOutcome::NotOpened) {
        Fail(result, StateStatus::ReadFailed, "Local install state could not be opened.");
        return result;
    }
    if (read != Core::FileReadOutcome::Read) {
        Fail(result, StateStatus::ParseFailed, "Local install state JSON is malformed.");
        return result;
    }
    try {
        // Comments in the file are tolerated. A syntax error throws and lands in the catch below.
        const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
        if (!LocalInstallStateFromJson(json, result.state)) {
            Fail(result, StateStatus::ParseFailed, "Local install state schema could not be parsed.");
            return result;
        }
    } catch (...) {
        Fail(result, StateStatus::ParseFailed, "Local install state JSON is malformed.");
        return result;
    }
    // Only a state that parsed structurally reaches validation. Its errors stay in result.errors,
    // and the summary line counts them.
    result.errors = ValidateLocalInstallState(result.state);
    if (result.errors.empty()) {
        Succeed(result, StateStatus::Loaded, "Validated local install state loaded.");
    } else {
        Fail(result, StateStatus::InvalidState, "Local install state failed validation.");
    }
    return result;
}

}  // namespace

namespace {

// The state file's folder, opened once as the caller named it, for the path
// forms; no folder when the path names no entry.
Core::Os::EntryBelow StateFolder(const std::filesystem::path& statePath) {
    // The error code is not passed on. The descriptor forms test only whether the folder
    // descriptor is below zero.
    std::error_code error;
    return Core::Os::OpenEntryFolder(statePath, Core::Os::FolderRule::AsNamed, error);
}

// The result of a form at a folder reported with the path the caller named:
// the entry names become paths in the state file's folder.
LocalInstallStateResult NamedByPath(LocalInstallStateResult result, const std::filesystem::path& statePath) {
    // Only non-empty names are replaced, so a failed backup, which sets no backupPath, keeps it
    // empty. For example, a backup named state.json.malformed.S.bak next to /h/state.json becomes
    // /h/state.json.malformed.S.bak.
    if (!result.statePath.empty()) {
        result.statePath = statePath.string();
    }
    if (!result.backupPath.empty()) {
        result.backupPath = (statePath.parent_path() / result.backupPath).string();
    }
    return result;
}

// The validated state serialised in the one written layout. Strict: a text
// that is not valid UTF-8 throws, and the save reports a write failure.
std::string StateFileText(const LocalInstallState& state) { return LocalInstallStateToJson(state).dump(2) + "\n"; }

// Validates `state` and hands its text to `write`, which says why it is not
// in place (empty when it is) and may leave one line naming a refused folder.
template <typename Writer>
LocalInstallStateResult SaveWith(std::string statePath, const LocalInstallState& state, const Writer& write) {
    LocalInstallStateResult result;
    result.statePath = std::move(statePath);
    // The state is copied in even on failure, so the caller sees what was refused.
    result.state = state;
    result.errors = ValidateLocalInstallState(state);
    if (!result.errors.empty()) {
        Fail(result, StateStatus::InvalidState, "Local install state was not written because validation failed.");
        return result;
    }
    // Filled only by a writer that reports a refused folder; the descriptor writer leaves it
    // empty.
    std::string refusal;
    try {
        // StateFileText runs inside the try, so an exception from the JSON dump becomes a write
        // error before anything reaches disk.
        result.writeError = write(StateFileText(state), refusal);
    } catch (const std::bad_alloc&) {
        result.writeError = std::make_error_code(std::errc::not_enough_memory);
    } catch (...) {
        // A text the JSON writer cannot give (not UTF-8) is never written.
        result.writeError = std::make_error_code(std::errc::illegal_byte_sequence);
    }
    if (!result.writeError) {
        Succeed(result, StateStatus::Saved, "Validated local install state saved atomically.");
    } else {
        // The writer's refusal line is appended to the message only when the writer gave one.
        Fail(result, StateStatus::WriteFailed,
             refusal.empty() ? "Local install state could not be written atomically."
                             : "Local install state could not be written atomically. " + refusal);
    }
    return result;
}

}  // namespace

LocalInstallStateResult LoadLocalInstallStateAt(int dirFd, std::string_view name) {
    LocalInstallStateResult result;
    result.statePath = std::string(name);
    struct stat info {};
    std::error_code error;
    // Any failed stat, not only an absent entry, is reported as Missing, and a repair leaves a
    // Missing result alone.
    if (dirFd < 0 || !Core::Os::StatEntryAt(dirFd, result.statePath, true, info, error)) {
        Fail(result, StateStatus::Missing, "Local install state does not exist.");
        return result;
    }
    // Only a regular file can be a state; opening a FIFO would block and a
    // folder must never be moved aside by a repair.
    const Core::Os::UniqueFd file =
        S_ISREG(info.st_mode) ? Core::Os::OpenRegularFileFollowingAt(dirFd, result.statePath.c_str(), O_RDONLY, error)
                              : Core::Os::UniqueFd();
    // An entry that is not a regular file gets an empty handle and ends as ReadFailed, which keeps
    // a repair from moving it.
    if (!file) {
        Fail(result, StateStatus::ReadFailed, "Local install state could not be opened.");
        return result;
    }
    // The descriptor reader builds a new result with the same name, so a load and a caller holding
    // an open file share one parse path.
    return ReadLocalInstallState(file.get(), result.statePath);
}

LocalInstallStateResult LoadLocalInstallState(const std::filesystem::path& statePath) {
    const Core::Os::EntryBelow entry = StateFolder(statePath);
    // NamedByPath puts the caller's path back in place of the bare entry name.
    return NamedByPath(LoadLocalInstallStateAt(entry.folder.get(), entry.name), statePath);
}

LocalInstallStateResult ReadLocalInstallState(int fd, const std::filesystem::path& statePath) {
    LocalInstallStateResult result;
    result.statePath = statePath.string();
    // A state with the largest inventory is far below the cap; a larger
    // file is no state and is not held in memory to find that out.
    std::string text;
    const Core::FileReadOutcome read = Core::ReadOpenFile(fd, kMaxStateFileBytes, text);
    return ParseLocalInstallState(std::move(result), read, text);
}

LocalInstallStateResult SaveLocalInstallStateAt(int dirFd, std::string_view name, const LocalInstallState& state) {
    // This writer ignores the refusal text and writes the file with mode 0644.
    return SaveWith(std::string(name), state, [&](const std::string& text, std::string&) {
        // A folder that did not open becomes a bad-descriptor write error instead of a call on -1.
        return dirFd < 0 ? std::make_error_code(std::errc::bad_file_descriptor)
                         : Core::Os::WriteFileAtomicAt(dirFd, name, text, {.mode = 0644, .refuseOddTarget = true});
    });
}

LocalInstallStateResult SaveLocalInstallState(const std::filesystem::path& statePath, const LocalInstallState& state) {
    // By path the folder is per-user data, judged by the owner rule (and
    // made when missing) by the one writer of such files.
    return SaveWith(statePath.string(), state, [&](const std::string& text, std::string& refusal) {
        return WriteUserFileAtomically(statePath, text, &refusal);
    });
}

LocalInstallStateResult BackupMalformedInstallStateAt(int dirFd, std::string_view name) {
    LocalInstallStateResult result;
    // The backup name is built from the entry name, so state.json becomes
    // state.json.malformed.<stamp>.bak in the same folder and the move never leaves that folder.
    const std::string backupName = std::string(name) + ".malformed." + UtcStampForFileName() + ".bak";
    // A true result from MoveEntryAt is treated as a failed move.
    if (dirFd < 0 || Core::Os::MoveEntryAt(dirFd, std::string(name), dirFd, backupName)) {
        Fail(result, StateStatus::BackupFailed, "Malformed install state could not be backed up.");
        return result;
    }
    // Only ok and backupPath are set, and RepairWith takes nothing else from this result.
    result.ok = true;
    result.backupPath = backupName;
    return result;
}

LocalInstallStateResult BackupMalformedInstallState(const std::filesystem::path& statePath) {
    const Core::Os::EntryBelow entry = StateFolder(statePath);
    return NamedByPath(BackupMalformedInstallStateAt(entry.folder.get(), entry.name), statePath);
}

namespace {

// A load's result kept, or its malformed file backed up and `defaultState`
// saved in its place.
template <typename Backup, typename Save>
LocalInstallStateResult RepairWith(LocalInstallStateResult loaded, const Backup& backup, const Save& save) {
    // Missing and ReadFailed pass through unchanged, because nothing readable was judged
    // malformed. Parse and validation failures go on to the backup.
    if (loaded.ok || loaded.status == StateStatus::Missing || loaded.status == StateStatus::ReadFailed) {
        return loaded;
    }
    LocalInstallStateResult movedAside = backup();
    // A failed backup stops before the save, so the malformed file is never overwritten without a
    // copy.
    if (!movedAside.ok) {
        return movedAside;
    }
    LocalInstallStateResult saved = save();
    // The backup path is copied even when the save fails, so the caller can still find the moved
    // file.
    saved.backupPath = movedAside.backupPath;
    if (saved.ok) {
        // Status and message are replaced only when the save succeeds; a failed save keeps its
        // WriteFailed or InvalidState report.
        saved.status = StateStatus::Repaired;
        saved.message = "Malformed local install state was backed up and repaired.";
    }
    return saved;
}

}  // namespace

LocalInstallStateResult LoadOrRepairLocalInstallStateAt(int dirFd, std::string_view name,
                                                        const LocalInstallState& defaultState) {
    // Both steps name the same entry in the same folder descriptor, so the backup and the save act
    // on the entry that was loaded.
    return RepairWith(LoadLocalInstallStateAt(dirFd, name), [&] { return BackupMalformedInstallStateAt(dirFd, name); },
                      [&] { return SaveLocalInstallStateAt(dirFd, name, defaultState); });
}

// By path each step names the file again: the save judges the folder by the
// owner rule of per-user data, as every save by path does.
LocalInstallStateResult LoadOrRepairLocalInstallState(const std::filesystem::path& statePath,
                                                      const LocalInstallState& defaultState) {
    // The load result is handed to RepairLoadedInstallState, which a caller holding a load result
    // can also call directly.
    return RepairLoadedInstallState(statePath, LoadLocalInstallState(statePath), defaultState);
}

LocalInstallStateResult RepairLoadedInstallState(const std::filesystem::path& statePath,
                                                 const LocalInstallStateResult& loaded,
                                                 const LocalInstallState& defaultState) {
    return RepairWith(loaded, [&] { return BackupMalformedInstallState(statePath); },
                      [&] { return SaveLocalInstallState(statePath, defaultState); });
}

// Fields not set here keep the LocalInstallState defaults, so the file inventory starts as
// whatever the type gives by default.
LocalInstallState MakeDefaultLocalInstallState(const std::filesystem::path& installRoot, std::string_view channel) {
    LocalInstallState state;
    std::int32_t build = 0;
    // If the build identity does not parse as a non-negative 32-bit number, both builds start at
    // 0.
    if (!ParseNonNegativeInt32(Core::kBuildIdentity.build, build)) {
        // Set to 0 again, whatever ParseNonNegativeInt32 may have written before it failed.
        build = 0;
    }
    state.installedLauncherBuild = build;
    state.installedGameBuild = build;
    state.channel = std::string(channel);
    state.platform = std::string(CurrentPlatformName());
    state.configuration = std::string(Core::kBuildIdentity.config);
    // An empty install root falls back to the product root from the local product paths.
    state.installRoot = installRoot.empty() ? GetLocalProductPaths().productRoot.string() : installRoot.string();
    return state;
}

std::string_view LocalInstallStateStatusName(LocalInstallStateStatus status) {
    return kInstallStateStatusWords(status);
}

// Gives one line, for example: Local install state: loaded (launcher-build=12, game-build=12,
// channel=stable, files=3, issues=0). followed by the evidence text.
std::string FormatLocalInstallStateSummary(const LocalInstallStateResult& result) {
    const LocalInstallState& state = result.state;
    std::string line = "Local install state: ";
    line += LocalInstallStateStatusName(result.status);
    line += " (launcher-build=" + std::to_string(state.installedLauncherBuild);
    line += ", game-build=" + std::to_string(state.installedGameBuild);
    // An empty channel prints as none, so the line never shows channel= with nothing after it.
    line += ", channel=" + (state.channel.empty() ? std::string("none") : state.channel);
    line += ", files=" + std::to_string(state.files.size());
    line += ", issues=" + std::to_string(result.errors.size()) + ").";
    if (result.ok) {
        line += " ";
        line += kEvidence;
    }
    return line;
}

}  // namespace Gloamvale::Update
