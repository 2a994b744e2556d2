#pragma once

#include <cstdint>
#include <string>

#include "platform/frame_input.h"
#include "platform/launcher_window_config.h"
#include "platform/sdl_layer.h"
#include "platform/text_renderer.h"

namespace Gloamvale::Platform {

enum class LauncherScreen : std::int32_t {
    Login = 0,
    CreateAccount = 1,
    VerifyEmail = 2,
    RequestPasswordReset = 3,
    CompletePasswordReset = 4,
    Main = 5,
};

// The window's own state across frames.
struct LauncherFormState {
    LauncherScreen screen = LauncherScreen::Login;
    std::int32_t focusedField = 1;
    std::string email;
    std::string password;
    std::string displayName;
    std::string confirmPassword;
    std::string token;  // the verification token and the reset token share it
    std::string newPassword;
    std::string confirmNewPassword;
    bool remember = false;
    std::string statusMessage;
};

LauncherFormState MakeInitialFormState(const LauncherWindowConfig& config);

// The five sizes every screen draws with, baked from one font file.
struct LauncherFonts {
    FontAtlasPtr logo;     // 54 px
    FontAtlasPtr title;    // 40 px
    FontAtlasPtr heading;  // 22 px
    FontAtlasPtr body;     // 17 px
    FontAtlasPtr small;    // 13 px
};

// Bakes the five fonts in the order 54, 40, 22, 17, 13 px; stops at the first failure.
bool BakeLauncherFonts(LauncherFonts& fonts, Renderer* renderer, const std::string& fontPath);
// Releases the fonts (while their renderer still exists).
void ReleaseLauncherFonts(LauncherFonts& fonts);

// Placeholder of the e-mail fields.
inline constexpr const char* kEmailPlaceholder = "pilot@example.com";

// What one screen step works on.
struct LauncherScreenContext {
    const LauncherWindowConfig& config;
    const LauncherUiState& ui;
    LauncherFormState& form;
    LauncherGuiResult& result;
    bool& quit;
    Renderer& renderer;
    LauncherFonts& fonts;
    const LauncherFrameInput& input;
    std::uint64_t ticksMs = 0;
};

// Draws the current screen and acts on the frame's input.
void StepLauncherScreen(LauncherScreenContext& context);

}  // namespace Gloamvale::Platform
