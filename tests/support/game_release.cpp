#include "tests/support/game_release.h"

#include "tests/support/manifest_text.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {

std::string PublishGameRelease(const std::filesystem::path& contentRoot, const std::string& platform,
                               const std::string& build, const std::vector<VdpSourceFile>& files) {
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(MakeVdpPackage(files));
    const std::string package(bytes.begin(), bytes.end());
    TestManifestPackage game;
    game.platform = platform;
    game.buildNumber = build;
    game.sizeBytes = package.size();
    game.sha256 = Sha256Hex(package);
    game.signature = SignBytes(TestSigningKey(), package);
    const std::string manifest = BuildManifestJson({game}, build);
    const std::filesystem::path manifests = contentRoot / "gloamvale/manifests/dev";
    WriteFile(contentRoot / "gloamvale/Packages/gloamvale_client.vdp", package);
    WriteFile(manifests / "launcher_manifest_v1.json", manifest);
    WriteFile(manifests / "launcher_manifest_v1.json.sig", SignBytes(TestSigningKey(), manifest) + "\n");
    return package;
}

}  // namespace Gloamvale::Testing
