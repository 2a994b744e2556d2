#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Setup's entry point: "--install", "--repair" or "--uninstall" (tested in
// that order), anything else goes to the common shell.
namespace Gloamvale::Setup {

int RunSetup(int argc, const char* const* argv);

int RunSetupInstall(int argc, const char* const* argv);
int RunSetupRepair(int argc, const char* const* argv);
int RunSetupUninstall(int argc, const char* const* argv);

std::string BuildSetupNote();

// Per-user defaults; empty when the user's folders are unknown.
// <local application data>/Gloamvale
std::filesystem::path DefaultInstallRoot();
// <local application data>/applications/Gloamvale/Gloamvale.desktop, where
// desktop menus look for the user's own entries.
std::filesystem::path DefaultStartMenuShortcutPath();
// <desktop folder>/Gloamvale.desktop
std::filesystem::path DefaultDesktopShortcutPath();
// <roaming application data>/Gloamvale
std::filesystem::path DefaultUserDataRoot();

// A non-empty option value made absolute against the current folder (and
// lexically normal); otherwise the default, unchanged.
std::filesystem::path PathOptionOrDefault(std::string_view optionValue, const std::filesystem::path& fallback);

// The folder of the running setup program: the parent of argv[0] made
// absolute, or, when argv[0] holds no "/" (found through PATH), of the
// program the process runs. Empty when it cannot be worked out.
std::filesystem::path SetupSourceRoot(const char* const* argv);

// Writes the prompt, a line feed and "> ", then reads one line from standard
// input. True only when the line equals `expected` byte for byte; nothing to
// read at all counts as not confirmed.
bool ReadTypedConfirmation(std::string_view prompt, std::string_view expected);

}  // namespace Gloamvale::Setup
