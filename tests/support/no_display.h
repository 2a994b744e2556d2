#pragma once

// A machine without a display, for window code: no X or Wayland server to
// reach and no video driver named. Header only: its users link SDL2 already.

#include <string>
#include <vector>

#include <SDL.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "tests/support/env_guard.h"

namespace Gloamvale::Testing {

// The variables a test unsets to take the display away.
inline const std::vector<std::string>& NoDisplayVariables() {
    static const std::vector<std::string> names = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    return names;
}

// The video driver SDL itself starts without a display, empty when none
// starts. SDL2 falls back to its off-screen driver there.
inline std::string VideoDriverSdlStartsWithoutADisplay() {
    EnvGuard env;
    for (const std::string& name : NoDisplayVariables()) {
        env.Unset(name);
    }
#if defined(__SANITIZE_ADDRESS__)
    // The drivers that fail to connect keep library allocations of their own.
    __lsan_disable();
#endif
    std::string driver;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        const char* name = SDL_GetCurrentVideoDriver();
        driver = name != nullptr ? name : "";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return driver;
}

}  // namespace Gloamvale::Testing
