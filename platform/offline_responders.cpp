/*
 * Answers the launcher's account forms without any service, and moves a simulated game download
 * forward. Each responder checks its fields in a fixed order and returns the first failing text
 * with success false, or else a fixed success text. Only emptiness is tested, so whitespace counts
 * as filled. SimulateGameDownload runs once per frame on the launcher state, adding bytes at a
 * constant rate until the total is reached.
 */
#include "platform/offline_responders.h"

namespace Gloamvale::Platform {
namespace {

// The two helpers differ only in the success flag they put into the outcome.
LauncherLoginOutcome RefuseAccountForm(const char* message) { return {false, message}; }
LauncherLoginOutcome Succeed(const char* message) { return {true, message}; }

}  // namespace

// The remember flag is unnamed and ignored, and success carries an empty message.
LauncherLoginOutcome OfflineLogin(const std::string& email, const std::string& password, bool) {
    if (email.empty() || password.empty()) {
        return RefuseAccountForm("Enter your account email and password.");
    }
    return Succeed("");
}

LauncherLoginOutcome OfflineCreateAccount(const std::string& email, const std::string& displayName,
                                          const std::string& password, const std::string& confirmation) {
    // The required fields are checked before the passwords are compared, so a form missing a field
    // reports that even when its passwords also differ.
    if (email.empty() || displayName.empty() || password.empty()) {
        return RefuseAccountForm("Enter email, display name, and password.");
    }
    if (password != confirmation) {
        return RefuseAccountForm("Passwords must match.");
    }
    return Succeed("Account request accepted. Check your email.");
}

LauncherLoginOutcome OfflineEmailRequest(const std::string& email) {
    if (email.empty()) {
        return RefuseAccountForm("Enter your account email first.");
    }
    return Succeed("Request accepted.");
}

LauncherLoginOutcome OfflineVerifyEmail(const std::string& token) {
    if (token.empty()) {
        return RefuseAccountForm("Paste the token from your email link.");
    }
    return Succeed("Token accepted.");
}

LauncherLoginOutcome OfflineCompletePasswordReset(const std::string& token, const std::string& newPassword,
                                                  const std::string& confirmation) {
    if (token.empty()) {
        return RefuseAccountForm("Paste the reset token from your email link.");
    }
    if (newPassword.empty()) {
        return RefuseAccountForm("Enter a new password.");
    }
    if (newPassword != confirmation) {
        return RefuseAccountForm("Passwords must match.");
    }
    return Succeed("Password reset completed.");
}

void SimulateGameDownload(LauncherUiState& state, double frameSeconds, bool simulate) {
    if (simulate && state.downloading) {
        state.bytesPerSecond = kSimulatedBytesPerSecond;
        if (frameSeconds > 0.0) {
            // The cast truncates each step, so 1/60 s adds 66409 bytes, not 66409.81.
            state.downloadedBytes += static_cast<std::uint64_t>(frameSeconds * kSimulatedBytesPerSecond);
        }
        if (state.downloadedBytes < state.totalBytes) {
            // An unfinished download returns here and keeps the simulated rate shown.
            return;
        }
        // This clamps an overshoot to the total, including a total of zero.
        state.downloadedBytes = state.totalBytes;
        state.downloading = false;
        state.readyToLaunch = true;
    }
    // This is reached when simulation is off, when nothing is downloading, or when the download
    // has just finished.
    state.bytesPerSecond = 0.0;
}

}  // namespace Gloamvale::Platform
