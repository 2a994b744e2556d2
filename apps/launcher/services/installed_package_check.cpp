#include "apps/launcher/services/installed_package_check.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "apps/launcher/services/game_files_extraction.h"
#include "core/os/mapped_file.h"
#include "trust/activation_faults.h"
#include "trust/activation_paths.h"
#include "trust/hex_text.h"
#include "trust/package_activation.h"
#include "trust/rollback_recovery.h"
#include "trust/sha256_digest.h"

namespace Gloamvale::Launcher {
namespace {

constexpr std::size_t kDigestChunkBytes = 1 << 20;

const InstalledFile* FindRecord(const LocalInstallState& state, std::string_view relativePath) {
    for (const InstalledFile& file : state.files) {
        if (file.relativePath == relativePath) {
            return &file;
        }
    }
    return nullptr;
}

bool Fail(std::string& error, std::string_view text) {
    error = std::string(text);
    return false;
}

}  // namespace

bool ExtractRecordedGamePackage(const std::filesystem::path& packagePath, const LocalInstallStateResult& state,
                                const std::filesystem::path& installRoot, std::string& clientPath, std::string& error) {
    if (!state.ok) {
        return Fail(error, "The install state could not be read, so the installed game package cannot be checked.");
    }
    const InstalledFile* record = FindRecord(state.state, kActivePackageRelativePath);
    if (record == nullptr) {
        return Fail(error, "The install state holds no record of the installed game package.");
    }
    std::array<std::uint8_t, 32> expected{};
    if (!ParseHexDigest(record->sha256, expected)) {
        return Fail(error, "The installed game package does not match its install record.");
    }
    std::error_code code;
    const Core::Os::MappedFile package = Core::Os::MappedFile::Open(packagePath, code);
    if (code) {
        return Fail(error, "Could not read the verified game package for extraction.");
    }
    const std::span<const std::uint8_t> bytes = package.bytes();
    Sha256Digest digest;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kDigestChunkBytes) {
        const std::size_t length = std::min(kDigestChunkBytes, bytes.size() - offset);
        digest.Update(bytes.subspan(offset, length));
        package.DropResidentPages(offset, length);
    }
    std::array<std::uint8_t, 32> observed{};
    if (!digest.Final(observed) || bytes.size() != record->sizeBytes ||
        sodium_memcmp(observed.data(), expected.data(), observed.size()) != 0) {
        return Fail(error, "The installed game package does not match its install record.");
    }
    return ExtractGamePackageBytes(packagePath.filename().string(), package, installRoot, clientPath, error);
}

bool UsableActivePackage(const std::filesystem::path& packagePath, const LocalInstallStateResult& state) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(packagePath, error) || error) {
        return false;
    }
    if (state.ok && FindRecord(state.state, kActivePackageRelativePath) != nullptr) {
        return true;
    }
    return VerifyVdpRuntimeMount(packagePath);
}

void RecoverInterruptedInstall(const LocalProductPaths& paths, const std::filesystem::path& stagingRoot) {
    const LocalInstallStateResult state = LoadLocalInstallState(paths.stateFile);
    if (!state.ok || FindRecord(state.state, kActivePackageRelativePath) == nullptr) {
        return;
    }
    if (ActivationFaultInjected(ActivationStep::RecoverInterruptedInstall)) {
        return;
    }
    std::error_code error;
    RollbackRecoveryRequest request;
    request.installStatePath = NormalizeAbsolutePath(paths.stateFile, error);
    request.rollbackRoot = NormalizeAbsolutePath(paths.rollbackDir, error);
    request.stagingRoot = NormalizeAbsolutePath(stagingRoot, error);
    request.activeRelativePath = std::string(kActivePackageRelativePath);
    // A healthy package without leftovers is left as it is; the result is
    // not needed: whatever stays broken shows in the steps that follow.
    RecoverActivePackageAtStartup(request);
}

}  // namespace Gloamvale::Launcher
