#pragma once

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {

// Lays out setup's payload in `folder` as a release does: the launcher,
// bootstrapper and updater as built, each beside its ".sig" file made with
// the test key. With `withSetup`, GloamvaleSetup.exe joins them, so that the
// program finds its payload beside itself.
void WriteSetupPayload(const std::filesystem::path& folder, bool withSetup = false);

// One user's folders for a setup run, all below one temporary folder; only
// the payload folder exists at first.
struct SetupSandbox {
    explicit SetupSandbox(bool withSetup = false);
    TempDir dir{"gloamvale-setup"};
    std::filesystem::path payload = dir / "payload";
    std::filesystem::path installRoot = dir / "local" / "Gloamvale";
    std::filesystem::path startMenuShortcut = dir / "local" / "applications" / "Gloamvale" / "Gloamvale.desktop";
    std::filesystem::path desktopShortcut = dir / "Desktop" / "Gloamvale.desktop";
    std::filesystem::path userData = dir / "roaming" / "Gloamvale";
};

// Runs desktop-file-validate on `file`; its complaints, empty when valid.
std::string DesktopEntryComplaints(const std::filesystem::path& file);

}  // namespace Gloamvale::Testing
