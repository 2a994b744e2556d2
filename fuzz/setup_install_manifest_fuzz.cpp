// Setup's reading of "install_manifest.json", whose paths the uninstall
// removes below the install root, and of "config/launcher.json". Every path
// taken stays below the install root; a configuration accepted meets the
// configuration rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "apps/setup/setup_files.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace Gloamvale::Setup;
namespace fs = std::filesystem;

void CheckStaysBelowRoot(const fs::path& path) {
    FUZZ_CHECK(!path.empty());
    FUZZ_CHECK_MSG(path.is_relative() && !path.has_root_path(), path.string());
    for (const char c : path.native()) {
        FUZZ_CHECK_MSG(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, path.string());
    }
    for (const fs::path& element : path) {
        FUZZ_CHECK_MSG(element != "..", path.string());
    }
    const fs::path root = "/install/root";
    const fs::path joined = (root / path).lexically_normal();
    const std::string text = joined.string();
    FUZZ_CHECK_MSG(text.starts_with(root.string() + "/") || text == root.string() + "/", path.string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path file = Gloamvale::Fuzzing::ScratchFolder() / "install_manifest.json";
    Gloamvale::Fuzzing::WriteScratchFile(file, bytes);

    std::vector<fs::path> paths;
    bool unsafe = true;
    const bool read = ReadInstallManifestPaths(file, paths, unsafe);
    FUZZ_CHECK(!(read && unsafe));
    for (const fs::path& path : paths) {
        // Also the paths taken before a refused element: none may lead out of the install.
        CheckStaysBelowRoot(path);
    }

    nlohmann::json config;
    if (IsValidLauncherConfig(file, config)) {
        FUZZ_CHECK(config.is_object());
        // "schemaVersion" counts as a whole number: 1.01 reads as 1, a missing one as 0.
        FUZZ_CHECK(config.contains("schemaVersion") && config["schemaVersion"].is_number() &&
                   std::trunc(config["schemaVersion"].get<double>()) == 1.0);
        FUZZ_CHECK(config["channel"].is_string() && IsValidChannelName(config["channel"].get<std::string>()));
        FUZZ_CHECK(config["manifestUrl"].is_string());
    }
    return 0;
}
