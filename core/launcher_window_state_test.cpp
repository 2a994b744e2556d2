/*
 * Tests the closed-window note in both directions, and the texts that LauncherWindowNames and
 * BytesLeftText build from a holder's pid, program, state and bytes left.
 */
#include "core/launcher_window_state.h"

#include <gtest/gtest.h>

namespace Gloamvale::Core {
namespace {

TEST(LauncherWindowState, ANoteIsOneLineOfDigitsOrNothing) {
    EXPECT_EQ(ClosedWindowNote(std::nullopt), "");
    // 13107200 bytes is 12.5 MiB; its note is the decimal digits and one LF.
    EXPECT_EQ(ClosedWindowNote(13107200), "13107200\n");
    const struct {
        const char* note;
        std::optional<std::uint64_t> left;
    } cases[] = {
        {"13107200\n", 13107200},
        {"0\n", 0},
        {"18446744073709551615\n", 18446744073709551615u},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"13107200", std::nullopt},                // cut before its line end
        {"7\n07200\n", std::nullopt},              // a shorter note over a longer one, before the cut
        {"-1\n", std::nullopt},
        {"+1\n", std::nullopt},
        {" 1\n", std::nullopt},
        {"12x\n", std::nullopt},
        {"18446744073709551616\n", std::nullopt},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        // Each failure prints its note in quotes, so a case holding blanks or LFs can be told
        // apart.
        EXPECT_EQ(ParseClosedWindowNote(c.note), c.left) << '"' << c.note << '"';
    }
}

// (12u << 20) + 99 is 12 MiB and 99 bytes; the expected texts say 12 MB, so the extra bytes are
// not shown.
TEST(LauncherWindowState, NamesSayWhatIsLeftOnlyForAClosedWindowThatKnowsIt) {
    const struct {
        LauncherWindowHolder holder;
        const char* names;
        const char* left;
    } cases[] = {
        {{5209, "GloamvaleLauncher.exe", LauncherWindowState::Open, std::nullopt},
         "GloamvaleLauncher.exe, process 5209", ""},
        {{5209, "", LauncherWindowState::Starting, std::nullopt}, "GloamvaleLauncher.exe, process 5209", ""},
        {{0, "", LauncherWindowState::Open, std::nullopt}, "GloamvaleLauncher.exe", ""},
        {{5209, "GloamvaleLauncher.exe", LauncherWindowState::ClosedFinishing, (12u << 20) + 99},
         "GloamvaleLauncher.exe, process 5209, 12 MB left", " (12 MB left)"},
        {{5209, "GloamvaleLauncher.exe", LauncherWindowState::ClosedFinishing, std::nullopt},
         "GloamvaleLauncher.exe, process 5209", ""},
        // An amount an open window could not have is not said.
        {{5209, "GloamvaleLauncher.exe", LauncherWindowState::Open, 12u << 20}, "GloamvaleLauncher.exe, process 5209",
         ""},
    };
    // Both texts come from the same holder; the amount appears only for ClosedFinishing with
    // bytesLeft set, and an empty program prints as the launcher.
    for (const auto& c : cases) {
        EXPECT_EQ(LauncherWindowNames(c.holder), c.names);
        EXPECT_EQ(BytesLeftText(c.holder), c.left);
    }
}

}  // namespace
}  // namespace Gloamvale::Core
