#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/os/install_owner.h"
#include "core/program_names.h"
#include "core/status_result.h"
#include "trust/activation_paths.h"

// Path rules shared by setup's install, repair and uninstall.
namespace Gloamvale::Setup {

// The programs setup installs, in payload order: the launcher first (the
// shortcut target), then the bootstrapper and the updater.
inline constexpr std::array<std::string_view, 3> kPayloadExecutables = {
    Core::ProgramNames::kLauncherExe,
    Core::ProgramNames::kBootstrapperExe,
    Core::ProgramNames::kUpdaterExe,
};

inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::string_view kInstallManifestName = "install_manifest.json";
inline constexpr std::string_view kLauncherConfigRelative = "config/launcher.json";
// The folder of the default menu entry, made by setup and removed with it.
inline constexpr std::string_view kMenuFolderName = "Gloamvale";

// install root / "config" / "launcher.json".
std::filesystem::path LauncherConfigPath(const std::filesystem::path& installRoot);

// True when the file name's extension is exactly ".dll" (case-sensitive; a
// name whose only dot leads it has no extension).
bool IsDllPayloadFile(const std::filesystem::path& path);

// True when `path` equals `root` or lies below it, compared lexically first
// and then through the file system (existing prefixes resolved).
bool IsPathInsideRoot(const std::filesystem::path& path, const std::filesystem::path& root);

// SHA-256 of the file's bytes as 64 lowercase hex digits, streamed in 1 MiB
// chunks; the empty text when the file cannot be read as a regular file.
std::string ComputeFileSha256(const std::filesystem::path& path);
// The same for a regular file held open, from its first byte.
std::string ComputeDescriptorSha256(int fd);

// The mode setup gives an installed file: 0755 for the three programs, so
// that they run whatever mode the payload carried, 0644 for everything else.
mode_t InstalledFileMode(std::string_view name);

// An absolute path whose normal form is more than a bare root.
bool IsUsableRootPath(const std::filesystem::path& path);

// The refusal of an install root that is a link, naming the folder it points
// to: "<command> refused an install root that is a link; the folder it
// points to is "<folder>"." `opened` is the walk's (OpenInstallRoot) from
// `installRoot`: the folder it reached, or where a dangling link points.
std::string LinkedInstallRootMessage(std::string_view command, const std::filesystem::path& installRoot,
                                     const Core::Os::OpenedInstall& opened);

// The prologue of install, repair and uninstall: the install root opened
// once from "/" with the folder that holds it (Core::Os::OpenInstallRoot),
// before any lock or write, into `opened`; everything after is reached
// below those descriptors, never through a link. A folder the walk refuses
// fails the step with `refusedStatus` and "<action> refused the folder
// "<folder>": <why>."
template <typename Status>
Core::StepOutcome<Status> OpenSetupInstallRoot(const std::filesystem::path& installRoot, std::string_view action,
                                               Status refusedStatus, const Core::Os::InstallRootOptions& options,
                                               Core::Os::OpenedInstall& opened) {
    opened = Core::Os::OpenInstallRoot(installRoot, options);
    if (opened.check.refused) {
        return Core::StepFailure<Status>{refusedStatus, Core::Os::InstallPathRefusalMessage(action, opened.check)};
    }
    return std::nullopt;
}

// Not empty, not absolute, no ".." element, no control byte (below 0x20, or
// 0x7F).
bool IsSafeInstallRelativePath(const std::filesystem::path& path);

}  // namespace Gloamvale::Setup
