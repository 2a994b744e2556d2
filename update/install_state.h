#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The one persistent record of what the current user has installed
// ("install_state.json"), with its validation, load, save and repair. The
// copies kept beside rollback snapshots use the same format and operations,
// so every operation takes the state file's path.
namespace Gloamvale::Update {

struct InstalledFile {
    std::string relativePath;
    std::uint64_t sizeBytes = 0;
    std::string sha256;
};

struct LocalInstallState {
    std::int32_t schemaVersion = 1;
    std::int32_t installedLauncherBuild = 0;
    std::int32_t installedGameBuild = 0;
    std::string channel;
    std::string platform;
    std::string configuration;
    std::string installRoot;
    std::int32_t supportedLauncherManifestVersion = 1;
    std::int32_t installedManifestVersion = 0;
    std::string manifestSnapshotPath;
    std::vector<InstalledFile> files;
};

enum class LocalInstallStateStatus : std::uint32_t {
    Loaded = 0,
    Missing = 1,
    Saved = 2,
    Repaired = 3,
    InvalidState = 4,
    ReadFailed = 5,
    ParseFailed = 6,
    BackupFailed = 7,
    WriteFailed = 8,
    SnapshotWritten = 9,
    SnapshotInvalidManifest = 10,
};

struct LocalInstallStateResult {
    bool ok = false;
    LocalInstallStateStatus status = LocalInstallStateStatus::ReadFailed;
    LocalInstallState state;
    std::string statePath;
    std::string backupPath;
    std::string snapshotPath;
    std::vector<std::string> errors;
    std::string message;
    std::string evidence;
    // Why a save failed ("write-failed"), as the writer reported it.
    std::error_code writeError;
};

// The replaceable commit step of an install, given the state file's folder
// as the caller holds it and the file's name there: successful when the
// result is ok. An empty committer stands for SaveLocalInstallStateAt.
using InstallStateCommitter =
    std::function<LocalInstallStateResult(int dirFd, std::string_view name, const LocalInstallState&)>;

// Largest inventory accepted on load and on save.
inline constexpr std::size_t kMaxInstalledFiles = 100000;

// Reads, parses (comments and a UTF-8 byte order mark accepted) and validates
// one state file. Anything but a regular file at the path is "read-failed".
LocalInstallStateResult LoadLocalInstallState(const std::filesystem::path& statePath);

// The operations on the entry `name` of a folder the caller holds open
// (`dirFd`; a link at the entry is followed, as the path forms follow it):
// the folder is never looked up again, so one swapped meanwhile is not
// followed. The result's `statePath` and `backupPath` are entry names; each
// path form above opens the entry's folder once, calls its form here and
// reports the paths.
LocalInstallStateResult LoadLocalInstallStateAt(int dirFd, std::string_view name);
LocalInstallStateResult SaveLocalInstallStateAt(int dirFd, std::string_view name, const LocalInstallState& state);
LocalInstallStateResult LoadOrRepairLocalInstallStateAt(int dirFd, std::string_view name,
                                                        const LocalInstallState& defaultState);
LocalInstallStateResult BackupMalformedInstallStateAt(int dirFd, std::string_view name);

// The same from a state file the caller opened and judged (a file the
// command line names: core/os/named_file.h), read from its current offset;
// `statePath` is what the result reports.
LocalInstallStateResult ReadLocalInstallState(int fd, const std::filesystem::path& statePath);

// Validates and writes one state atomically: sorted keys, indent 2, one final
// line feed; the same state always gives the same bytes.
LocalInstallStateResult SaveLocalInstallState(const std::filesystem::path& statePath, const LocalInstallState& state);

// Load; a file that does not parse or fails validation is moved to its backup
// name and `defaultState` is saved in its place ("repaired"). A missing or
// unreadable file is returned as the load reported it and left alone.
LocalInstallStateResult LoadOrRepairLocalInstallState(const std::filesystem::path& statePath,
                                                      const LocalInstallState& defaultState);

// The same repair from a load the caller already made of `statePath`: the
// file is not read again, only moved aside when `loaded` found it malformed.
LocalInstallStateResult RepairLoadedInstallState(const std::filesystem::path& statePath,
                                                 const LocalInstallStateResult& loaded,
                                                 const LocalInstallState& defaultState);

// Moves the state file to "<statePath>.malformed.<UTC stamp>.bak".
LocalInstallStateResult BackupMalformedInstallState(const std::filesystem::path& statePath);

// Every validation sentence, in order; empty when the state is valid.
std::vector<std::string> ValidateLocalInstallState(const LocalInstallState& state);

// Fills `state` from parsed JSON; false at the first missing key or wrong type.
bool LocalInstallStateFromJson(const nlohmann::json& json, LocalInstallState& state);
nlohmann::json LocalInstallStateToJson(const LocalInstallState& state);

// Typed readers of required keys; `out` is unchanged on false. The integer
// reader takes any JSON integer and keeps its low 32 bits.
bool ReadJsonIntField(const nlohmann::json& object, const char* key, std::int32_t& out);
bool ReadJsonStringField(const nlohmann::json& object, const char* key, std::string& out);

// Exactly 64 characters, each a digit or a letter a to f in either case.
bool IsSha256Hex(std::string_view text);

// The state of a fresh install: the compiled-in builds, this platform and
// configuration, and `installRoot` (the product folder when empty).
LocalInstallState MakeDefaultLocalInstallState(const std::filesystem::path& installRoot, std::string_view channel);

// The status word; "read-failed" for values outside the table.
std::string_view LocalInstallStateStatusName(LocalInstallStateStatus status);

// "Local install state: <status> (launcher-build=.., game-build=..,
// channel=.., files=.., issues=..)." plus " Local install state validated"
// when ok.
std::string FormatLocalInstallStateSummary(const LocalInstallStateResult& result);

}  // namespace Gloamvale::Update
