#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/manifest_text.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {

// A player's game install as the updater finds it after a hand-off: the
// active package of game build 41 below the install folder, an install state
// (launcher build 172) that records the snapshot of the signed manifest, and
// release 42 staged as a package signed with `key` beside its signed
// manifest, which lists it as the game package of build 42 for this platform. The install state is written here as the release side writes it,
// apart from the code under test.
class GameInstall {
public:
    explicit GameInstall(const SigningKey& key);

    static constexpr std::string_view kActiveRelative = "Packages/gloamvale_client.vdp";
    // A valid package holding one client file with `clientContent`.
    static std::string PackageBytes(std::string_view clientContent);
    static std::string ReleaseBytes(int build) { return PackageBytes("client build " + std::to_string(build)); }

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path installRoot() const { return dir_ / "install"; }
    std::filesystem::path activePackage() const { return installRoot() / kActiveRelative; }
    std::filesystem::path statePath() const { return dir_ / "product" / "install_state.json"; }
    std::filesystem::path rollbackRoot() const { return dir_ / "product" / "Updates" / "Rollback"; }
    std::filesystem::path snapshotPath() const { return dir_ / "product" / "manifest_snapshot.json"; }
    std::filesystem::path stagedPackage() const { return dir_ / "staging" / "gloamvale_client.vdp"; }
    std::filesystem::path manifest() const { return dir_ / "staging" / "launcher_manifest_v1.json"; }

    // Digest and signatures of the staged release and its manifest.
    std::string stagedSha256;
    std::string packageSignature;
    std::string manifestSignature;

    // Stages release `build` signed with `key` beside a new signed manifest
    // (also recorded as the install's manifest snapshot) whose one entry is
    // `entry`, its empty digest and signature filled in with the staged
    // package's.
    void StageRelease(const SigningKey& key, int build, TestManifestPackage entry, bool rollbackAllowed = false);
    // The entry the constructor lists release `build` with: the game package
    // for this platform, digest and signature left to StageRelease.
    static TestManifestPackage GameEntry(int build);

    // A number the install state records ("installedGameBuild", ...); -1 when unreadable.
    std::int64_t StateNumber(const char* key) const;

private:
    TempDir dir_{"gloamvale-install"};
};

}  // namespace Gloamvale::Testing
