// The install state loader, fed the bytes of "install_state.json". Whatever it
// reads back as a record must serialise and read back to the same record; a
// state it accepts must save, load again unchanged and save to the same bytes;
// a file that it cannot accept is moved aside whole by the repair, never lost.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "update/install_state.h"

namespace {

using namespace Gloamvale::Update;
using Gloamvale::Fuzzing::ScratchFolder;
using Gloamvale::Fuzzing::WriteScratchFile;
namespace fs = std::filesystem;

bool SameState(const LocalInstallState& a, const LocalInstallState& b) {
    if (a.files.size() != b.files.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        if (a.files[i].relativePath != b.files[i].relativePath || a.files[i].sizeBytes != b.files[i].sizeBytes ||
            a.files[i].sha256 != b.files[i].sha256) {
            return false;
        }
    }
    return a.schemaVersion == b.schemaVersion && a.installedLauncherBuild == b.installedLauncherBuild &&
           a.installedGameBuild == b.installedGameBuild && a.channel == b.channel && a.platform == b.platform &&
           a.configuration == b.configuration && a.installRoot == b.installRoot &&
           a.supportedLauncherManifestVersion == b.supportedLauncherManifestVersion &&
           a.installedManifestVersion == b.installedManifestVersion &&
           a.manifestSnapshotPath == b.manifestSnapshotPath;
}

std::string ReadBytes(const fs::path& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return text;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, n);
    }
    std::fclose(file);
    return text;
}

void CheckAccepted(const LocalInstallStateResult& loaded, const fs::path& folder) {
    FUZZ_CHECK(loaded.errors.empty());
    FUZZ_CHECK(ValidateLocalInstallState(loaded.state).empty());
    FUZZ_CHECK(loaded.evidence == "Local install state validated");

    const fs::path saved = folder / "saved.json";
    const LocalInstallStateResult save = SaveLocalInstallState(saved, loaded.state);
    FUZZ_CHECK_MSG(save.ok && save.status == LocalInstallStateStatus::Saved, save.message);
    FUZZ_CHECK(!fs::exists(saved.string() + ".tmp"));
    const std::string firstBytes = ReadBytes(saved);
    FUZZ_CHECK(firstBytes == LocalInstallStateToJson(loaded.state).dump(2) + "\n");

    const LocalInstallStateResult again = LoadLocalInstallState(saved);
    FUZZ_CHECK_MSG(again.ok && again.status == LocalInstallStateStatus::Loaded, again.message);
    FUZZ_CHECK(SameState(loaded.state, again.state));
    FUZZ_CHECK(SaveLocalInstallState(saved, again.state).ok);
    FUZZ_CHECK(ReadBytes(saved) == firstBytes);
}

// A file the loader refuses is moved to its backup name byte for byte and a default state takes its place.
void CheckRepair(const fs::path& statePath, std::string_view bytes, const fs::path& folder) {
    const LocalInstallState defaults = MakeDefaultLocalInstallState(folder / "install", "dev");
    const LocalInstallStateResult repaired = LoadOrRepairLocalInstallState(statePath, defaults);
    FUZZ_CHECK_MSG(repaired.ok && repaired.status == LocalInstallStateStatus::Repaired, repaired.message);
    FUZZ_CHECK(!repaired.backupPath.empty());
    FUZZ_CHECK(ReadBytes(repaired.backupPath) == bytes);
    const LocalInstallStateResult reloaded = LoadLocalInstallState(statePath);
    FUZZ_CHECK(reloaded.ok && SameState(reloaded.state, defaults));
    std::error_code ignored;
    fs::remove(repaired.backupPath, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path& folder = ScratchFolder();
    const fs::path statePath = folder / "install_state.json";
    WriteScratchFile(statePath, bytes);

    const LocalInstallStateResult loaded = LoadLocalInstallState(statePath);
    FUZZ_CHECK(loaded.statePath == statePath.string());
    FUZZ_CHECK(!FormatLocalInstallStateSummary(loaded).empty());
    switch (loaded.status) {
    case LocalInstallStateStatus::Loaded:
        FUZZ_CHECK(loaded.ok);
        break;
    case LocalInstallStateStatus::InvalidState:
        FUZZ_CHECK(!loaded.ok && !loaded.errors.empty());
        break;
    case LocalInstallStateStatus::ParseFailed:
        FUZZ_CHECK(!loaded.ok && loaded.errors.empty());
        break;
    default:
        FUZZ_CHECK_MSG(false, loaded.message);
    }
    // The loader never changes the file it reads.
    FUZZ_CHECK(ReadBytes(statePath) == bytes);

    if (loaded.status != LocalInstallStateStatus::ParseFailed) {
        // Every record read from a file serialises and reads back to the same record.
        LocalInstallState back;
        FUZZ_CHECK(LocalInstallStateFromJson(nlohmann::json::parse(LocalInstallStateToJson(loaded.state).dump()), back));
        FUZZ_CHECK(SameState(loaded.state, back));
    }
    if (loaded.ok) {
        CheckAccepted(loaded, folder);
    } else {
        CheckRepair(statePath, bytes, folder);
    }
    return 0;
}
