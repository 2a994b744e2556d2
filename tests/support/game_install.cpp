#include "tests/support/game_install.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/vdp_builder.h"

namespace Gloamvale::Testing {

std::string GameInstall::PackageBytes(std::string_view clientContent) {
    const std::vector<std::uint8_t> bytes =
        SerializeVdpPackage(MakeVdpPackage({{"bin/GloamvaleClient.exe", std::string(clientContent)}}));
    return std::string(bytes.begin(), bytes.end());
}

GameInstall::GameInstall(const SigningKey& key) {
    const std::string active = ReleaseBytes(41);
    WriteFile(activePackage(), active);
    const std::string manifestText = "{\"buildNumber\": \"42\"}\n";
    WriteFile(manifest(), manifestText);
    WriteFile(snapshotPath(), manifestText);
    WriteFile(stagedPackage(), ReleaseBytes(42));
    stagedSha256 = Sha256HexOfFile(stagedPackage());
    packageSignature = SignFile(key, stagedPackage());
    manifestSignature = SignFile(key, manifest());

    const nlohmann::json state = {
        {"schemaVersion", 1},
        {"installedLauncherBuild", 172},
        {"installedGameBuild", 41},
        {"channel", "dev"},
        {"platform", "linux-x86_64"},
        {"configuration", "Dev"},
        {"installRoot", installRoot().string()},
        {"supportedLauncherManifestVersion", 1},
        {"installedManifestVersion", 1},
        {"manifestSnapshotPath", snapshotPath().string()},
        {"files", {{{"relativePath", kActiveRelative}, {"sizeBytes", active.size()}, {"sha256", Sha256Hex(active)}}}},
    };
    WriteFile(statePath(), state.dump(2) + "\n");
}

std::int64_t GameInstall::StateNumber(const char* key) const {
    const nlohmann::json state = nlohmann::json::parse(ReadFile(statePath()), nullptr, false);
    return state.is_object() && state.contains(key) && state[key].is_number_integer() ? state[key].get<std::int64_t>()
                                                                                      : -1;
}

}  // namespace Gloamvale::Testing
