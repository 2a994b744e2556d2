#include "platform/launcher_screens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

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
// A form's "Back" and action buttons: their height, and how far from the
// column's right edge they reach.
constexpr float kButtonHeight = 36.0f;
constexpr float kFormButtonsWidth = 198.0f;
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

// Tab moves the keyboard to the next field, from the last back to the
// first; a form of one field keeps its focus.
void CycleFocusOnTab(LauncherScreenContext& c, std::size_t fieldCount) {
    if (c.input.tabPressed && fieldCount > 1) {
        const auto count = static_cast<std::int32_t>(fieldCount);
        c.form.focusedField = c.form.focusedField >= count ? 1 : c.form.focusedField + 1;
    }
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

void Label(LauncherScreenContext& c, const char* text, float x, float y) {
    DrawGuiText(*c.fonts.small, text, x, y, kLabel);
}

// Status texts wrap into lines this far above the window's bottom edge at most.
constexpr float kBottomMargin = 8.0f;
// Room kept between a status text and the buttons or card edge below it.
constexpr float kStatusGap = 8.0f;

float SmallLineHeight(const LauncherScreenContext& c) { return FontAtlasLineHeight(*c.fonts.small); }

// `text` wrapped into lines `width` wide from `y`, as many as fit above
// `bottom` (one at least).
std::vector<std::string> WrapStatus(const LauncherScreenContext& c, std::string_view text, float width, float spacing,
                                    float y, float bottom) {
    if (text.empty()) {
        return {};
    }
    const float lines = std::floor((bottom - y) / SmallLineHeight(c));
    return WrapText(*c.fonts.small, text, width, spacing, static_cast<std::size_t>(std::max(lines, 1.0f)));
}

float LinesHeight(const LauncherScreenContext& c, const std::vector<std::string>& lines) {
    return static_cast<float>(lines.size()) * SmallLineHeight(c);
}

// The lines of a form's status message, each from `x`, one under the other.
void StatusMessage(LauncherScreenContext& c, const std::vector<std::string>& lines, float x, float y) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        DrawGuiText(*c.fonts.small, lines[i], x, y + static_cast<float>(i) * SmallLineHeight(c), kRed);
    }
}

// One text field of an account form: its label, the form text it edits, and
// how it shows. Its place in the table is its place in the tab order.
struct AccountFormField {
    const char* label;
    std::string LauncherFormState::*value;
    bool masked;
    const char* placeholder;
};

// A form's column: its fields `width` wide from `left` of the window's
// centre, the first label at `firstLabelY` and each next `pitch` lower, each
// field `fieldGap` below its label. The card reaches 26 px past the column
// on both sides, its heading 18 px below the card's top, and the two
// buttons end at the column's right edge.
struct AccountFormColumn {
    float left;
    float width;
    float firstLabelY;
    float pitch;
    float fieldGap;
    float fieldHeight;
    float cardTop;
    float cardHeight;
    const char* heading;
};

// The card, `grown` taller than the column says so that the status text
// fits, its heading, then each field under its label, in tab order.
void DrawFormCard(LauncherScreenContext& c, const AccountFormColumn& column, std::span<const AccountFormField> fields,
                  float grown) {
    const float x = LayoutOf(c).cx + column.left;
    DrawBorderedRoundedRect(c.renderer,
                            FRect{x - 26.0f, column.cardTop, column.width + 52.0f, column.cardHeight + grown}, 10.0f,
                            kCardFill, kCardBorder);
    DrawGuiText(*c.fonts.heading, column.heading, x, column.cardTop + 18.0f, kHeading);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const AccountFormField& field = fields[i];
        const float labelY = column.firstLabelY + static_cast<float>(i) * column.pitch;
        Label(c, field.label, x, labelY);
        DrawTextField(c.renderer, *c.fonts.body, c.input,
                      FRect{x, labelY + column.fieldGap, column.width, column.fieldHeight}, c.form.*field.value,
                      field.masked, static_cast<std::int32_t>(i) + 1, c.form.focusedField, c.ticksMs,
                      field.placeholder);
    }
}

// A form other than the login: its header, card and fields, a status line,
// "Back" and the form's own button, which (or Enter) sends it through its
// slot, or its offline stand-in. What the answer says is shown; an accepted
// form moves on as `accepted` says.
struct AccountForm {
    float logoY;
    const char* caption;  // 52 px below the logo
    float captionSpacing;
    AccountFormColumn column;
    std::span<const AccountFormField> fields;
    float statusY;
    float buttonsY;
    const char* action;
    LauncherLoginOutcome (*send)(const LauncherWindowConfig& config, const LauncherFormState& form);
    const char* acceptedText;
    const char* refusedText;
    void (*accepted)(LauncherFormState& form);
};

constexpr AccountFormField kLoginFields[] = {
    {"Account email", &LauncherFormState::email, false, kEmailPlaceholder},
    {"Password", &LauncherFormState::password, true, ""},
};
constexpr AccountFormColumn kLoginColumn{.left = -166.0f,
                                         .width = 332.0f,
                                         .firstLabelY = 308.0f,
                                         .pitch = 66.0f,
                                         .fieldGap = 20.0f,
                                         .fieldHeight = 36.0f,
                                         .cardTop = 248.0f,
                                         .cardHeight = 304.0f,
                                         .heading = "Log in"};
constexpr float kLoginStatusY = 508.0f;

constexpr AccountFormField kCreateAccountFields[] = {
    {"Account email", &LauncherFormState::email, false, kEmailPlaceholder},
    {"Display name", &LauncherFormState::displayName, false, "Pilot name"},
    {"Password", &LauncherFormState::password, true, ""},
    {"Confirm password", &LauncherFormState::confirmPassword, true, ""},
};
constexpr AccountForm kCreateAccountForm{
    .logoY = 84.0f,
    .caption = "Create a Gloamvale account",
    .captionSpacing = 2.0f,
    .column = {.left = -189.0f,
               .width = 378.0f,
               .firstLabelY = 238.0f,
               .pitch = 60.0f,
               .fieldGap = 20.0f,
               .fieldHeight = 34.0f,
               .cardTop = 178.0f,
               .cardHeight = 360.0f,
               .heading = "Sign up"},
    .fields = kCreateAccountFields,
    .statusY = 480.0f,
    .buttonsY = 492.0f,
    .action = "Create",
    .send =
        [](const LauncherWindowConfig& config, const LauncherFormState& form) {
            return config.onCreateAccount
                       ? config.onCreateAccount(form.email, form.displayName, form.password, form.confirmPassword)
                       : OfflineCreateAccount(form.email, form.displayName, form.password, form.confirmPassword);
        },
    .acceptedText = "Account request accepted. Check your email.",
    .refusedText = "Account creation failed.",
    .accepted =
        [](LauncherFormState& form) {
            form.screen = LauncherScreen::Login;
            form.focusedField = 1;
            form.confirmPassword.clear();
        },
};

constexpr AccountFormField kVerifyEmailFields[] = {
    {"Paste the token from your verification link", &LauncherFormState::token, false, "verification token"},
};
constexpr AccountForm kVerifyEmailForm{
    .logoY = 104.0f,
    .caption = "Email verification",
    .captionSpacing = 4.0f,
    .column = {.left = -189.0f,
               .width = 378.0f,
               .firstLabelY = 280.0f,
               .pitch = 0.0f,
               .fieldGap = 22.0f,
               .fieldHeight = 36.0f,
               .cardTop = 218.0f,
               .cardHeight = 260.0f,
               .heading = "Verify email"},
    .fields = kVerifyEmailFields,
    .statusY = 356.0f,
    .buttonsY = 416.0f,
    .action = "Verify",
    .send =
        [](const LauncherWindowConfig& config, const LauncherFormState& form) {
            return config.onVerifyEmail ? config.onVerifyEmail(form.token) : OfflineVerifyEmail(form.token);
        },
    .acceptedText = "Email verified. Log in.",
    .refusedText = "Email verification failed.",
    .accepted =
        [](LauncherFormState& form) {
            form.screen = LauncherScreen::Login;
            form.focusedField = 1;
            form.token.clear();
        },
};

constexpr AccountFormField kRequestPasswordResetFields[] = {
    {"Account email", &LauncherFormState::email, false, kEmailPlaceholder},
};
constexpr AccountForm kRequestPasswordResetForm{
    .logoY = 118.0f,
    .caption = "Password reset",
    .captionSpacing = 4.0f,
    .column = {.left = -166.0f,
               .width = 332.0f,
               .firstLabelY = 318.0f,
               .pitch = 0.0f,
               .fieldGap = 20.0f,
               .fieldHeight = 36.0f,
               .cardTop = 248.0f,
               .cardHeight = 220.0f,
               .heading = "Reset password"},
    .fields = kRequestPasswordResetFields,
    .statusY = 386.0f,
    .buttonsY = 416.0f,
    .action = "Send",
    .send =
        [](const LauncherWindowConfig& config, const LauncherFormState& form) {
            return config.onRequestPasswordReset ? config.onRequestPasswordReset(form.email)
                                                 : OfflineEmailRequest(form.email);
        },
    .acceptedText = "Password reset request accepted.",
    .refusedText = "Password reset request failed.",
    .accepted =
        [](LauncherFormState& form) {
            form.screen = LauncherScreen::CompletePasswordReset;
            form.focusedField = 1;
            form.token.clear();
            form.newPassword.clear();
            form.confirmNewPassword.clear();
        },
};

constexpr AccountFormField kCompletePasswordResetFields[] = {
    {"Reset token", &LauncherFormState::token, false, "reset token"},
    {"New password", &LauncherFormState::newPassword, true, ""},
    {"Confirm new password", &LauncherFormState::confirmNewPassword, true, ""},
};
constexpr AccountForm kCompletePasswordResetForm{
    .logoY = 84.0f,
    .caption = "Complete password reset",
    .captionSpacing = 2.0f,
    .column = {.left = -189.0f,
               .width = 378.0f,
               .firstLabelY = 238.0f,
               .pitch = 60.0f,
               .fieldGap = 20.0f,
               .fieldHeight = 34.0f,
               .cardTop = 178.0f,
               .cardHeight = 330.0f,
               .heading = "Set new password"},
    .fields = kCompletePasswordResetFields,
    .statusY = 422.0f,
    .buttonsY = 452.0f,
    .action = "Reset",
    .send =
        [](const LauncherWindowConfig& config, const LauncherFormState& form) {
            return config.onCompletePasswordReset
                       ? config.onCompletePasswordReset(form.token, form.newPassword, form.confirmNewPassword)
                       : OfflineCompletePasswordReset(form.token, form.newPassword, form.confirmNewPassword);
        },
    .acceptedText = "Password reset completed. Log in.",
    .refusedText = "Password reset failed.",
    .accepted =
        [](LauncherFormState& form) {
            form.screen = LauncherScreen::Login;
            form.focusedField = 1;
            form.password.clear();
            form.confirmPassword.clear();
            form.newPassword.clear();
            form.confirmNewPassword.clear();
            form.token.clear();
        },
};

// Draws one of the four forms from its table and acts on the frame's input.
void StepAccountForm(LauncherScreenContext& c, const AccountForm& accountForm) {
    const Layout l = LayoutOf(c);
    LauncherFormState& form = c.form;
    CycleFocusOnTab(c, accountForm.fields.size());
    DrawCenteredText(*c.fonts.title, c.config.logoText, l.cx, accountForm.logoY, kAccent, 12.0f);
    DrawCenteredText(*c.fonts.small, accountForm.caption, l.cx, accountForm.logoY + 52.0f, kCaption, accountForm.captionSpacing);
    const float left = l.cx + accountForm.column.left;
    const float right = left + accountForm.column.width;
    // The status text wraps in the column; once it reaches the buttons, they
    // and the card's bottom move down below it.
    const std::vector<std::string> status =
        WrapStatus(c, form.statusMessage, accountForm.column.width, 0.0f, accountForm.statusY,
                   l.h - kBottomMargin - kButtonHeight - kStatusGap);
    const float besideButtonsWidth = accountForm.column.width - kFormButtonsWidth - kStatusGap;
    const bool besideButtons =
        status.size() <= 1 && (status.empty() || MeasureText(*c.fonts.small, status.front()) <= besideButtonsWidth);
    const float shift =
        besideButtons ? 0.0f
                      : std::max(0.0f, accountForm.statusY + LinesHeight(c, status) + kStatusGap - accountForm.buttonsY);
    DrawFormCard(c, accountForm.column, accountForm.fields, shift);
    StatusMessage(c, status, left, accountForm.statusY);
    const float buttonsY = accountForm.buttonsY + shift;
    const bool back = PlainButton(c, FRect{right - kFormButtonsWidth, buttonsY, 96.0f, kButtonHeight}, "Back");
    const bool send = PrimaryButton(c, FRect{right - 92.0f, buttonsY, 92.0f, kButtonHeight}, accountForm.action);

    if (back) {
        BackToLogin(form);
    }
    if (send || c.input.enterPressed) {
        const LauncherLoginOutcome outcome = accountForm.send(c.config, form);
        ShowOutcome(form, outcome, accountForm.acceptedText, accountForm.refusedText);
        if (outcome.success) {
            accountForm.accepted(form);
        }
    }
}

// The links under the login form: each opens another form, or (Resend)
// asks for the verification mail again.
void FollowLoginLinks(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    LauncherFormState& form = c.form;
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
        const LauncherLoginOutcome outcome =
            c.config.onResendVerification ? c.config.onResendVerification(form.email) : OfflineEmailRequest(form.email);
        ShowOutcome(form, outcome, "Verification request accepted.", "Verification request failed.");
    }
}

// Signs in through the login slot, or its offline stand-in; once signed in
// the window needs the password no longer and shows the main screen.
void SubmitLogin(LauncherScreenContext& c) {
    LauncherFormState& form = c.form;
    const LauncherLoginOutcome outcome = c.config.onLogin ? c.config.onLogin(form.email, form.password, form.remember)
                                                          : OfflineLogin(form.email, form.password, form.remember);
    if (!outcome.success) {
        form.statusMessage = outcome.message.empty() ? "Sign in failed." : outcome.message;
        return;
    }
    form.statusMessage.clear();
    Core::WipeSecret(form.password);
    c.result.signedIn = true;
    if (c.config.onRememberEmail) {
        c.config.onRememberEmail(form.email, form.remember);
    }
    form.screen = LauncherScreen::Main;
}

void StepLogin(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    LauncherFormState& form = c.form;
    CycleFocusOnTab(c, std::size(kLoginFields));
    DrawCenteredLogo(*c.fonts.logo, c.config.logoText, l.cx, 104.0f, 8.0f);
    DrawCenteredText(*c.fonts.small, c.config.versionTag, l.cx, 178.0f, kCaption, 4.0f);
    const float statusWidth = MeasureText(*c.fonts.body, c.ui.serviceStatus);
    const float x0 = l.cx - (statusWidth + 20.0f) / 2.0f;
    FillCircle(c.renderer, x0 + 5.0f, 208.0f, 5.0f, c.ui.accountOnline ? kGreen : kRed);
    DrawGuiText(*c.fonts.body, c.ui.serviceStatus, x0 + 20.0f, 198.0f, kLabel);

    // The status text wraps in the column below the links, down to the
    // window's bottom; the card grows to hold it.
    const std::vector<std::string> status =
        WrapStatus(c, form.statusMessage, kLoginColumn.width, 0.0f, kLoginStatusY, l.h - kBottomMargin);
    const float cardBottom = kLoginColumn.cardTop + kLoginColumn.cardHeight;
    DrawFormCard(c, kLoginColumn, kLoginFields,
                 std::max(0.0f, kLoginStatusY + LinesHeight(c, status) + kStatusGap - cardBottom));
    DrawCheckbox(c.renderer, c.input, FRect{l.cx - 166.0f, 446.0f, 16.0f, 16.0f}, form.remember);
    Label(c, "Remember me", l.cx - 142.0f, 446.0f);
    DrawGuiText(*c.fonts.small, "Create account", l.cx + 42.0f, 446.0f, kGreen);
    DrawGuiText(*c.fonts.small, "Forgot password", l.cx - 166.0f, 474.0f, kCaption);
    DrawGuiText(*c.fonts.small, "Verify token", l.cx - 34.0f, 474.0f, kCaption);
    DrawGuiText(*c.fonts.small, "Resend", l.cx + 108.0f, 474.0f, kCaption);
    StatusMessage(c, status, l.cx - 166.0f, kLoginStatusY);
    DrawGuiText(*c.fonts.small, "Settings", 40.0f, l.h - 48.0f, kCaption);
    const bool exitClicked = PlainButton(c, FRect{l.w - 230.0f, l.h - 60.0f, 96.0f, 38.0f}, "Exit");
    const bool loginClicked = PrimaryButton(c, FRect{l.w - 124.0f, l.h - 60.0f, 104.0f, 38.0f}, "Log in");

    if (exitClicked) {
        c.quit = true;
    }
    if (c.input.clicked) {
        FollowLoginLinks(c);
    }
    if (loginClicked || c.input.enterPressed) {
        SubmitLogin(c);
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

// The "CLOSED BETA" badge, the logo and the tagline.
void DrawMainTitle(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    FontAtlas& small = *c.fonts.small;
    const float badgeWidth = MeasureSpacedText(small, "CLOSED BETA", 2.0f) + 52.0f;
    const float badgeLeft = l.cx - badgeWidth / 2.0f;
    DrawBorderedRoundedRect(c.renderer, FRect{badgeLeft, 76.0f, badgeWidth, 30.0f}, 15.0f, 0xcd2a1c0c, 0xff68541f);
    FillCircle(c.renderer, badgeLeft + 22.0f, 91.0f, 4.0f, kGreen);
    DrawSpacedText(small, "CLOSED BETA", badgeLeft + 34.0f, 85.0f, 0xffe2d29f, 2.0f);

    DrawCenteredLogo(*c.fonts.logo, c.config.logoText, l.cx, 130.0f, 8.0f);
    DrawCenteredText(*c.fonts.body, c.config.tagline, l.cx, 218.0f, kLabel, 1.0f);
}

// PLAY, glowing when the game is ready; true when it was clicked.
bool DrawPlayButton(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    const bool playEnabled = c.ui.readyToLaunch && !c.ui.downloading;
    if (playEnabled) {
        FillRoundedRect(c.renderer, FRect{l.cx - 128.0f, 274.0f, 256.0f, 84.0f}, 42.0f, 0x18d6b93f);
        FillRoundedRect(c.renderer, FRect{l.cx - 118.0f, 282.0f, 236.0f, 68.0f}, 34.0f, 0x28d6b93f);
    }
    return DrawButton(c.renderer, *c.fonts.heading, c.input, FRect{l.cx - 110.0f, 288.0f, 220.0f, 56.0f}, "PLAY",
                      playEnabled, kAccent, kAccentText, 28.0f);
}

// How the game stands, when no download runs.
std::string GameStatusLine(const LauncherUiState& ui) {
    if (!ui.updateFailure.empty()) {
        return ui.downloadStatus + "  -  " + ui.updateFailure;
    }
    if (ui.readyToLaunch) {
        return "Up to date  -  ready to launch";
    }
    return ui.downloadStatus.empty() ? std::string("Game is not ready to launch") : ui.downloadStatus;
}

// The main screen's bar along the bottom.
constexpr float kBottomBarHeight = 74.0f;
// The texts under PLAY wrap within the window less this margin on each side...
constexpr float kMainStatusMargin = 40.0f;
// ...and end above the service status line over the bottom bar.
constexpr float kMainStatusBottomGap = 34.0f;
// The reason PLAY started nothing, this far below the first line above it.
constexpr float kPlayMessageOffset = 34.0f;

// Under PLAY: the download's line and bar while it runs, else how the game
// stands, wrapped into centred lines; room for a line of the play message is
// left below when there is one. How far the lines reach below the first.
float DrawUpdateStatus(LauncherScreenContext& c, bool message) {
    const Layout l = LayoutOf(c);
    const LauncherUiState& ui = c.ui;
    const double fraction =
        ui.totalBytes == 0 ? 1.0 : static_cast<double>(ui.downloadedBytes) / static_cast<double>(ui.totalBytes);
    const float y = ui.downloading ? 378.0f : 380.0f;
    const float spacing = ui.downloading ? 0.0f : 1.0f;
    const float bottom = l.h - kBottomBarHeight - kMainStatusBottomGap - (message ? kPlayMessageOffset : 0.0f);
    const std::vector<std::string> lines =
        WrapStatus(c, ui.downloading ? DownloadLine(ui, fraction) : GameStatusLine(ui),
                   l.w - 2.0f * kMainStatusMargin, spacing, y, bottom);
    const std::uint32_t color =
        ui.downloading ? kLabel : (ui.readyToLaunch && ui.updateFailure.empty() ? kGreen : kRed);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        DrawCenteredText(*c.fonts.small, lines[i], l.cx, y + static_cast<float>(i) * SmallLineHeight(c), color,
                         spacing);
    }
    const float below = lines.empty() ? 0.0f : LinesHeight(c, lines) - SmallLineHeight(c);
    if (ui.downloading && ui.totalBytes != 0) {
        DrawProgressBar(c.renderer, FRect{l.cx - 170.0f, 398.0f + below, 340.0f, 5.0f}, fraction);
    }
    return below;
}

// Why PLAY started nothing, in centred lines from `y` down to the service
// status line.
void DrawPlayMessage(LauncherScreenContext& c, float y) {
    const Layout l = LayoutOf(c);
    FontAtlas& small = *c.fonts.small;
    const std::vector<std::string> lines = WrapStatus(c, c.form.statusMessage, l.w - 2.0f * kMainStatusMargin, 0.0f,
                                                      y, l.h - kBottomBarHeight - kMainStatusBottomGap);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        DrawGuiText(small, lines[i], l.cx - MeasureText(small, lines[i]) / 2.0f,
                    y + static_cast<float>(i) * SmallLineHeight(c), kRed);
    }
}

// The bar along the bottom with its three cards (latest build, news,
// server), and above it the service status and the version line.
void DrawMainFooter(LauncherScreenContext& c) {
    const Layout l = LayoutOf(c);
    const LauncherUiState& ui = c.ui;
    FontAtlas& small = *c.fonts.small;
    const float y0 = l.h - kBottomBarHeight;
    FillRect(c.renderer, FRect{0.0f, y0, l.w, kBottomBarHeight}, 0xeb23140d);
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
}

// The window closes only once the client runs; otherwise it says why and
// PLAY stays for another try.
void PressPlay(LauncherScreenContext& c) {
    const LauncherPlayOutcome outcome = c.config.onPlay ? c.config.onPlay() : LauncherPlayOutcome{.started = true};
    if (outcome.started) {
        c.form.statusMessage.clear();
        c.result.launchRequested = true;
        c.quit = true;
    } else {
        c.form.statusMessage = outcome.message.empty() ? std::string(kPlayFailedText) : outcome.message;
    }
}

void StepMain(LauncherScreenContext& c) {
    FontAtlas& small = *c.fonts.small;
    DrawMainTitle(c);
    const bool playClicked = DrawPlayButton(c);
    const float statusBelow = DrawUpdateStatus(c, !c.form.statusMessage.empty());
    DrawMainFooter(c);
    // The main screen's "Settings" button has no action.
    DrawButton(c.renderer, small, c.input, FRect{20.0f, 50.0f, 92.0f, 30.0f}, "Settings", true, 0x0effffff, kLabel,
               kButtonRadius);
    DrawPlayMessage(c, 380.0f + kPlayMessageOffset + statusBelow);
    if (playClicked) {
        PressPlay(c);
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
            StepAccountForm(context, kCreateAccountForm);
            break;
        case LauncherScreen::VerifyEmail:
            StepAccountForm(context, kVerifyEmailForm);
            break;
        case LauncherScreen::RequestPasswordReset:
            StepAccountForm(context, kRequestPasswordResetForm);
            break;
        case LauncherScreen::CompletePasswordReset:
            StepAccountForm(context, kCompletePasswordResetForm);
            break;
        case LauncherScreen::Main:
            StepMain(context);
            break;
    }
}

}  // namespace Gloamvale::Platform
