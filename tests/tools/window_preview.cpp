// Opens the launcher window with its built-in offline responders and the
// download simulation, so that the window can be looked at (and screenshot
// under Xvfb) without any service behind it.
//   gloamvale_window_preview [--main] [--frames <n>]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/arguments.h"
#include "platform/launcher_window.h"

int main(int argc, char** argv) {
    using namespace Gloamvale;
    Platform::LauncherWindowConfig config = Platform::MakeDefaultLauncherWindowConfig();
    config.devSignedIn = Core::HasArgument(argc, argv, "--main");
    const std::string frames(Core::GetOptionValue(argc, argv, "--frames"));
    if (!frames.empty()) {
        char* end = nullptr;
        config.frameLimit = std::strtoull(frames.c_str(), &end, 10);
        if (end == frames.c_str() || *end != '\0') {
            std::fprintf(stderr, "usage: gloamvale_window_preview [--main] [--frames <n>]\n");
            return 2;
        }
    }
    const Platform::LauncherGuiResult result = Platform::RunLauncherGui(config);
    std::printf("%s\nframes=%llu\n", result.message.c_str(), static_cast<unsigned long long>(result.frames));
    return result.success ? 0 : 1;
}
