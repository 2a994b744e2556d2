#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Gloamvale::Testing {

// One "packages" entry of a launcher manifest as tests write it.
struct TestManifestPackage {
    std::string packageId = "gloamvale-game";
    std::string artifactType = "game";
    std::string platform;  // tests pass CurrentPlatformName()
    std::string configuration = "Dev";
    std::string channel = "dev";
    std::string version = "0.1.0-dev";
    std::string buildNumber = "180";
    std::string relativePath = "Packages/gloamvale_client.vdp";
    std::uint64_t sizeBytes = 1;
    std::string sha256 = std::string(64, '0');
    std::string signature = std::string(128, '0');
};

// The launcher's own entry for `platform` (tests pass CurrentPlatformName()):
// build `buildNumber` with the digest `sha256`.
TestManifestPackage LauncherManifestPackage(const std::string& platform, const std::string& sha256,
                                            const std::string& buildNumber);

// A launcher manifest (format version 1, channel "dev") with the given
// packages and top-level build number, as the content host serves it.
std::string BuildManifestJson(const std::vector<TestManifestPackage>& packages, const std::string& buildNumber = "180");

}  // namespace Gloamvale::Testing
