#pragma once

#include <cstdint>
#include <string>

namespace Gloamvale::Platform {

// One frame's input, gathered anew at the start of every frame.
struct LauncherFrameInput {
    float mouseX = 0.0f;
    float mouseY = 0.0f;
    bool clicked = false;  // the left button was released this frame
    std::string typedText;
    std::int32_t backspaces = 0;
    bool enterPressed = false;
    bool tabPressed = false;
    bool quitRequested = false;
};

}  // namespace Gloamvale::Platform
