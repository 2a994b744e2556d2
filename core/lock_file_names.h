#pragma once

#include <string_view>

// The lock files the programs keep in the folders they guard, one fixed name
// per folder. They are empty, owner-only files; whatever removes such a folder
// removes them with it.
namespace Gloamvale::Core::LockFileNames {

// In the install folder (the launcher's folder): one game update, launcher
// self-update apply, recovery of an interrupted one, or repair at a time.
inline constexpr std::string_view kInstallLock = "gloamvale_install.lock";

// In a download's staging folder: one download into it at a time.
inline constexpr std::string_view kDownloadLock = "gloamvale_download.lock";

}  // namespace Gloamvale::Core::LockFileNames
