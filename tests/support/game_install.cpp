/*
 * Builds a test install on disk: build 41's package as the active file, build 42 staged with its
 * signed manifest, and an install state JSON naming both paths, whose files list holds the active
 * package's size and SHA-256. StageRelease can be called again to replace the staged release,
 * manifest and snapshot.
 */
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
    StageRelease(key, 42, GameEntry(42));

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

TestManifestPackage GameInstall::GameEntry(int build) {
    TestManifestPackage entry;
    entry.artifactType = "game";
    entry.platform = "linux-x86_64";
    entry.buildNumber = std::to_string(build);
    // Emptied so that StageRelease fills them from the staged package; a digest or signature a
    // test sets itself is kept as given.
    entry.sha256.clear();  // filled in by StageRelease
    entry.signature.clear();
    return entry;
}

void GameInstall::StageRelease(const SigningKey& key, int build, TestManifestPackage entry, bool rollbackAllowed) {
    WriteFile(stagedPackage(), ReleaseBytes(build));
    stagedSha256 = Sha256HexOfFile(stagedPackage());
    packageSignature = SignFile(key, stagedPackage());
    // These are the same bytes written to stagedPackage, so the listed size matches the file.
    entry.sizeBytes = ReleaseBytes(build).size();
    if (entry.sha256.empty()) {
        entry.sha256 = stagedSha256;
    }
    if (entry.signature.empty()) {
        entry.signature = packageSignature;
    }
    std::string manifestText = BuildManifestJson({entry}, entry.buildNumber);
    if (rollbackAllowed) {
        const std::string denied = "\"rollbackAllowed\": false";
        // The flag is rewritten in the manifest text before signing, so the manifest signature
        // covers the changed value.
        manifestText.replace(manifestText.find(denied), denied.size(), "\"rollbackAllowed\": true");
    }
    WriteFile(manifest(), manifestText);
    // The snapshot gets the same text, so the install's recorded snapshot matches the staged
    // manifest.
    WriteFile(snapshotPath(), manifestText);
    manifestSignature = SignFile(key, manifest());
}

std::int64_t GameInstall::StateNumber(const char* key) const {
    // With exceptions off, bad JSON parses to a discarded value, which fails is_object; a missing
    // key or a non-integer value also gives -1.
    const nlohmann::json state = nlohmann::json::parse(ReadFile(statePath()), nullptr, false);
    return state.is_object() && state.contains(key) && state[key].is_number_integer() ? state[key].get<std::int64_t>()
                                                                                      : -1;
}

}  // namespace Gloamvale::Testing
