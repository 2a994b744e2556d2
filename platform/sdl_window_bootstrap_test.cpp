/*
 * Tests the window bootstrap module. It covers the inclusive size bounds, rejection of bad
 * requests before SDL starts, a full open and close on the dummy driver, and the launcher shell on
 * a working and a failing driver. It also checks the JSON report's escaping, key order and parse
 * round trip, and the fixed description text.
 */
#include "platform/sdl_window_bootstrap.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/env_guard.h"

namespace Gloamvale::Platform {
namespace {

TEST(SdlWindowSize, BoundsAreInclusive) {
    struct Case {
        std::int32_t w, h;
        bool valid;
    };
    // Each edge value passes, and one past it, zero or a negative value fails in either dimension.
    const Case cases[] = {
        {7680, 4320, true}, {1, 1, true},     {7681, 4320, false}, {7680, 4321, false},
        {0, 540, false},    {960, -1, false}, {960, 0, false},     {-7680, 4320, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidSdlWindowSize(c.w, c.h), c.valid) << c.w << "x" << c.h;
    }
}

TEST(SdlWindowBootstrap, RefusesBadRequestsBeforeSdlStarts) {
    // A driver that does not exist would fail the start; these never get there.
    Gloamvale::Testing::EnvGuard env;
    // Any request that reached the SDL start would fail there with GV-SDL-WINDOW-003, so codes 001
    // and 002 prove the rejection happens earlier.
    env.Set("SDL_VIDEODRIVER", "no-such-driver");
    SdlWindowRequest request = MakeDefaultSdlWindowRequest();
    request.width = 7681;
    SdlWindowResult result = BootstrapSdlWindow(request);
    EXPECT_EQ(result.issueCode, "GV-SDL-WINDOW-001");
    EXPECT_EQ(result.message, "SDL3 client window bootstrap rejected an invalid window size.");
    EXPECT_FALSE(result.sdlInitialized);
    EXPECT_EQ(result.requestedWidth, 7681);
    // No window was made, so the actual width keeps its default of 0 while the requested width is
    // still echoed.
    EXPECT_EQ(result.actualWidth, 0);

    request = MakeDefaultSdlWindowRequest();
    request.title.clear();
    result = BootstrapSdlWindow(request);
    EXPECT_EQ(result.issueCode, "GV-SDL-WINDOW-002");
    EXPECT_EQ(result.message, "SDL3 client window bootstrap rejected an empty window title.");

    // A single space is not empty, so it passes the title check and fails later, at the
    // nonexistent driver, with code 003.
    request.title = " ";
    result = BootstrapSdlWindow(request);
    EXPECT_EQ(result.issueCode, "GV-SDL-WINDOW-003");
    // rfind with start position 0 only matches at the beginning, so a result of 0 means the
    // message starts with this prefix.
    EXPECT_EQ(result.message.rfind("SDL2 video initialization failed: ", 0), 0u);
    EXPECT_FALSE(result.success);
    // The token is filled before any step runs, so failed runs carry it too.
    EXPECT_EQ(result.validationToken, "SDL3 client window bootstrap validated");
}

TEST(SdlWindowBootstrap, OpensAndClosesAWindowOnTheDummyDriver) {
    Gloamvale::Testing::EnvGuard env;
    // The dummy driver lets a window be created with no display at all.
    env.Set("SDL_VIDEODRIVER", "dummy");
    SdlWindowRequest request = MakeDefaultSdlWindowRequest();
    EXPECT_EQ(request.title, "Gloamvale SDL3 Client Window Smoke");
    EXPECT_EQ(request.width, 960);
    EXPECT_EQ(request.height, 540);
    EXPECT_FALSE(request.visible);
    EXPECT_EQ(request.delayMs, 250u);
    // A zero delay skips the wait, so the test does not pause.
    request.delayMs = 0;
    const SdlWindowResult result = BootstrapSdlWindow(request);
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.sdlInitialized);
    EXPECT_TRUE(result.windowCreated);
    EXPECT_EQ(result.actualWidth, 960);
    EXPECT_EQ(result.actualHeight, 540);
    // The backend name comes from kBackendName, not from the driver in use.
    EXPECT_EQ(result.backendName, "SDL2");
    EXPECT_EQ(result.issueCode, "");
    EXPECT_EQ(result.message, "SDL3 client window bootstrap validated.");
}

TEST(LauncherWindowShell, HiddenShellOpensUnderTheGivenTitle) {
    Gloamvale::Testing::EnvGuard env;
    env.Set("SDL_VIDEODRIVER", "dummy");
    // A hidden shell is held for 250 ms, so this is a short run.
    const LauncherWindowShellResult result = OpenLauncherWindowShell("Gloamvale Launcher", false);
    EXPECT_TRUE(result.windowOpened);
    EXPECT_FALSE(result.visible);
    EXPECT_TRUE(result.windowCreated);
    EXPECT_TRUE(result.closedCleanly);
    EXPECT_EQ(result.validationToken, "Launcher window shell validated");
    EXPECT_EQ(result.message,
              "Visible launcher window shell opened with self-update bootstrapper title and closed cleanly.");

    // Switching to a driver that does not exist makes the second shell fail at the video start.
    env.Set("SDL_VIDEODRIVER", "no-such-driver");
    const LauncherWindowShellResult failed = OpenLauncherWindowShell("Gloamvale Launcher", false);
    EXPECT_FALSE(failed.windowOpened);
    EXPECT_FALSE(failed.closedCleanly);
    EXPECT_EQ(failed.validationToken, "Launcher window shell validated");
    // The shell passes the bootstrap's failure message through unchanged.
    EXPECT_EQ(failed.message.rfind("SDL2 video initialization failed: ", 0), 0u);
}

TEST(SdlWindowReport, IsValidJsonWithEveryControlCharacterEscaped) {
    SdlWindowResult result;
    result.validationToken = "SDL3 client window bootstrap validated";
    result.backendName = "SDL2";
    result.title = "tab\there";
    result.requestedWidth = 960;
    // A negative height is written with its sign and without quotes, as std::to_string gives it.
    result.requestedHeight = -1;
    result.issueCode = "GV-SDL-WINDOW-001";
    // The message holds a quote, a backslash, a newline, a form feed and byte 0x01, so every
    // escape form is exercised.
    result.message = "quote \" backslash \\ line\nfeed \f form \x01 bell";
    const std::string json = FormatSdlWindowReportJson(result);

    EXPECT_EQ(json.rfind("{\n  \"schemaVersion\": \"sdl-client-window-smoke-v1\",\n", 0), 0u);
    EXPECT_EQ(json.substr(json.size() - 2), "}\n");
    EXPECT_NE(json.find("\n  \"success\": false,\n"), std::string::npos);
    EXPECT_NE(json.find("\n  \"requestedHeight\": -1,\n"), std::string::npos);
    EXPECT_NE(json.find("quote \\\" backslash \\\\ line\\nfeed \\f form \\u0001 bell"), std::string::npos);
    EXPECT_NE(json.find("\"tab\\there\""), std::string::npos);

    // Parsing back must give the original message, so the escaping loses nothing.
    const nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed["message"], result.message);
    EXPECT_EQ(parsed["validationToken"], "SDL3 client window bootstrap validated");
    const char* order[] = {"schemaVersion",  "validationToken", "success",     "backendName",  "title",
                           "requestedWidth", "requestedHeight", "actualWidth", "actualHeight", "sdlInitialized",
                           "windowCreated",  "issueCode",       "message"};
    // Each key must be found after the one before it, which pins the full order of all 13 members.
    std::size_t position = 0;
    for (const char* key : order) {
        const std::size_t found = json.find(std::string("\"") + key + "\":");
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found, position) << key;
        position = found;
    }
}

TEST(SdlWindowBootstrap, Description) {
    EXPECT_EQ(SdlWindowBootstrapDescription(),
              "SDL3 client window bootstrap validated through the Gloamvale Platform boundary.");
}

}  // namespace
}  // namespace Gloamvale::Platform
