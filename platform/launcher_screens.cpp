#include "platform/launcher_screens.h"

#include <cstdio>

#include "core/secret_wipe.h"
#include "platform/offline_responders.h"
#include "platform/widgets.h"

namespace Gloamvale::Platform {
namespace {

constexpr std::uint32_t kAccent = 0xffd6b93f;
constexpr std::uint32_t kAccentText = 0xff1b1404;
constexpr std::uint32_t kHeading = 0xfff5ede9;
constexpr std::uint32_t kLabel = 0xffbea89c;
constexpr std::uint32_t kCaption = 0xff8c796e;
constexpr std::uint32_t kGreen = 0xff9ad346;
constexpr std::uint32_t kRed = 0xff4a4be2;
constexpr std::uint32_t kCardFill = 0x0cffffff;
constexpr std::uint32_t kCardBorder = 0x28ffffff;
constexpr std::uint32_t kPlainFill = 0x10ffffff;
constexpr float kButtonRadius = 7.0f;
// Shown when PLAY started nothing and the play slot gave no reason.
constexpr const char* kPlayFailedText = "The game could not be started.";

struct Layout {
    float cx;
    float w;
    float h;
};

Layout LayoutOf(const LauncherScreenContext& c) {
    return Layout{static_cast<float>(c.config.width) / 2.0f, static_cast<float>(c.config.width),
                  static_cast<float>(c.config.height)};
}

// Sets the status line from an outcome: its own message, else the fixed text.
void ShowOutcome(LauncherFormState& form, const LauncherLoginOutcome& outcome, const char* successText,
                 const char* failureText) {
    if (!outcome.message.empty()) {
        form.statusMessage = outcome.message;
    } else {
        form.statusMessage = outcome.success ? successText : failureText;
    }
}

void CycleFocus(LauncherFormState& form, std::int32_t fieldCount) {
    form.focusedField = form.focusedField >= fieldCount ? 1 : form.focusedField + 1;
}

void BackToLogin(LauncherFormState& form) {
    form.screen = LauncherScreen::Login;
    form.focusedField = 1;
    form.statusMessage.clear();
}

bool PlainButton(LauncherScreenContext& c, const FRect& rect, const char* label) {
    return DrawButton(c.renderer, *c.fonts.body, c.input, rect, label, true, kPlainFill, kHeading, kButtonRadius);
}

bool PrimaryButton(LauncherScreenContext& c, const FRect& rect, const char* label) {
    return DrawButton(c.renderer, *c.fonts.body, c.input, rect, label, true, kAccent, kAccentText, kButtonRadius);
}

void Card(LauncherScreenContext& c, const FRect& rect) {
    DrawBorderedRoundedRect(c.renderer, rect, 10.0f, kCardFill, kCardBorder);
}

void Label(LauncherScreenContext& c, const char* text, float x, float y) {
    DrawGuiText(*c.fonts.small, text, x, y, kLabel);
}

void Field(LauncherScreenContext& c, const FRect& rect, std::string& value, bool masked, std::int32_t number,
           const char* placeholder) {
    DrawTextField(c.renderer, *c.fonts.body, c.input, rect, value, masked, number, c.form.focusedField, c.ticksMs,
                  placeholder);
}

void StatusMessage(LauncherScreenContext& c, float x, float y) {
    if (!c.form.statusMessage.empty()) {
        DrawGuiText(*c.fonts.small, c.form.statusMessage, x, y, kRed);
    }
}

// The plain logo text and caption above the forms other than the login.
void FormHeader(LauncherScreenContext& c, float logoY, const char* caption, float captionY, float captionSpacing) {
    const Layout l = LayoutOf(c);
    DrawCenteredText(*c.fonts.title, c.config.logoText, l.cx, logoY, kAccent, 12.0f);
    DrawCenteredText(*c.fonts.small, caption, l.cx, captionY, kCaption, captionSpacing);
}

void StepLogin(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    LauncherFormState& form = c.form;
    if (c.input.tabPressed) {
        CycleFocus(form, 2);
    }
    DrawCenteredLogo(*c.fonts.logo, c.config.logoText, l.cx, 104.0f, 8.0f);
    DrawCenteredText(*c.fonts.small, c.config.versionTag, l.cx, 178.0f, kCaption, 4.0f);
    const float statusWidth = MeasureText(*c.fonts.body, c.ui.serviceStatus);
    const float x0 = l.cx - (statusWidth + 20.0f) / 2.0f;
    FillCircle(c.renderer, x0 + 5.0f, 208.0f, 5.0f, c.ui.accountOnline ? kGreen : kRed);
    DrawGuiText(*c.fonts.body, c.ui.serviceStatus, x0 + 20.0f, 198.0f, kLabel);

    Card(c, FRect{l.cx - 192.0f, 248.0f, 384.0f, 304.0f});
    DrawGuiText(*c.fonts.heading, "Log in", l.cx - 166.0f, 266.0f, kHeading);
    Label(c, "Account email", l.cx - 166.0f, 308.0f);
    Field(c, FRect{l.cx - 166.0f, 328.0f, 332.0f, 36.0f}, form.email, false, 1, kEmailPlaceholder);
    Label(c, "Password", l.cx - 166.0f, 374.0f);
    Field(c, FRect{l.cx - 166.0f, 394.0f, 332.0f, 36.0f}, form.password, true, 2, "");
    DrawCheckbox(c.renderer, c.input, FRect{l.cx - 166.0f, 446.0f, 16.0f, 16.0f}, form.remember);
    Label(c, "Remember me", l.cx - 142.0f, 446.0f);
    DrawGuiText(*c.fonts.small, "Create account", l.cx + 42.0f, 446.0f, kGreen);
    DrawGuiText(*c.fonts.small, "Forgot password", l.cx - 166.0f, 474.0f, kCaption);
    DrawGuiText(*c.fonts.small, "Verify token", l.cx - 34.0f, 474.0f, kCaption);
    DrawGuiText(*c.fonts.small, "Resend", l.cx + 108.0f, 474.0f, kCaption);
    StatusMessage(c, l.cx - 166.0f, 508.0f);
    DrawGuiText(*c.fonts.small, "Settings", 40.0f, l.h - 48.0f, kCaption);
    const bool exitClicked = PlainButton(c, FRect{l.w - 230.0f, l.h - 60.0f, 96.0f, 38.0f}, "Exit");
    const bool loginClicked = PrimaryButton(c, FRect{l.w - 124.0f, l.h - 60.0f, 104.0f, 38.0f}, "Log in");

    if (exitClicked) {
        c.quit = true;
    }
    if (c.input.clicked) {
        const float mx = c.input.mouseX;
        const float my = c.input.mouseY;
        if (PointInRect(mx, my, FRect{l.cx + 28.0f, 438.0f, 140.0f, 28.0f})) {
            form.statusMessage.clear();
            form.focusedField = 1;
            form.screen = LauncherScreen::CreateAccount;
        }
        if (PointInRect(mx, my, FRect{l.cx - 170.0f, 468.0f, 130.0f, 28.0f})) {
            form.statusMessage.clear();
            form.focusedField = 1;
            form.screen = LauncherScreen::RequestPasswordReset;
        }
        if (PointInRect(mx, my, FRect{l.cx - 38.0f, 468.0f, 104.0f, 28.0f})) {
            form.token.clear();
            form.statusMessage.clear();
            form.focusedField = 1;
            form.screen = LauncherScreen::VerifyEmail;
        }
        if (PointInRect(mx, my, FRect{l.cx + 98.0f, 468.0f, 76.0f, 28.0f})) {
            const LauncherLoginOutcome outcome = c.config.onResendVerification
                                                     ? c.config.onResendVerification(form.email)
                                                     : OfflineEmailRequest(form.email);
            ShowOutcome(form, outcome, "Verification request accepted.", "Verification request failed.");
        }
    }
    if (loginClicked || c.input.enterPressed) {
        const LauncherLoginOutcome outcome = c.config.onLogin
                                                 ? c.config.onLogin(form.email, form.password, form.remember)
                                                 : OfflineLogin(form.email, form.password, form.remember);
        if (!outcome.success) {
            form.statusMessage = outcome.message.empty() ? "Sign in failed." : outcome.message;
        } else {
            form.statusMessage.clear();
            Core::WipeSecret(form.password);  // signed in: the window needs it no longer
            c.result.signedIn = true;
            if (c.config.onRememberEmail) {
                c.config.onRememberEmail(form.email, form.remember);
            }
            form.screen = LauncherScreen::Main;
        }
    }
}

void StepCreateAccount(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    LauncherFormState& form = c.form;
    if (c.input.tabPressed) {
        CycleFocus(form, 4);
    }
    FormHeader(c, 84.0f, "Create a Gloamvale account", 136.0f, 2.0f);
    Card(c, FRect{l.cx - 215.0f, 178.0f, 430.0f, 360.0f});
    DrawGuiText(*c.fonts.heading, "Sign up", l.cx - 189.0f, 196.0f, kHeading);
    Label(c, "Account email", l.cx - 189.0f, 238.0f);
    Field(c, FRect{l.cx - 189.0f, 258.0f, 378.0f, 34.0f}, form.email, false, 1, kEmailPlaceholder);
    Label(c, "Display name", l.cx - 189.0f, 298.0f);
    Field(c, FRect{l.cx - 189.0f, 318.0f, 378.0f, 34.0f}, form.displayName, false, 2, "Pilot name");
    Label(c, "Password", l.cx - 189.0f, 358.0f);
    Field(c, FRect{l.cx - 189.0f, 378.0f, 378.0f, 34.0f}, form.password, true, 3, "");
    Label(c, "Confirm password", l.cx - 189.0f, 418.0f);
    Field(c, FRect{l.cx - 189.0f, 438.0f, 378.0f, 34.0f}, form.confirmPassword, true, 4, "");
    StatusMessage(c, l.cx - 189.0f, 480.0f);
    const bool back = PlainButton(c, FRect{l.cx - 9.0f, 492.0f, 96.0f, 36.0f}, "Back");
    const bool create = PrimaryButton(c, FRect{l.cx + 97.0f, 492.0f, 92.0f, 36.0f}, "Create");

    if (back) {
        BackToLogin(form);
    }
    if (create || c.input.enterPressed) {
        const LauncherLoginOutcome outcome =
            c.config.onCreateAccount
                ? c.config.onCreateAccount(form.email, form.displayName, form.password, form.confirmPassword)
                : OfflineCreateAccount(form.email, form.displayName, form.password, form.confirmPassword);
        ShowOutcome(form, outcome, "Account request accepted. Check your email.", "Account creation failed.");
        if (outcome.success) {
            form.screen = LauncherScreen::Login;
            form.focusedField = 1;
            form.confirmPassword.clear();
        }
    }
}

void StepVerifyEmail(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    LauncherFormState& form = c.form;
    FormHeader(c, 104.0f, "Email verification", 156.0f, 4.0f);
    Card(c, FRect{l.cx - 215.0f, 218.0f, 430.0f, 260.0f});
    DrawGuiText(*c.fonts.heading, "Verify email", l.cx - 189.0f, 236.0f, kHeading);
    Label(c, "Paste the token from your verification link", l.cx - 189.0f, 280.0f);
    Field(c, FRect{l.cx - 189.0f, 302.0f, 378.0f, 36.0f}, form.token, false, 1, "verification token");
    StatusMessage(c, l.cx - 189.0f, 356.0f);
    const bool back = PlainButton(c, FRect{l.cx - 9.0f, 416.0f, 96.0f, 36.0f}, "Back");
    const bool verify = PrimaryButton(c, FRect{l.cx + 97.0f, 416.0f, 92.0f, 36.0f}, "Verify");

    if (back) {
        BackToLogin(form);
    }
    if (verify || c.input.enterPressed) {
        const LauncherLoginOutcome outcome =
            c.config.onVerifyEmail ? c.config.onVerifyEmail(form.token) : OfflineVerifyEmail(form.token);
        ShowOutcome(form, outcome, "Email verified. Log in.", "Email verification failed.");
        if (outcome.success) {
            form.screen = LauncherScreen::Login;
            form.focusedField = 1;
            form.token.clear();
        }
    }
}

void StepRequestPasswordReset(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    LauncherFormState& form = c.form;
    FormHeader(c, 118.0f, "Password reset", 170.0f, 4.0f);
    Card(c, FRect{l.cx - 192.0f, 248.0f, 384.0f, 220.0f});
    DrawGuiText(*c.fonts.heading, "Reset password", l.cx - 166.0f, 266.0f, kHeading);
    Label(c, "Account email", l.cx - 166.0f, 318.0f);
    Field(c, FRect{l.cx - 166.0f, 338.0f, 332.0f, 36.0f}, form.email, false, 1, kEmailPlaceholder);
    StatusMessage(c, l.cx - 166.0f, 386.0f);
    const bool back = PlainButton(c, FRect{l.cx - 32.0f, 416.0f, 96.0f, 36.0f}, "Back");
    const bool send = PrimaryButton(c, FRect{l.cx + 74.0f, 416.0f, 92.0f, 36.0f}, "Send");

    if (back) {
        BackToLogin(form);
    }
    if (send || c.input.enterPressed) {
        const LauncherLoginOutcome outcome = c.config.onRequestPasswordReset
                                                 ? c.config.onRequestPasswordReset(form.email)
                                                 : OfflineEmailRequest(form.email);
        ShowOutcome(form, outcome, "Password reset request accepted.", "Password reset request failed.");
        if (outcome.success) {
            form.screen = LauncherScreen::CompletePasswordReset;
            form.focusedField = 1;
            form.token.clear();
            form.newPassword.clear();
            form.confirmNewPassword.clear();
        }
    }
}

void StepCompletePasswordReset(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    LauncherFormState& form = c.form;
    if (c.input.tabPressed) {
        CycleFocus(form, 3);
    }
    FormHeader(c, 84.0f, "Complete password reset", 136.0f, 2.0f);
    Card(c, FRect{l.cx - 215.0f, 178.0f, 430.0f, 330.0f});
    DrawGuiText(*c.fonts.heading, "Set new password", l.cx - 189.0f, 196.0f, kHeading);
    Label(c, "Reset token", l.cx - 189.0f, 238.0f);
    Field(c, FRect{l.cx - 189.0f, 258.0f, 378.0f, 34.0f}, form.token, false, 1, "reset token");
    Label(c, "New password", l.cx - 189.0f, 298.0f);
    Field(c, FRect{l.cx - 189.0f, 318.0f, 378.0f, 34.0f}, form.newPassword, true, 2, "");
    Label(c, "Confirm new password", l.cx - 189.0f, 358.0f);
    Field(c, FRect{l.cx - 189.0f, 378.0f, 378.0f, 34.0f}, form.confirmNewPassword, true, 3, "");
    StatusMessage(c, l.cx - 189.0f, 422.0f);
    const bool back = PlainButton(c, FRect{l.cx - 9.0f, 452.0f, 96.0f, 36.0f}, "Back");
    const bool reset = PrimaryButton(c, FRect{l.cx + 97.0f, 452.0f, 92.0f, 36.0f}, "Reset");

    if (back) {
        BackToLogin(form);
    }
    if (reset || c.input.enterPressed) {
        const LauncherLoginOutcome outcome =
            c.config.onCompletePasswordReset
                ? c.config.onCompletePasswordReset(form.token, form.newPassword, form.confirmNewPassword)
                : OfflineCompletePasswordReset(form.token, form.newPassword, form.confirmNewPassword);
        ShowOutcome(form, outcome, "Password reset completed. Log in.", "Password reset failed.");
        if (outcome.success) {
            form.screen = LauncherScreen::Login;
            form.focusedField = 1;
            form.password.clear();
            form.confirmPassword.clear();
            form.newPassword.clear();
            form.confirmNewPassword.clear();
            form.token.clear();
        }
    }
}

std::string DownloadLine(const LauncherUiState& ui, double fraction) {
    if (ui.totalBytes == 0) {
        return ui.downloadStatus;  // a check or an unpacking: nothing to count
    }
    const std::uint64_t left = ui.totalBytes > ui.downloadedBytes ? ui.totalBytes - ui.downloadedBytes : 0;
    char percent[32];
    std::snprintf(percent, sizeof(percent), "%d%% - ", static_cast<int>(fraction * 100.0));
    return ui.downloadStatus + "  -  " + FormatMegabytes(left) + " left  -  " + percent +
           FormatMegabytesPerSecond(ui.bytesPerSecond);
}

void StepMain(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    const LauncherUiState& ui = c.ui;
    FontAtlas& small = *c.fonts.small;

    const float badgeWidth = MeasureSpacedText(small, "CLOSED BETA", 2.0f) + 52.0f;
    const float badgeLeft = l.cx - badgeWidth / 2.0f;
    DrawBorderedRoundedRect(c.renderer, FRect{badgeLeft, 76.0f, badgeWidth, 30.0f}, 15.0f, 0xcd2a1c0c, 0xff68541f);
    FillCircle(c.renderer, badgeLeft + 22.0f, 91.0f, 4.0f, kGreen);
    DrawSpacedText(small, "CLOSED BETA", badgeLeft + 34.0f, 85.0f, 0xffe2d29f, 2.0f);

    DrawCenteredLogo(*c.fonts.logo, c.config.logoText, l.cx, 130.0f, 8.0f);
    DrawCenteredText(*c.fonts.body, c.config.tagline, l.cx, 218.0f, kLabel, 1.0f);

    const bool playEnabled = ui.readyToLaunch && !ui.downloading;
    if (playEnabled) {
        FillRoundedRect(c.renderer, FRect{l.cx - 128.0f, 274.0f, 256.0f, 84.0f}, 42.0f, 0x18d6b93f);
        FillRoundedRect(c.renderer, FRect{l.cx - 118.0f, 282.0f, 236.0f, 68.0f}, 34.0f, 0x28d6b93f);
    }
    const bool playClicked =
        DrawButton(c.renderer, *c.fonts.heading, c.input, FRect{l.cx - 110.0f, 288.0f, 220.0f, 56.0f}, "PLAY",
                   playEnabled, kAccent, kAccentText, 28.0f);

    const double fraction =
        ui.totalBytes == 0 ? 1.0 : static_cast<double>(ui.downloadedBytes) / static_cast<double>(ui.totalBytes);
    if (ui.downloading) {
        DrawCenteredText(small, DownloadLine(ui, fraction), l.cx, 378.0f, kLabel, 0.0f);
        if (ui.totalBytes != 0) {
            DrawProgressBar(c.renderer, FRect{l.cx - 170.0f, 398.0f, 340.0f, 5.0f}, fraction);
        }
    } else {
        std::string text;
        const bool failed = !ui.updateFailure.empty();
        if (failed) {
            text = ui.downloadStatus + "  -  " + ui.updateFailure;
        } else if (ui.readyToLaunch) {
            text = "Up to date  -  ready to launch";
        } else if (!ui.downloadStatus.empty()) {
            text = ui.downloadStatus;
        } else {
            text = "Game is not ready to launch";
        }
        DrawCenteredText(small, text, l.cx, 380.0f, ui.readyToLaunch && !failed ? kGreen : kRed, 1.0f);
    }

    const float y0 = l.h - 74.0f;
    FillRect(c.renderer, FRect{0.0f, y0, l.w, 74.0f}, 0xeb23140d);
    FillRect(c.renderer, FRect{0.0f, y0, l.w, 1.0f}, kCardBorder);
    const std::string& host = c.config.serverHost.empty() ? DefaultLauncherServerHost() : c.config.serverHost;
    const std::string cardValues[3] = {
        c.config.news.empty() ? std::string("First ship flight") : c.config.news[0].title,
        c.config.news.size() < 2 ? std::string("Closed beta is open") : c.config.news[1].title,
        host + (ui.gameServerOnline ? " online" : " offline"),
    };
    const char* cardTitles[3] = {"LATEST BUILD", "NEWS", "SERVER"};
    for (int i = 0; i < 3; ++i) {
        const float x = static_cast<float>(i) * l.w / 3.0f;
        if (i > 0) {
            FillRect(c.renderer, FRect{x, y0 + 14.0f, 1.0f, 46.0f}, kCardBorder);
        }
        DrawSpacedText(small, cardTitles[i], x + 22.0f, y0 + 16.0f, kCaption, 1.5f);
        const std::uint32_t valueColor = i < 2 ? kHeading : (ui.gameServerOnline ? kAccent : kRed);
        DrawGuiText(*c.fonts.body, cardValues[i], x + 22.0f, y0 + 38.0f, valueColor);
    }

    if (!ui.serviceStatus.empty()) {
        FillCircle(c.renderer, 26.0f, y0 - 22.0f, 4.0f, ui.accountOnline ? kGreen : kRed);
        DrawGuiText(small, ui.serviceStatus, 38.0f, y0 - 30.0f, kLabel);
    }
    if (!c.config.versionLine.empty()) {
        DrawGuiText(small, c.config.versionLine, l.w - MeasureText(small, c.config.versionLine) - 24.0f, y0 - 30.0f,
                    kCaption);
    }
    // The main screen's "Settings" button has no action.
    DrawButton(c.renderer, small, c.input, FRect{20.0f, 50.0f, 92.0f, 30.0f}, "Settings", true, 0x0effffff, kLabel,
               kButtonRadius);

    if (!c.form.statusMessage.empty()) {
        DrawGuiText(small, c.form.statusMessage, l.cx - MeasureText(small, c.form.statusMessage) / 2.0f, 414.0f, kRed);
    }

    if (playClicked) {
        // The window closes only once the client runs; otherwise it says why
        // and PLAY stays for another try.
        const LauncherPlayOutcome outcome = c.config.onPlay ? c.config.onPlay() : LauncherPlayOutcome{.started = true};
        if (outcome.started) {
            c.form.statusMessage.clear();
            c.result.launchRequested = true;
            c.quit = true;
        } else {
            c.form.statusMessage = outcome.message.empty() ? std::string(kPlayFailedText) : outcome.message;
        }
    }
}

}  // namespace

LauncherFormState MakeInitialFormState(const LauncherWindowConfig& config) {
    LauncherFormState form;
    form.screen = config.devSignedIn ? LauncherScreen::Main : LauncherScreen::Login;
    form.focusedField = config.rememberedEmail.empty() ? 1 : 2;
    form.email = config.rememberedEmail;
    form.remember = !config.rememberedEmail.empty();
    return form;
}

bool BakeLauncherFonts(LauncherFonts& fonts, Renderer* renderer, const std::string& fontPath) {
    FontAtlasPtr* slots[] = {&fonts.logo, &fonts.title, &fonts.heading, &fonts.body, &fonts.small};
    const float sizes[] = {54.0f, 40.0f, 22.0f, 17.0f, 13.0f};
    for (int i = 0; i < 5; ++i) {
        *slots[i] = CreateFontAtlas();
        if (!BakeFontAtlas(**slots[i], renderer, fontPath, sizes[i])) {
            return false;
        }
    }
    return true;
}

void ReleaseLauncherFonts(LauncherFonts& fonts) {
    DestroyFontAtlas(fonts.logo);
    DestroyFontAtlas(fonts.title);
    DestroyFontAtlas(fonts.heading);
    DestroyFontAtlas(fonts.body);
    DestroyFontAtlas(fonts.small);
}

void StepLauncherScreen(LauncherScreenContext& context) {
    switch (context.form.screen) {
        case LauncherScreen::Login:
            StepLogin(context);
            break;
        case LauncherScreen::CreateAccount:
            StepCreateAccount(context);
            break;
        case LauncherScreen::VerifyEmail:
            StepVerifyEmail(context);
            break;
        case LauncherScreen::RequestPasswordReset:
            StepRequestPasswordReset(context);
            break;
        case LauncherScreen::CompletePasswordReset:
            StepCompletePasswordReset(context);
            break;
        case LauncherScreen::Main:
            StepMain(context);
            break;
    }
}

}  // namespace Gloamvale::Platform
