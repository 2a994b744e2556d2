#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "apps/setup/setup_shortcut.h"

// Brings an existing install back in line with the payload beside setup:
// restores every program file whose digest differs, keeps a valid launcher
// configuration (or backs up and rewrites an invalid one), rewrites the
// install manifest and the shortcuts. A failed step undoes nothing earlier.
namespace Gloamvale::Setup {

struct SetupRepairRequest {
    std::filesystem::path sourceRoot;
    std::filesystem::path installRoot;
    std::filesystem::path startMenuShortcutPath;
    std::filesystem::path desktopShortcutPath;
    std::string channel;
    bool createDesktopShortcut = false;
    // How long repair waits for another run (a launcher update, a game
    // update, an open launcher window) to let go of the install before it
    // refuses.
    std::uint32_t installLockWaitMs = 30000;
    // Given at once each line saying what the repair waits for; may be empty.
    std::function<void(const std::string&)> waitNotice;
};

enum class SetupRepairStatus : std::uint32_t {
    Repaired = 0,
    InvalidRequest = 1,
    InstallUnavailable = 2,
    PayloadUnavailable = 3,
    RepairFailed = 4,
    ConfigBackupFailed = 5,
    ManifestWriteFailed = 6,
    ShortcutFailed = 7,
};

struct SetupRepairResult {
    bool ok = false;
    SetupRepairStatus status = SetupRepairStatus::InvalidRequest;
    std::uint64_t inspected = 0;
    std::uint64_t restored = 0;
    // The configuration step began: a configuration neither kept nor
    // rewritten reads "blocked" only then, "none" before it.
    bool configReached = false;
    bool configPreserved = false;
    bool configBackedUp = false;
    bool configRewritten = false;
    bool manifestWritten = false;
    bool startMenuShortcutReady = false;
    bool desktopShortcutReady = false;
    std::filesystem::path configBackupPath;
    std::filesystem::path manifestPath;
    std::string message;
    std::string validationToken;
};

// An empty creator selects the built-in desktop entry writer.
SetupRepairResult SetupRepair(const SetupRepairRequest& request, const ShortcutCreator& shortcutCreator);

// "invalid-request" for values outside the table.
std::string_view SetupRepairStatusName(SetupRepairStatus status);

// "Setup repair: <status> (inspected=N, restored=N, config=.., manifest=..,
// shortcut=..)." plus " Setup repair and uninstall validated" when ok. A
// repair that stopped before the configuration step (it did not run, or a
// program file failed) reads "config=none", not "blocked".
std::string FormatSetupRepairSummary(const SetupRepairResult& result);

}  // namespace Gloamvale::Setup
