/*
 * Writes signed game and launcher releases below a content root, in the layout the host serves.
 * Each release is the artifact file, an entry in the dev channel's manifest with its size, SHA-256
 * digest and test-key signature, and the manifest with its own detached signature. Each publish
 * rewrites the single manifest, so a later publish replaces the listing from an earlier one
 * instead of adding to it.
 */
#include "tests/support/game_release.h"

#include "tests/support/manifest_text.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {
namespace {

// The dev channel's manifest and its test-key signature, as the host serves them.
void PublishSignedManifest(const std::filesystem::path& contentRoot, const std::string& manifest) {
    const std::filesystem::path manifests = contentRoot / "gloamvale/manifests/dev";
    Testing::WriteFile(manifests / "launcher_manifest_v1.json", manifest);
    // The signature file holds the signature text followed by a line feed, made with the same test
    // key that signs the packages.
    Testing::WriteFile(manifests / "launcher_manifest_v1.json.sig", SignBytes(TestSigningKey(), manifest) + "\n");
}

}  // namespace

std::string PublishGameRelease(const std::filesystem::path& contentRoot, const std::string& platform,
                               const std::string& build, const std::vector<VdpSourceFile>& files) {
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(MakeVdpPackage(files));
    const std::string package(bytes.begin(), bytes.end());
    TestManifestPackage game;
    game.platform = platform;
    game.buildNumber = build;
    // Size, digest and signature all come from the serialized bytes that are written next, so the
    // manifest entry matches the served file byte for byte.
    game.sizeBytes = package.size();
    game.sha256 = Sha256Hex(package);
    game.signature = SignBytes(TestSigningKey(), package);
    WriteFile(contentRoot / "gloamvale/Packages/gloamvale_client.vdp", package);
    PublishSignedManifest(contentRoot, BuildManifestJson({game}, build));
    return package;
}

void PublishLauncherRelease(const std::filesystem::path& contentRoot, const std::string& platform,
                            const std::string& build, const std::string& bytes) {
    TestManifestPackage launcher;
    launcher.packageId = "gloamvale-launcher";
    launcher.artifactType = "launcher";
    launcher.platform = platform;
    launcher.buildNumber = build;
    launcher.relativePath = "GloamvaleLauncher.exe";
    launcher.sizeBytes = bytes.size();
    launcher.sha256 = Sha256Hex(bytes);
    launcher.signature = SignBytes(TestSigningKey(), bytes);
    WriteFile(contentRoot / "gloamvale/GloamvaleLauncher.exe", bytes);
    PublishSignedManifest(contentRoot, BuildManifestJson({launcher}, build));
}

}  // namespace Gloamvale::Testing
