// The manifest snapshot writer, fed the manifest text as fetched. It records
// exactly what the parser accepts, byte for byte, under a name built from the
// manifest's version and build that stays inside the snapshot folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "update/manifest.h"
#include "update/manifest_snapshot.h"

namespace {

using namespace Gloamvale::Update;
namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path folder = Gloamvale::Fuzzing::ScratchFolder() / "ManifestSnapshots";
    const ManifestParseResult parsed = ParseManifest(text, StandardManifestParseOptions());
    const LocalInstallStateResult result = RecordManifestSnapshot(text, folder);

    FUZZ_CHECK(result.statePath.empty() && result.backupPath.empty() && result.errors.empty());
    if (!parsed.ok) {
        FUZZ_CHECK(!result.ok && result.status == LocalInstallStateStatus::SnapshotInvalidManifest);
        FUZZ_CHECK(result.snapshotPath.empty());
        std::error_code error;
        FUZZ_CHECK(!fs::exists(folder, error) || fs::is_empty(folder, error));
        return 0;
    }
    const std::string prefix = "manifest_v" + std::to_string(parsed.document.manifestVersion) + "_build" +
                               parsed.document.buildNumber + "_";
    // A build number too long for a file name (with the stamp, ".json" and the ".tmp" of the
    // write) cannot be recorded; that is reported, not hidden.
    const std::size_t longestName = prefix.size() + 16 + std::string_view(".json.tmp").size();
    if (longestName > 255) {
        FUZZ_CHECK(!result.ok && result.status == LocalInstallStateStatus::WriteFailed);
        return 0;
    }
    FUZZ_CHECK_MSG(result.ok && result.status == LocalInstallStateStatus::SnapshotWritten, result.message);
    FUZZ_CHECK(result.state.manifestSnapshotPath == result.snapshotPath);
    FUZZ_CHECK(result.state.installedManifestVersion == parsed.document.manifestVersion);

    const fs::path written(result.snapshotPath);
    FUZZ_CHECK_MSG(written.parent_path() == folder, result.snapshotPath);
    const std::string name = written.filename().string();
    FUZZ_CHECK_MSG(name.starts_with(prefix) && name.ends_with(".json"), name);
    FUZZ_CHECK(ReadBytes(written) == text);
    FUZZ_CHECK(!fs::exists(result.snapshotPath + ".tmp"));

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
