#pragma once

#include <cstdint>
#include <string>

namespace Gloamvale::Platform {

struct TextRenderSmokeRequest {
    std::string title;
    std::string fontPath;
    std::string sampleText;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float pixelHeight = 0.0f;
    std::uint32_t delayMs = 0;
    bool visible = false;
};

struct TextRenderSmokeResult {
    bool success = false;
    bool sdlInitialized = false;
    bool windowCreated = false;
    bool rendererCreated = false;
    bool atlasBaked = false;
    std::string backendName;
    std::string fontPath;
    std::string validationToken;
    std::string issueCode;
    std::string message;
};

inline constexpr std::uint32_t kTextRenderSmokeMaxDelayMs = 8000;

// Opens a window, bakes the font and draws two lines of text, keeps the
// window for a while and tears everything down.
TextRenderSmokeResult RunTextRenderSmoke(const TextRenderSmokeRequest& request);

}  // namespace Gloamvale::Platform
