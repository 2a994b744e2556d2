#include "handoff/refused_launcher.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/regular_file.h"
#include "trust/hex_text.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;

// The record is a few hundred bytes.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

std::string StringOf(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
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
                                  {.mode = 0644, .refuseOddTarget = true}, Core::Os::TargetFolder::CallersOwn);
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
        refused.targetLauncherBuild = build->get<std::int32_t>();
    }
    if (refused.sha256.empty() || refused.signature.empty() || !Trust::SameHexText(refused.sha256, package.sha256) ||
        !Trust::SameHexText(refused.signature, package.signature)) {
        return std::nullopt;
    }
    return refused;
}

std::string DescribeRefusedLauncher(const RefusedLauncher& refused) {
    return "Launcher build " + std::to_string(refused.targetLauncherBuild) + " (" + refused.relativePath +
           ") was refused at an earlier start: the " + refused.check + " failed (" + refused.reason +
           "). It is not fetched again while the manifest offers the same file and signature.";
}

}  // namespace Gloamvale::Handoff
