#pragma once

// Test-only: an install on disk (active package, install state, rollback and
// staging folders) and signed releases staged against it. Included by the
// trust tests; it lives in its own library, linked by the trust tests only.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "trust/package_activation.h"
#include "trust/rollback_recovery.h"
#include "update/install_state.h"

namespace Gloamvale::Testing {

inline constexpr std::string_view kActiveRelative = "Packages/gloamvale_client.vdp";

// The bytes of a valid package holding one client file with `content`.
std::string PackageBytes(std::string_view content);

class InstallFixture {
public:
    // Installs a package of release 41 with a matching install state.
    InstallFixture();

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path installRoot() const { return dir_ / "install"; }
    std::filesystem::path statePath() const { return dir_ / "product" / "install_state.json"; }
    std::filesystem::path rollbackRoot() const { return dir_ / "product" / "Updates" / "Rollback"; }
    std::filesystem::path stagingRoot() const { return dir_ / "product" / "Updates" / "Staging"; }
    std::filesystem::path activePath() const { return installRoot() / kActiveRelative; }

    // Writes release `build` to a staged file, signs it and its manifest with
    // the fixture's key, runs both gates and returns the activation request.
    Trust::PackageActivationRequest StageRelease(int build);
    // The same with the client file holding `content`.
    Trust::PackageActivationRequest StageRelease(int build, std::string_view content);

    Trust::RollbackRecoveryRequest RecoveryRequest() const;

    // Rewrites the install state without the active package's record, as a
    // first install placed by hand leaves it.
    void ForgetActiveRecord();
    bool HasActiveRecord() const;

    Update::LocalInstallState LoadState() const;
    // The installed file record of the active package in the loaded state.
    Update::InstalledFile ActiveRecord() const;

    static std::string ReleaseContent(int build) { return "client build " + std::to_string(build); }

private:
    TempDir dir_{"gloamvale-activation"};
    SigningKey key_ = GenerateSigningKey();
};

}  // namespace Gloamvale::Testing
