/*
 * Drives the launcher window frame by frame through its session with injected mouse, keyboard and
 * quit input, and checks what lands in the form state, the session result and the recorded draws.
 * Each test builds a ScreenDriver from a config whose callback slots are set or left empty, feeds
 * it input, and reads back the form, the session flags and what the last frame drew. The renderer
 * only records calls, so text positions, colours and fill rectangles can be compared directly.
 * Coordinates assume the default 1000 x 620 window, whose centre column is x = 500.
 */
#include "platform/launcher_screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/launcher_window.h"
#include "platform/long_status_texts_testing.h"
#include "platform/recording_renderer_testing.h"

namespace Gloamvale::Platform {
namespace {

using Testing::RecordingRenderer;

// Colours are compared as packed 32-bit values exactly as the recording renderer reports them;
// kRed marks error and status text, kGreen the ready line.
constexpr std::uint32_t kRed = 0xff4a4be2;
constexpr std::uint32_t kGreen = 0xff9ad346;

// Drives the window's frames with injected input on a record-only renderer.
class ScreenDriver {
public:
    // The session is built from config_ and from r_'s renderer and fonts, so both members must
    // already exist; they are declared above session_, and members are always initialised in
    // declaration order, so reordering the declarations would hand the session unconstructed
    // objects.
    explicit ScreenDriver(LauncherWindowConfig config = MakeDefaultLauncherWindowConfig())
        : config_(std::move(config)), session_(MakeLauncherWindowSession(config_, r_.renderer, r_.fonts)) {}

    // Clearing first means drawn() only ever holds the draws of the most recent frame. Every frame
    // uses a fixed 1/60 s step and a tick count of 0, so nothing time-based moves between frames.
    void Frame(LauncherFrameInput input = {}) {
        r_.Clear();
        RunLauncherFrame(session_, input, 1.0 / 60.0, 0);
    }
    // A click is a single frame with the cursor at (x, y) and clicked set; no separate press and
    // release frames are sent.
    void Click(float x, float y) {
        LauncherFrameInput input;
        input.mouseX = x;
        input.mouseY = y;
        input.clicked = true;
        Frame(input);
    }
    void Type(const std::string& text) {
        LauncherFrameInput input;
        input.typedText = text;
        Frame(input);
    }
    void Enter() {
        LauncherFrameInput input;
        input.enterPressed = true;
        Frame(input);
    }
    void Backspace() {
        LauncherFrameInput input;
        input.backspaces = 1;
        Frame(input);
    }
    void Tab() {
        LauncherFrameInput input;
        input.tabPressed = true;
        Frame(input);
    }

    // Gives tests mutable access, so a test can jump straight to any screen or preset fields
    // without going through the UI.
    LauncherFormState& form() { return session_.form; }
    LauncherWindowSession& session() { return session_; }
    const RecordingRenderer& drawn() const { return r_; }

private:
    RecordingRenderer r_;
    LauncherWindowConfig config_;
    LauncherWindowSession session_;
};

// Window 1000 x 620: CX 500.
constexpr float kLoginButtonX = 920.0f, kLoginButtonY = 579.0f;
constexpr float kEmailX = 400.0f, kLoginEmailY = 346.0f, kLoginPasswordY = 412.0f;

// The status text is checked one frame after the Enter that set it, so the recorded frame starts
// with the message already in the form. It is centred: x = 500 - 166 = 334, which matches the
// position checked in ShortTextsKeepTheirPlace.
TEST(LoginScreen, OfflineLoginNeedsBothFieldsThenOpensTheMainScreen) {
    ScreenDriver d;
    EXPECT_EQ(d.form().screen, LauncherScreen::Login);
    d.Type("pilot@example.org");
    d.Enter();
    EXPECT_EQ(d.form().screen, LauncherScreen::Login);
    EXPECT_EQ(d.form().statusMessage, "Enter your account email and password.");
    d.Frame();
    const RecordedDraw* status = d.drawn().FindText("Enter your account email and password.");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->color, kRed);
    EXPECT_EQ(status->rect.x, 500.0f - 166.0f);
    EXPECT_EQ(status->rect.y, 508.0f);

    // Clicking at the password row's height moves focus to field 2; in this field the typed text
    // reaches the password rather than the email.
    d.Click(kEmailX, kLoginPasswordY);
    EXPECT_EQ(d.form().focusedField, 2);
    d.Type("secret");
    // The password is drawn masked.
    d.Frame();
    EXPECT_NE(d.drawn().FindText("******"), nullptr);
    EXPECT_EQ(d.drawn().FindText("secret"), nullptr);

    // With no onLogin slot any non-empty email and password pair signs in, and the status message
    // is cleared on the way to Main.
    d.Click(kLoginButtonX, kLoginButtonY);
    EXPECT_EQ(d.form().screen, LauncherScreen::Main);
    EXPECT_TRUE(d.session().result.signedIn);
    EXPECT_EQ(d.form().statusMessage, "");
}

// The slot returns whatever succeed and answer hold at call time, so the test can flip the outcome
// between Enter presses.
TEST(LoginScreen, SuccessCallsRememberEmailAndFailureShowsTheSlotMessage) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    std::vector<std::string> calls;
    bool succeed = false;
    std::string answer;
    config.onLogin = [&](const std::string& email, const std::string& password, bool remember) {
        calls.push_back(email + "|" + password + "|" + (remember ? "1" : "0"));
        return LauncherLoginOutcome{succeed, answer};
    };
    std::vector<std::pair<std::string, bool>> remembered;
    config.onRememberEmail = [&](const std::string& email, bool remember) { remembered.emplace_back(email, remember); };
    config.rememberedEmail = "saved@example.org";
    ScreenDriver d(config);
    // A remembered email pre-fills the email field, ticks remember and starts focus on the
    // password field, which is why the first typed text goes into the password.
    EXPECT_EQ(d.form().focusedField, 2);
    EXPECT_TRUE(d.form().remember);
    EXPECT_EQ(d.form().email, "saved@example.org");

    d.Type("pw");
    d.Enter();
    // A failed outcome with an empty message falls back to "Sign in failed."; a non-empty message
    // is shown as given.
    EXPECT_EQ(d.form().statusMessage, "Sign in failed.");
    answer = "Account locked.";
    d.Enter();
    EXPECT_EQ(d.form().statusMessage, "Account locked.");
    EXPECT_EQ(d.form().password, "pw");
    // onRememberEmail is expected only after a successful sign-in, never after a failure.
    EXPECT_TRUE(remembered.empty());

    succeed = true;
    answer = "Welcome back.";
    d.Enter();
    EXPECT_EQ(d.form().screen, LauncherScreen::Main);
    EXPECT_EQ(d.form().statusMessage, "");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back(), "saved@example.org|pw|1");
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0], (std::pair<std::string, bool>{"saved@example.org", true}));
    // A failed sign-in keeps the password for another try; a signed-in
    // window holds it no longer.
    EXPECT_EQ(d.form().password, "") << "the password is cleared once signed in";
}

// Each list gives the focused field after one, two, ... Tab presses, starting from field 1. Login
// wraps over two fields, sign-up over four, new password over three. The screens with one field,
// and Main, stay on 1.
TEST(AccountScreens, TabCyclesTheFieldsOfEachScreen) {
    struct Case {
        LauncherScreen screen;
        std::vector<std::int32_t> focusAfterEachTab;
    };
    const Case cases[] = {
        {LauncherScreen::Login, {2, 1, 2}},
        {LauncherScreen::CreateAccount, {2, 3, 4, 1}},
        {LauncherScreen::VerifyEmail, {1, 1}},
        {LauncherScreen::RequestPasswordReset, {1, 1}},
        {LauncherScreen::CompletePasswordReset, {2, 3, 1}},
        {LauncherScreen::Main, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.screen));
        ScreenDriver d;
        d.form().screen = c.screen;
        for (const std::int32_t expected : c.focusAfterEachTab) {
            d.Tab();
            EXPECT_EQ(d.form().focusedField, expected);
        }
    }
}

// Each case clicks a link on the login screen and then that screen's Back button. The Back
// position differs per screen because the forms have different heights.
TEST(LoginScreen, LinksOpenTheirScreensAndBackReturns) {
    struct Case {
        float x, y;
        LauncherScreen screen;
        float backX, backY;
    };
    const Case cases[] = {
        {560.0f, 450.0f, LauncherScreen::CreateAccount, 530.0f, 510.0f},
        {340.0f, 480.0f, LauncherScreen::RequestPasswordReset, 500.0f, 434.0f},
        {500.0f, 480.0f, LauncherScreen::VerifyEmail, 530.0f, 434.0f},
    };
    for (const Case& c : cases) {
        ScreenDriver d;
        // Stale focus, message and token are planted so the test can see that opening a screen
        // resets focus to 1 and clears the message. Only VerifyEmail is expected to clear the
        // token.
        d.form().statusMessage = "old";
        d.form().focusedField = 2;
        d.form().token = "stale";
        d.Click(c.x, c.y);
        EXPECT_EQ(d.form().screen, c.screen);
        EXPECT_EQ(d.form().focusedField, 1);
        EXPECT_EQ(d.form().statusMessage, "");
        if (c.screen == LauncherScreen::VerifyEmail) {
            EXPECT_EQ(d.form().token, "");
        }
        d.form().statusMessage = "shown";
        d.form().focusedField = 1;
        d.Click(c.backX, c.backY);
        EXPECT_EQ(d.form().screen, LauncherScreen::Login);
        EXPECT_EQ(d.form().statusMessage, "");
    }
}

// The resend link at (620, 480) stays on the login screen and answers in the status line. With no
// slot and an empty email it asks for the email first.
TEST(LoginScreen, ResendAnswersOnTheLoginScreen) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    ScreenDriver offline(config);
    offline.Click(620.0f, 480.0f);
    EXPECT_EQ(offline.form().screen, LauncherScreen::Login);
    EXPECT_EQ(offline.form().statusMessage, "Enter your account email first.");

    std::string asked;
    config.onResendVerification = [&](const std::string& email) {
        asked = email;
        return LauncherLoginOutcome{true, ""};
    };
    // The remembered email becomes the form's email, and that is the address passed to the resend
    // slot.
    config.rememberedEmail = "x@example.org";
    ScreenDriver bound(config);
    bound.Click(620.0f, 480.0f);
    EXPECT_EQ(asked, "x@example.org");
    EXPECT_EQ(bound.form().statusMessage, "Verification request accepted.");
}

// Four separate ways out: the Exit button, the title-bar close, a quit request from the input, and
// the title-bar minimize. Minimize only sets minimizeRequested and leaves quit false.
TEST(LoginScreen, ExitTitleBarCloseAndQuitRequestEndTheLoop) {
    {
        ScreenDriver d;
        d.Click(800.0f, 579.0f);
        EXPECT_TRUE(d.session().quit);
    }
    {
        ScreenDriver d;
        d.Click(980.0f, 19.0f);
        EXPECT_TRUE(d.session().quit);
    }
    {
        ScreenDriver d;
        d.Click(930.0f, 19.0f);
        EXPECT_FALSE(d.session().quit);
        EXPECT_TRUE(d.session().minimizeRequested);
    }
    {
        ScreenDriver d;
        LauncherFrameInput input;
        input.quitRequested = true;
        d.Frame(input);
        EXPECT_TRUE(d.session().quit);
    }
}

// Fields are filled in tab order: email, display name, password, confirmation.
TEST(CreateAccountScreen, SignUpReturnsToLoginWithTheAcceptedMessage) {
    ScreenDriver d;
    d.form().screen = LauncherScreen::CreateAccount;
    d.Type("new@example.org");
    d.Tab();
    d.Type("Pilot");
    d.Tab();
    d.Type("pw1");
    d.Tab();
    d.Type("pw2");
    // Mismatched passwords are refused before any request and keep the sign-up screen open.
    d.Click(640.0f, 510.0f);
    EXPECT_EQ(d.form().screen, LauncherScreen::CreateAccount);
    EXPECT_EQ(d.form().statusMessage, "Passwords must match.");

    // One backspace drops the trailing "2", so both passwords read "pw1"; Enter then acts like the
    // Sign up button.
    d.Backspace();
    d.Type("1");
    d.Enter();
    // After an accepted request the login screen keeps the email and password for the next
    // sign-in, and only the confirmation is cleared.
    EXPECT_EQ(d.form().screen, LauncherScreen::Login);
    EXPECT_EQ(d.form().focusedField, 1);
    EXPECT_EQ(d.form().email, "new@example.org");
    EXPECT_EQ(d.form().confirmPassword, "");
    EXPECT_EQ(d.form().password, "pw1");
    // The message stays, in red, on the login screen.
    d.Frame();
    const RecordedDraw* status = d.drawn().FindText("Account request accepted. Check your email.");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->color, kRed);
}

// The verify slot returns an empty message, so both outcomes show the fixed default texts.
TEST(VerifyAndResetScreens, SlotAnswersUseTheFixedTextsWhenEmpty) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    bool succeed = false;
    config.onVerifyEmail = [&](const std::string&) { return LauncherLoginOutcome{succeed, ""}; };
    ScreenDriver d(config);
    d.form().screen = LauncherScreen::VerifyEmail;
    d.Type("token-1");
    d.Enter();
    EXPECT_EQ(d.form().statusMessage, "Email verification failed.");
    // A failed verification keeps the token for another try; a successful one clears it and
    // returns to login.
    EXPECT_EQ(d.form().token, "token-1");
    succeed = true;
    d.Click(640.0f, 434.0f);
    EXPECT_EQ(d.form().statusMessage, "Email verified. Log in.");
    EXPECT_EQ(d.form().screen, LauncherScreen::Login);
    EXPECT_EQ(d.form().token, "");
}

// Runs the whole reset: request with an email, then complete with token, new password and
// confirmation. The stale password and token are planted to show which fields the flow clears.
TEST(VerifyAndResetScreens, ResetRequestThenCompleteClearsTheSecrets) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    std::vector<std::string> completed;
    config.onCompletePasswordReset = [&](const std::string& token, const std::string& password,
                                         const std::string& confirmation) {
        completed.push_back(token + "|" + password + "|" + confirmation);
        return LauncherLoginOutcome{true, ""};
    };
    ScreenDriver d(config);
    d.form().screen = LauncherScreen::RequestPasswordReset;
    d.form().password = "old";
    d.form().token = "stale";
    d.Enter();  // Enter sends like "Send": empty e-mail is refused offline
    EXPECT_EQ(d.form().statusMessage, "Enter your account email first.");
    d.Type("me@example.org");
    d.Enter();
    EXPECT_EQ(d.form().screen, LauncherScreen::CompletePasswordReset);
    EXPECT_EQ(d.form().statusMessage, "Request accepted.");
    // Entering the complete step clears the token field, so the user types the token from the
    // email into an empty field.
    EXPECT_EQ(d.form().token, "");

    d.Type("reset-token");
    d.Tab();
    d.Type("new");
    d.Tab();
    d.Type("new");
    // The click at (640, 470) is the complete button. The slot gets the token, password and
    // confirmation as typed, in that order.
    d.Click(640.0f, 470.0f);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0], "reset-token|new|new");
    EXPECT_EQ(d.form().screen, LauncherScreen::Login);
    EXPECT_EQ(d.form().statusMessage, "Password reset completed. Log in.");
    // After a completed reset every password field and the token are empty; only the email is
    // kept.
    for (const std::string* field : {&d.form().password, &d.form().confirmPassword, &d.form().newPassword,
                                     &d.form().confirmNewPassword, &d.form().token}) {
        EXPECT_EQ(*field, "");
    }
    EXPECT_EQ(d.form().email, "me@example.org");
}

// devSignedIn makes the window start on Main without any sign-in. onFrame calls set on every
// frame, so the UI state the test wants is imposed again on each frame, not just once.
LauncherWindowConfig MainScreenConfig(std::function<void(LauncherUiState&)> set) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.devSignedIn = true;
    config.onFrame = [set](LauncherUiState& state, double) { set(state); };
    return config;
}

// PLAY sits at (500, 316). While downloading the click neither launches nor quits and onPlay is
// not called, so across both cases plays ends at exactly 1.
TEST(MainScreen, PlayIsEnabledOnlyWhenReadyAndNotDownloading) {
    int plays = 0;
    for (const bool downloading : {true, false}) {
        LauncherWindowConfig config = MainScreenConfig([downloading](LauncherUiState& s) {
            s.readyToLaunch = true;
            s.downloading = downloading;
        });
        config.onPlay = [&plays] {
            ++plays;
            return LauncherPlayOutcome{.started = true};
        };
        ScreenDriver d(config);
        EXPECT_EQ(d.form().screen, LauncherScreen::Main);
        d.Click(500.0f, 316.0f);
        EXPECT_EQ(d.session().result.launchRequested, !downloading);
        EXPECT_EQ(d.session().quit, !downloading);
        // signedIn stays false here, because the dev sign-in never goes through the login flow.
        EXPECT_FALSE(d.session().result.signedIn);
    }
    EXPECT_EQ(plays, 1);

    // An empty onPlay slot still closes the window with a launch request.
    ScreenDriver d(MainScreenConfig([](LauncherUiState& s) {
        s.readyToLaunch = true;
        s.downloading = false;
    }));
    d.Click(500.0f, 316.0f);
    EXPECT_TRUE(d.session().result.launchRequested);
    EXPECT_TRUE(d.session().quit);

    // A failed update shown beside an installed game leaves PLAY to it.
    ScreenDriver failed(MainScreenConfig([](LauncherUiState& s) {
        s.readyToLaunch = true;
        s.downloading = false;
        s.downloadStatus = "Update failed";
        s.updateFailure = "The game download failed.";
    }));
    failed.Click(500.0f, 316.0f);
    EXPECT_TRUE(failed.session().result.launchRequested);
}

// A PLAY that started nothing keeps the window open with its reason under
// the button, and PLAY stays for another try; the window closes once the
// client started.
TEST(MainScreen, APlayThatStartsNothingKeepsTheWindowOpenWithItsReason) {
    // answers are consumed in order through plays++, so the third click is the first that reports
    // a started client.
    std::vector<LauncherPlayOutcome> answers = {
        {.started = false, .message = "Could not write the game session token: /home/p/.local/share can be written by another account."},
        {.started = false, .message = ""},
        {.started = true, .message = ""},
    };
    std::size_t plays = 0;
    LauncherWindowConfig config = MainScreenConfig([](LauncherUiState& s) {
        s.readyToLaunch = true;
        s.downloading = false;
    });
    config.onPlay = [&] { return answers[plays++]; };
    ScreenDriver d(config);

    d.Click(500.0f, 316.0f);
    EXPECT_FALSE(d.session().quit);
    EXPECT_FALSE(d.session().result.launchRequested);
    d.Frame();
    // The reason from the first answer is drawn in red below PLAY while the button stays
    // available.
    const RecordedDraw* reason = d.drawn().FindText(answers[0].message);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->color, kRed);
    EXPECT_NE(d.drawn().FindText("PLAY"), nullptr);

    d.Click(500.0f, 316.0f);
    EXPECT_FALSE(d.session().quit);
    d.Frame();
    // An empty message on a failed start shows a fixed text, and it replaces the earlier reason.
    EXPECT_NE(d.drawn().FindText("The game could not be started."), nullptr);
    EXPECT_EQ(d.drawn().FindText(answers[0].message), nullptr);

    d.Click(500.0f, 316.0f);
    EXPECT_EQ(plays, 3u);
    EXPECT_TRUE(d.session().quit);
    EXPECT_TRUE(d.session().result.launchRequested);
}

// Wrapping may drop or move blanks at line breaks, so texts are compared with all spaces removed.
std::string WithoutBlanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Strict comparisons: rectangles that only share an edge do not count as overlapping.
bool Overlap(const FRect& a, const FRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The longest status texts the programs produce wrap at blanks into lines
// that lie inside the window, show the whole text, and cover neither each
// other nor any other text or button; what was below them moves down.
TEST(StatusTexts, TheLongestTextsWrapWholeInsideTheWindow) {
    // updateFailure feeds the update line on Main; message is put straight into the form's status
    // field.
    struct Case {
        const char* name;
        LauncherScreen screen;
        std::string updateFailure;
        std::string message;
    };
    const Case cases[] = {
        {"an install lock refusal and a refused folder under PLAY", LauncherScreen::Main,
         Testing::InstallLockRefusal(), Testing::FolderRefusal()},
        {"an install lock refusal alone", LauncherScreen::Main, Testing::InstallLockRefusal(), ""},
        {"a refused folder alone", LauncherScreen::Main, "", Testing::FolderRefusal()},
        {"a finding on the login form", LauncherScreen::Login, "", Testing::LongHostFinding()},
        {"a finding on the sign-up form", LauncherScreen::CreateAccount, "", Testing::LongHostFinding()},
        {"a finding on the verification form", LauncherScreen::VerifyEmail, "", Testing::LongHostFinding()},
        {"a finding on the reset request form", LauncherScreen::RequestPasswordReset, "",
         Testing::LongHostFinding()},
        {"a finding on the new password form", LauncherScreen::CompletePasswordReset, "",
         Testing::LongHostFinding()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenDriver d(MainScreenConfig([&c](LauncherUiState& s) {
            s.downloading = false;
            s.downloadStatus = "Update failed";
            s.updateFailure = c.updateFailure;
        }));
        d.form().screen = c.screen;
        d.form().statusMessage = c.message;
        d.Frame();
        const LauncherWindowConfig& config = d.session().config;
        // Every text drawn in the frame, not only the status lines, must lie fully inside the
        // window.
        const auto w = static_cast<float>(config.width), h = static_cast<float>(config.height);
        std::vector<RecordedDraw> status;
        std::string shown;
        for (const RecordedDraw& t : d.drawn().Texts()) {
            EXPECT_GE(t.rect.x, 0.0f) << t.text;
            EXPECT_GE(t.rect.y, 0.0f) << t.text;
            EXPECT_LE(t.rect.x + t.rect.w, w) << t.text;
            EXPECT_LE(t.rect.y + t.rect.h, h) << t.text;
            // The server card under the bottom bar is red while the server is offline.
            if (t.color == kRed && (c.screen != LauncherScreen::Main || t.rect.y < h - 74.0f)) {
                status.push_back(t);
                shown += t.text;
            }
        }
        // On Main the red text is "Update failed", then "  -  " and the failure when there is one,
        // then the message. The other screens show only the message.
        const std::string expected =
            (c.screen == LauncherScreen::Main ? "Update failed" + (c.updateFailure.empty() ? "" : "  -  " + c.updateFailure)
                                              : "") +
            c.message;
        EXPECT_EQ(WithoutBlanks(shown), WithoutBlanks(expected));
        std::vector<float> rows;
        for (const RecordedDraw& line : status) {
            rows.push_back(line.rect.y);
        }
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        // Distinct row tops: at least two proves the text wrapped. Consecutive rows must be at
        // least one line height apart, with a 0.01 tolerance, so lines do not overlap.
        EXPECT_GE(rows.size(), 2u);
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_GE(rows[i] - rows[i - 1], status.front().rect.h - 0.01f);
        }
        for (const RecordedDraw& line : status) {
            for (const RecordedDraw& other : d.drawn().Texts()) {
                if (other.color != kRed) {
                    EXPECT_FALSE(Overlap(line.rect, other.rect)) << line.text << " over " << other.text;
                }
            }
            // Status lines may overlap neither non-red text nor the two fill colours used for
            // button bodies.
            for (const RecordedDraw& fill : d.drawn().Fills()) {
                // Button bodies: the plain buttons' and the accent ones'.
                if (fill.color == 0x10ffffffu || fill.color == 0xffd6b93fu) {
                    EXPECT_FALSE(Overlap(line.rect, fill.rect)) << line.text;
                }
            }
        }
    }
}

// A status text as wide as its area stays one line; one wider wraps.
TEST(StatusTexts, ShortTextsKeepTheirPlace) {
    ScreenDriver d;
    d.form().statusMessage = "Sign in failed.";
    d.Frame();
    const RecordedDraw* status = d.drawn().FindText("Sign in failed.");
    ASSERT_NE(status, nullptr);
    // A short status keeps the centred position (334, 508) seen in the login test.
    EXPECT_EQ(status->rect.x, 334.0f);
    EXPECT_EQ(status->rect.y, 508.0f);

    d.form().screen = LauncherScreen::CreateAccount;
    d.form().statusMessage = "Account creation failed.";
    d.Frame();
    // A longer failure on the sign-up screen must not push the Back button. Its label is
    // vertically centred in the 36 px button, so its top is 492 + (36 - h) / 2.
    const RecordedDraw* back = d.drawn().FindText("Back");
    ASSERT_NE(back, nullptr);
    // "Back" stays in its place: (CX + 189 - 198, 492, 96, 36), label centred.
    EXPECT_NEAR(back->rect.y, 492.0f + (36.0f - back->rect.h) / 2.0f, 0.01f);
}

TEST(MainScreen, DownloadLineAndBar) {
    struct Case {
        std::uint64_t done, total;
        bool downloading, ready;
        std::string status;
        std::string line;
        std::uint32_t color;
        std::string failure = {};
    };
    // In the second case 524288000 of 1048576000 bytes are done: 500 MiB left, 50%, and 3984588.8
    // B/s / 1048576 = 3.8 MB/s. The bar is then 340 * 0.5 = 170 px wide. The third case shows that
    // when ready and not downloading the status is ignored and the line is green. The last shows
    // the fallback when the status is empty and the game is not ready.
    const Case cases[] = {
        // No size: a check or an unpacking, nothing downloads; its status alone, no bar.
        {0, 0, true, false, "Verifying installed game...", "Verifying installed game...", 0xffbea89c},
        {524288000, 1048576000, true, false, "Fetching", "Fetching  -  500 MB left  -  50% - 3.8 MB/s", 0xffbea89c},
        {0, 10, false, true, "ignored", "Up to date  -  ready to launch", kGreen},
        {0, 10, false, false, "Update failed", "Update failed", kRed},
        {0, 10, false, false, "Update failed", "Update failed  -  Could not reach the update server.", kRed,
         "Could not reach the update server."},
        {0, 10, false, true, "Update failed", "Update failed  -  The game download failed.", kRed,
         "The game download failed."},
        {0, 10, false, false, "", "Game is not ready to launch", kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScreenDriver d(MainScreenConfig([c](LauncherUiState& s) {
            s.downloadedBytes = c.done;
            s.totalBytes = c.total;
            s.downloading = c.downloading;
            s.readyToLaunch = c.ready;
            s.downloadStatus = c.status;
            s.updateFailure = c.failure;
            s.bytesPerSecond = 3984588.8;
        }));
        d.Frame();
        // The whole line is searched in the concatenation of all drawn text bytes. Its colour is
        // checked through a draw of the line's first character alone.
        EXPECT_NE(d.drawn().AllTextBytes().find(c.line), std::string::npos);
        const RecordedDraw* first = d.drawn().FindText(c.line.substr(0, 1));
        ASSERT_NE(first, nullptr);
        bool colored = false;
        for (const RecordedDraw& t : d.drawn().Texts()) {
            colored = colored || (t.text == c.line.substr(0, 1) && t.color == c.color);
        }
        EXPECT_TRUE(colored);
        // Only accent fills whose top lies in [398, 403) count as the bar. With total 0 the
        // fraction is 0, the bar is about 0 px wide, and no speed is shown.
        if (c.downloading) {
            // The bar's fill is accent-coloured and as wide as the progress.
            float widest = 0.0f;
            for (const RecordedDraw& f : d.drawn().Fills()) {
                if (f.color == 0xffd6b93f && f.rect.y >= 398.0f && f.rect.y < 403.0f) {
                    widest = std::max(widest, f.rect.w);
                }
            }
            const double fraction = c.total == 0 ? 0.0 : static_cast<double>(c.done) / c.total;
            EXPECT_NEAR(widest, 340.0 * fraction, 1.0);
            if (c.total == 0) {
                EXPECT_EQ(d.drawn().AllTextBytes().find("MB/s"), std::string::npos);
            }
        }
    }
}

// With fewer than two news items, the missing cards fall back to the fixed texts; with three, only
// the first two are shown. An empty serverHost is replaced by DefaultLauncherServerHost().
TEST(MainScreen, CardsFallBackWhenNewsIsShort) {
    struct Case {
        std::vector<LauncherNewsItem> news;
        bool online;
        std::string first, second;
        std::uint32_t serverColor;
    };
    const Case cases[] = {
        {{}, false, "First ship flight", "Closed beta is open", kRed},
        {{{"Only one", "b"}}, true, "Only one", "Closed beta is open", 0xffd6b93f},
        {{{"A", "a"}, {"B", "b"}, {"C", "c"}}, false, "A", "B", kRed},
    };
    for (const Case& c : cases) {
        LauncherWindowConfig config = MainScreenConfig([c](LauncherUiState& s) { s.gameServerOnline = c.online; });
        config.news = c.news;
        config.serverHost = "";
        ScreenDriver d(config);
        d.Frame();
        ASSERT_NE(d.drawn().FindText(c.first), nullptr) << c.first;
        ASSERT_NE(d.drawn().FindText(c.second), nullptr) << c.second;
        const std::string server = DefaultLauncherServerHost() + (c.online ? " online" : " offline");
        const RecordedDraw* serverText = d.drawn().FindText(server);
        ASSERT_NE(serverText, nullptr) << server;
        // The server card text is red when offline and accent-coloured when online. It starts 22
        // px into the window's last third: 2 * 1000 / 3 + 22 = about 688.67.
        EXPECT_EQ(serverText->color, c.serverColor);
        EXPECT_FLOAT_EQ(serverText->rect.x, 2.0f * 1000.0f / 3.0f + 22.0f);
    }
}

TEST(MainScreen, LogoTailAndVersionLine) {
    LauncherWindowConfig config = MainScreenConfig([](LauncherUiState&) {});
    config.logoText = "GLOAMVALE DEV";
    config.versionLine = "v1.2.3";
    ScreenDriver d(config);
    d.Frame();
    EXPECT_NE(d.drawn().AllTextBytes().find("GLOAMVALE DEV"), std::string::npos);
    const RecordedDraw* version = d.drawn().FindText("v1.2.3");
    ASSERT_NE(version, nullptr);
    // The version line is right-aligned 24 px from the right edge, so its right side ends at 1000
    // - 24 = 976.
    EXPECT_FLOAT_EQ(version->rect.x + version->rect.w, 1000.0f - 24.0f);
}

}  // namespace
}  // namespace Gloamvale::Platform
