#pragma once

#include <string_view>

// File names of the suite's programs and of the game client. They are data:
// manifests, payload lists, install manifests and argument lists carry them,
// so they keep their ".exe" suffix on every platform.
namespace Gloamvale::Core::ProgramNames {

inline constexpr std::string_view kLauncherExe = "GloamvaleLauncher.exe";
inline constexpr std::string_view kUpdaterExe = "GloamvaleUpdater.exe";
inline constexpr std::string_view kBootstrapperExe = "GloamvaleBootstrapper.exe";
inline constexpr std::string_view kSetupExe = "GloamvaleSetup.exe";
inline constexpr std::string_view kClientExe = "GloamvaleClient.exe";

inline constexpr std::string_view kLauncherName = "GloamvaleLauncher";
inline constexpr std::string_view kUpdaterName = "GloamvaleUpdater";
inline constexpr std::string_view kBootstrapperName = "GloamvaleBootstrapper";
inline constexpr std::string_view kSetupName = "GloamvaleSetup";

}  // namespace Gloamvale::Core::ProgramNames
