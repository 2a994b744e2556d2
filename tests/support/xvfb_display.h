#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {

// A private X server (Xvfb) on a free display, with one screen of the given
// size at depth 24. Its framebuffer is mirrored into an XWD file, so a test
// (or a person) can look at exactly what the screen shows. The server is
// stopped when the object goes away.
class XvfbDisplay {
public:
    XvfbDisplay(int width, int height);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    // Why the server did not start, when it did not.
    const std::string& error() const { return error_; }
    // The DISPLAY value, ":<number>".
    const std::string& display() const { return display_; }
    // The screen's framebuffer as an XWD file.
    std::filesystem::path framebufferFile() const { return dir_.path() / "Xvfb_screen0"; }

private:
    TempDir dir_{"gloamvale-xvfb"};
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace Gloamvale::Testing
