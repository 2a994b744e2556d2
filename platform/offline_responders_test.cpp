/*
 * Checks the offline account responders and the simulated download step against exact results. One
 * table-driven test calls each responder through a lambda and compares the success flag and the
 * exact message, case by case. Three download tests start from a default LauncherUiState and drive
 * SimulateGameDownload step by step. They cover a mid-download frame, a zero frame time,
 * completion with clamping, the inactive paths and an empty total.
 */
#include "platform/offline_responders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Gloamvale::Platform {
namespace {

// One table row: a label for failure output, a deferred responder call, and the outcome it must
// produce.
struct ResponderCase {
    const char* name;
    std::function<LauncherLoginOutcome()> call;
    bool success;
    const char* message;
};

TEST(OfflineResponders, CheckTheFormInOrderAndAnswerWithFixedTexts) {
    // Several rows fail more than one check at once, so they pin which check each responder
    // reports first.
    const ResponderCase cases[] = {
        {"login without password", [] { return OfflineLogin("a@b.c", "", true); }, false,
         "Enter your account email and password."},
        {"login without email", [] { return OfflineLogin("", "pw", false); }, false,
         "Enter your account email and password."},
        {"login filled", [] { return OfflineLogin("a@b.c", "pw", false); }, true, ""},
        {"login with blanks is filled", [] { return OfflineLogin(" ", " ", false); }, true, ""},
        {"create without display name, passwords differ", [] { return OfflineCreateAccount("a@b.c", "", "x", "y"); },
         false, "Enter email, display name, and password."},
        {"create with different passwords", [] { return OfflineCreateAccount("a@b.c", "Pilot", "x", "y"); }, false,
         "Passwords must match."},
        {"create with empty confirmation", [] { return OfflineCreateAccount("a@b.c", "Pilot", "x", ""); }, false,
         "Passwords must match."},
        {"create filled", [] { return OfflineCreateAccount("a@b.c", "Pilot", "x", "x"); }, true,
         "Account request accepted. Check your email."},
        {"email request empty", [] { return OfflineEmailRequest(""); }, false, "Enter your account email first."},
        {"email request", [] { return OfflineEmailRequest("anything"); }, true, "Request accepted."},
        {"verify empty", [] { return OfflineVerifyEmail(""); }, false, "Paste the token from your email link."},
        {"verify", [] { return OfflineVerifyEmail("tok"); }, true, "Token accepted."},
        {"reset reports the token first", [] { return OfflineCompletePasswordReset("", "", ""); }, false,
         "Paste the reset token from your email link."},
        {"reset without new password", [] { return OfflineCompletePasswordReset("t", "", ""); }, false,
         "Enter a new password."},
        {"reset with different passwords", [] { return OfflineCompletePasswordReset("t", "a", "b"); }, false,
         "Passwords must match."},
        {"reset filled", [] { return OfflineCompletePasswordReset("t", "a", "a"); }, true, "Password reset completed."},
    };
    for (const ResponderCase& c : cases) {
        // This labels any failure in this iteration with the row's name, since all rows share one
        // test body.
        SCOPED_TRACE(c.name);
        const LauncherLoginOutcome outcome = c.call();
        EXPECT_EQ(outcome.success, c.success);
        // The message is compared as text, so even a changed punctuation mark fails.
        EXPECT_EQ(outcome.message, c.message);
    }
}

// A default state is expected to be downloading, with a total well above one frame's worth of
// bytes.
TEST(SimulateGameDownload, AdvancesByTheTruncatedRateAndCompletes) {
    LauncherUiState state;
    SimulateGameDownload(state, 1.0 / 60.0, true);
    // 3984588.8 / 60 is 66409.81..., and the cast truncates it to 66409.
    EXPECT_EQ(state.downloadedBytes, 66409u);
    EXPECT_DOUBLE_EQ(state.bytesPerSecond, 3984588.8);
    EXPECT_TRUE(state.downloading);

    // A frame time of 0 moves nothing but keeps the rate while downloading.
    SimulateGameDownload(state, 0.0, true);
    EXPECT_EQ(state.downloadedBytes, 66409u);
    EXPECT_DOUBLE_EQ(state.bytesPerSecond, 3984588.8);

    // Ten bytes short of the total means one 1/60 s step overshoots, which checks the clamp to
    // totalBytes.
    state.downloadedBytes = state.totalBytes - 10;
    SimulateGameDownload(state, 1.0 / 60.0, true);
    EXPECT_EQ(state.downloadedBytes, state.totalBytes);
    EXPECT_FALSE(state.downloading);
    EXPECT_TRUE(state.readyToLaunch);
    EXPECT_EQ(state.bytesPerSecond, 0.0);
    // The step never writes downloadStatus, so its default text survives completion.
    EXPECT_EQ(state.downloadStatus, "Downloading game update");
}

// The two passes cover the two ways into the rate-clearing path: simulation off while downloading,
// and simulation on while idle.
TEST(SimulateGameDownload, OnlyClearsTheRateWhenOffOrNotDownloading) {
    for (const bool simulate : {false, true}) {
        LauncherUiState state;
        // Downloading is true only in the pass where simulation is off, so no pass advances the
        // download.
        state.downloading = simulate ? false : true;
        state.bytesPerSecond = 123.0;
        state.downloadedBytes = 5;
        SimulateGameDownload(state, 0.5, simulate);
        EXPECT_EQ(state.bytesPerSecond, 0.0);
        EXPECT_EQ(state.downloadedBytes, 5u);
        EXPECT_FALSE(state.readyToLaunch);
    }
}

// With nothing to fetch, the first step adds 66409 bytes, then clamps back to zero and completes.
TEST(SimulateGameDownload, NothingToFetchCompletesOnTheFirstStep) {
    LauncherUiState state;
    state.totalBytes = 0;
    SimulateGameDownload(state, 1.0 / 60.0, true);
    EXPECT_EQ(state.downloadedBytes, 0u);
    EXPECT_TRUE(state.readyToLaunch);
    EXPECT_FALSE(state.downloading);
    EXPECT_EQ(state.bytesPerSecond, 0.0);
}

}  // namespace
}  // namespace Gloamvale::Platform
