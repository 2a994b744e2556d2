#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Gloamvale::Testing {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// A true-colour X window dump (XWD), as Xvfb mirrors its framebuffer.
struct XwdImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row
    std::string error;        // empty when the file was read

    bool ok() const { return error.empty(); }
    const Rgb& At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads 24- and 32-bit ZPixmap dumps; anything else fills `error`.
XwdImage ReadXwdFile(const std::filesystem::path& path);

// Writes RGB pixels as a PNG file (stored, uncompressed deflate).
bool WritePngFile(const std::filesystem::path& path, int width, int height, const std::vector<Rgb>& pixels);

}  // namespace Gloamvale::Testing
