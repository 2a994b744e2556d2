/*
 * Builds an install on disk under a temporary folder for the trust tests. The constructor writes a
 * release-41 package as the active file, saves an install state that records it, and leaves a
 * partial download in staging. StageRelease writes a newer package and manifest under downloads
 * and runs the hash and signature gates on them with the fixture's own key. It returns an
 * activation request whose next state is the saved state moved to that build. The other helpers
 * reload the state from disk on each call, so they see what an activation or recovery under test
 * wrote.
 */
#include "tests/support/install_fixture.h"

#include <gtest/gtest.h>

#include "tests/support/vdp_builder.h"
#include "trust/hash_gate.h"
#include "trust/signature_gate.h"

namespace Gloamvale::Testing {

namespace fs = std::filesystem;
using Update::InstalledFile;
using Update::LocalInstallState;

std::string PackageBytes(std::string_view content) {
    const std::vector<std::uint8_t> bytes =
        SerializeVdpPackage(MakeVdpPackage({{"bin/GloamvaleClient.exe", std::string(content)}}));
    return std::string(bytes.begin(), bytes.end());
}

InstallFixture::InstallFixture() {
    const std::string package = PackageBytes(ReleaseContent(41));
    WriteFile(activePath(), package);
    LocalInstallState state;
    state.installedLauncherBuild = 172;
    state.installedGameBuild = 41;
    state.channel = "dev";
    state.platform = "linux-x86_64";
    state.configuration = "Dev";
    state.installRoot = installRoot().string();
    // No file is written for the readme record, which has a made-up size and a digest of 64 'a'
    // characters; only the package record matches real bytes on disk.
    state.files = {InstalledFile{"Game/readme.txt", 5, std::string(64, 'a')},
                   InstalledFile{std::string(kActiveRelative), package.size(), Sha256Hex(package)}};
    const Update::LocalInstallStateResult saved = Update::SaveLocalInstallState(statePath(), state);
    EXPECT_TRUE(saved.ok) << saved.message;
    fs::create_directories(stagingRoot());
    // Seeds staging with a leftover partial download, so staging is not empty when a test starts.
    WriteFile(stagingRoot() / "Packages" / "gloamvale_client.vdp.part", "partial");
}

Trust::PackageActivationRequest InstallFixture::StageRelease(int build) {
    return StageRelease(build, ReleaseContent(build));
}

Trust::PackageActivationRequest InstallFixture::StageRelease(int build, std::string_view content) {
    const fs::path staged = dir_ / "downloads" / ("release" + std::to_string(build) + ".vdp");
    WriteFile(staged, PackageBytes(content));
    const fs::path manifest = dir_ / "downloads" / ("manifest" + std::to_string(build) + ".json");
    const std::string manifestText = "{\"buildNumber\": \"" + std::to_string(build) + "\"}\n";
    WriteFile(manifest, manifestText);
    const fs::path snapshot =
        dir_ / "product" / "Updates" / "ManifestSnapshots" / ("manifest_v1_build" + std::to_string(build) + ".json");
    WriteFile(snapshot, manifestText);

    Trust::PackageActivationRequest request;
    request.stagedPackagePath = staged;
    request.installRoot = installRoot();
    request.activeRelativePath = fs::path(kActiveRelative);
    request.installStatePath = statePath();
    request.rollbackRoot = rollbackRoot();
    request.completeStaging = true;
    // The expected digest is computed from the staged file itself, so the hash gate passes by
    // construction; the EXPECTs below stop a test early when either gate rejects the release.
    request.hashResult = Trust::VerifyStagedPackageHash(staged, Sha256HexOfFile(staged), {});
    Trust::PackageSignatureVerificationOptions options;
    options.publicKeyHex = PublicKeyHex(key_);
    request.signatureResult = Trust::VerifyPackageSignatures(staged, SignFile(key_, staged), manifest,
                                                                SignFile(key_, manifest), true, options);
    EXPECT_TRUE(request.hashResult.hashVerified);
    EXPECT_TRUE(request.signatureResult.signatureVerified) << request.signatureResult.message;
    // The next state starts from what is saved now, so an earlier ForgetActiveRecord carries into
    // it; only the build, manifest version and snapshot path change.
    LocalInstallState next = LoadState();
    next.installedGameBuild = build;
    next.installedManifestVersion = 1;
    next.manifestSnapshotPath = snapshot.string();
    request.nextInstallState = next;
    return request;
}

Trust::RollbackRecoveryRequest InstallFixture::RecoveryRequest() const {
    return {statePath(), rollbackRoot(), stagingRoot(), fs::path(kActiveRelative)};
}

void InstallFixture::ForgetActiveRecord() {
    LocalInstallState state = LoadState();
    std::erase_if(state.files, [](const InstalledFile& file) { return file.relativePath == kActiveRelative; });
    const Update::LocalInstallStateResult saved = Update::SaveLocalInstallState(statePath(), state);
    EXPECT_TRUE(saved.ok) << saved.message;
}

bool InstallFixture::HasActiveRecord() const {
    return Trust::FindInstalledFile(LoadState(), kActiveRelative).has_value();
}

LocalInstallState InstallFixture::LoadState() const {
    const Update::LocalInstallStateResult loaded = Update::LoadLocalInstallState(statePath());
    EXPECT_TRUE(loaded.ok) << loaded.message;
    return loaded.state;
}

InstalledFile InstallFixture::ActiveRecord() const {
    const auto record = Trust::FindInstalledFile(LoadState(), kActiveRelative);
    EXPECT_TRUE(record.has_value());
    // When no record is found, the failed EXPECT above is reported and a default record is
    // returned, so callers can still read its fields.
    return record.value_or(InstalledFile{});
}

}  // namespace Gloamvale::Testing
