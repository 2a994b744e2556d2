#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The record a launcher self-update apply keeps beside the active launcher,
// so that the apply that writes it and the recovery that acts on it at a
// later start name the same file.
namespace Gloamvale::Handoff {

// "<active launcher>.self-update.json": written before the first change to
// the active launcher or its rollback copy, removed once the result file is
// written.
std::filesystem::path SelfUpdateRecordPath(const std::filesystem::path& activeLauncher);

// What the record holds: enough to tell the previous from the new launcher
// and to write the failure result.
struct SelfUpdateRecord {
    std::string activeLauncherSignatureHex;  // the previous launcher
    std::string stagedLauncherSignatureHex;  // the new launcher
    std::string stagedSha256;
    std::filesystem::path rollbackLauncher;
    std::filesystem::path resultFile;
    std::filesystem::path restartProof;  // where the new launcher proves itself
    std::int32_t targetLauncherBuild = -1;
};

// Writes the record beside the active launcher `activeName` of the folder
// held open as `folderFd`, through "<record>.pending" and a rename.
bool WriteSelfUpdateRecordAt(int folderFd, std::string_view activeName, const SelfUpdateRecord& record);

// "<name>.sig" in the folder held open as `folderFd`: the signature hex and
// one line feed, as WriteSignatureSidecar writes it beside a named file.
bool WriteSignatureSidecarAt(int folderFd, std::string_view name, std::string_view signatureHex);

}  // namespace Gloamvale::Handoff
