/*
 * Tests the launcher command table. One test pins the row order; the other feeds command lines
 * through FindLauncherCommand and checks which row is chosen. Together they show that table order,
 * not argument position, decides, and that an option must match exactly.
 */
#include "apps/launcher/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Gloamvale::Launcher {
namespace {

// The option of the row chosen for `args` (after the program name); "" for
// the shell.
std::string ChosenRow(std::vector<const char*> args) {
    // Prepended so args[0] is the program name, as on a real command line; an empty case then
    // gives argc 1.
    args.insert(args.begin(), "GloamvaleLauncher.exe");
    const LauncherCommand* command = FindLauncherCommand(static_cast<int>(args.size()), args.data());
    return command != nullptr ? std::string(command->option) : std::string();
}

TEST(LauncherCommandTable, RowsInTheirFixedOrder) {
    const std::vector<std::string> expected = {
        "--self-update-restarted", "--self-update", "--launcher-window-smoke", "--launcher-auth-ui-smoke",
        "--session-handoff-smoke", "--collect-diagnostics", "--security-hardening-review",
        "--debug-beta-build-report", "--beta-rehearsal-report", "--launcher-beta-review-gate", "--text-smoke",
        "--game-update", "--launcher-update", "--launcher-gui", "--launcher-gui-headless", "--net-smoke",
        "--download-smoke", "--manifest-fetch", "--manifest-parse", "--update-decision", "--package-download",
        "--package-verify-hash", "--package-verify-signature", "--install-state", "--package-install",
        "--rollback-smoke"};
    std::vector<std::string> actual;
    for (const LauncherCommand& command : LauncherCommands()) {
        actual.emplace_back(command.option);
    }
    // Any reordering, addition or removal of a row fails here, since dispatch depends on this
    // order.
    EXPECT_EQ(actual, expected);
}

TEST(LauncherCommandTable, FirstMatchingRowWinsWhereverItsOptionStands) {
    struct Case {
        std::vector<const char*> args;
        std::string row;
    };
    // Each expectation follows table order. "--self-update" beats "--launcher-gui" though it
    // stands second, and no arguments at all picks "--launcher-gui" through its no-argument flag.
    // A different case, a trailing "=" or an unknown option gives "", meaning the shell.
    const std::vector<Case> cases = {
        {{}, "--launcher-gui"},
        {{"--launcher-gui"}, "--launcher-gui"},
        {{"--launcher-gui", "--self-update"}, "--self-update"},
        {{"--launcher-gui-headless", "--launcher-gui"}, "--launcher-gui"},
        {{"--launcher-gui-headless"}, "--launcher-gui-headless"},
        {{"--rollback-smoke", "--game-update"}, "--game-update"},
        {{"--staged-file", "x", "--package-verify-hash"}, "--package-verify-hash"},
        {{"--self-update", "--self-update-restarted"}, "--self-update-restarted"},
        {{"--text-smoke", "--launcher-auth-ui-smoke"}, "--launcher-auth-ui-smoke"},
        {{"--Launcher-GUI"}, ""},
        {{"--launcher-gui="}, ""},
        {{"--apply-update"}, ""},
        {{"--smoke"}, ""},
        {{"--version"}, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const char* arg : c.args) {
            joined += std::string(arg) + " ";
        }
        // The joined arguments are printed so a failure shows which case broke.
        EXPECT_EQ(ChosenRow(c.args), c.row) << "arguments: " << joined;
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
