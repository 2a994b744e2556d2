/*
 * Keeps a small JSON record, in the per-user staging folder, of a launcher file refused for its
 * own bytes. RememberIfRefusedForItsBytes picks the first trust refusal that blames the entry's
 * digest or signature and writes it atomically through RememberRefusedLauncher. RefusedLauncherFor
 * reads the record back without creating the folder. It answers only when the stored digest and
 * signature match the manifest entry, compared as hex. DescribeRefusedLauncher turns a found
 * record into one sentence.
 */
#include "handoff/refused_launcher.h"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/regular_file.h"
#include "trust/detached_signature.h"
#include "trust/hash_gate.h"
#include "trust/hex_text.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;

// The record is a few hundred bytes.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

std::string StringOf(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    // A missing key, or a value of another type, reads as empty; an empty sha256 or signature
    // later makes the record match no entry.
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A refusal of the staged file for its digest or its signature against what
// the entry states: a publishing mistake, which no later download of the same
// entry mends. Refusals of the running launcher or the manifest, or of a file
// that could not be read, are not the entry's.
bool RefusedForItsBytes(const SelfUpdateRefusal& refusal) {
    const auto hash = [](Trust::PackageHashStatus status) {
        return Trust::PackageHashStatusName(static_cast<std::uint32_t>(status));
    };
    const auto signature = [](Trust::DetachedSignatureStatus status) {
        return Trust::DetachedSignatureStatusName(static_cast<std::uint32_t>(status));
    };
    // Reasons are compared through the same name functions that produce them, so the table follows
    // the status names. For example, StagedSha256 with "hash-mismatch" is the entry's fault, while
    // StagedSha256 with "read-failed" is not.
    const std::pair<SelfUpdateTrustCheck, std::string_view> kEntryFaults[] = {
        {SelfUpdateTrustCheck::StagedSha256, hash(Trust::PackageHashStatus::HashMismatch)},
        {SelfUpdateTrustCheck::StagedSha256, hash(Trust::PackageHashStatus::InvalidExpectedDigest)},
        {SelfUpdateTrustCheck::StagedSignature, signature(Trust::DetachedSignatureStatus::SignatureMismatch)},
        {SelfUpdateTrustCheck::StagedSignature, signature(Trust::DetachedSignatureStatus::InvalidSignature)},
    };
    for (const auto& [check, reason] : kEntryFaults) {
        if (refusal.check == check && refusal.reason == reason) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool RememberRefusedLauncher(const fs::path& launcherStaging, const RefusedLauncher& refused) {
    const nlohmann::json record = {
        {"sha256", refused.sha256},
        {"signature", refused.signature},
        {"relativePath", refused.relativePath},
        {"targetLauncherBuild", refused.targetLauncherBuild},
        {"check", refused.check},
        {"reason", refused.reason},
    };
    const std::error_code error =
        Core::Os::WriteFileAtomic(launcherStaging / kRefusedLauncherFile, record.dump(2) + "\n",
                                  {.mode = 0644, .refuseOddTarget = true}, Core::Os::FolderRule::CallersOwn);
    // A failed write only means the file is fetched and refused again at the next start.
    return !error;
}

std::optional<RefusedLauncher> RefusedLauncherFor(const fs::path& launcherStaging,
                                                  const Update::ManifestPackage& package) {
    // Read only from the caller's own folder, as it was written; a missing
    // folder is no record and is not made here.
    std::error_code error;
    const Core::Os::UniqueFd folder = Core::Os::OpenFolderChain(
        launcherStaging, {}, {.checkBase = true, .callersOwn = true, .createMissing = false}, error);
    if (!folder) {
        return std::nullopt;
    }
    const Core::Os::FileRead read = Core::Os::ReadFileAt(folder.get(), kRefusedLauncherFile, kMaxRecordBytes);
    if (read.outcome != Core::Os::FileReadOutcome::Read) {
        return std::nullopt;
    }
    // With exceptions off, a parse failure gives a discarded value, which is not an object, so
    // nothing is returned.
    const nlohmann::json record = nlohmann::json::parse(read.bytes, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) {
        return std::nullopt;
    }
    RefusedLauncher refused;
    refused.sha256 = StringOf(record, "sha256");
    refused.signature = StringOf(record, "signature");
    refused.relativePath = StringOf(record, "relativePath");
    refused.check = StringOf(record, "check");
    refused.reason = StringOf(record, "reason");
    if (const auto build = record.find("targetLauncherBuild"); build != record.end() && build->is_number_integer()) {
        // targetLauncherBuild stays -1 when the member is missing or is not an integer.
        refused.targetLauncherBuild = build->get<std::int32_t>();
    }
    // Empty stored values are refused before any comparison. Case is ignored, so a stored digest
    // of 64 'a' matches an entry stating 64 'A'.
    if (refused.sha256.empty() || refused.signature.empty() || !Trust::SameHexText(refused.sha256, package.sha256) ||
        !Trust::SameHexText(refused.signature, package.signature)) {
        return std::nullopt;
    }
    return refused;
}

void RememberIfRefusedForItsBytes(const fs::path& launcherStaging, const Update::ManifestPackage& package,
                                  std::int32_t targetLauncherBuild, const std::vector<SelfUpdateRefusal>& refusals) {
    for (const SelfUpdateRefusal& refusal : refusals) {
        // Only the first refusal that is the entry's own is written, with its check named by
        // SelfUpdateTrustCheckName; a failed write is ignored.
        if (RefusedForItsBytes(refusal)) {
            (void)RememberRefusedLauncher(launcherStaging,
                                          {package.sha256, package.signature, package.relativePath, targetLauncherBuild,
                                           std::string(SelfUpdateTrustCheckName(refusal.check)), refusal.reason});
            return;
        }
    }
}

std::string DescribeRefusedLauncher(const RefusedLauncher& refused) {
    // With build 173 and path GloamvaleLauncher.exe, this starts "Launcher build 173
    // (GloamvaleLauncher.exe) was refused at an earlier start:".
    return "Launcher build " + std::to_string(refused.targetLauncherBuild) + " (" + refused.relativePath +
           ") was refused at an earlier start: the " + refused.check + " failed (" + refused.reason +
           "). It is not fetched again while the manifest offers the same file and signature.";
}

}  // namespace Gloamvale::Handoff
