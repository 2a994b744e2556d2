// Turns an X window dump into a PNG: the way to look at the launcher window
// under Xvfb, whose "-fbdir" option mirrors the screen into an XWD file.
//   gloamvale_xwd_to_png <dir>/Xvfb_screen0 screenshot.png
#include <cstdio>

#include "tests/support/xwd_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gloamvale_xwd_to_png <input.xwd> <output.png>\n");
        return 2;
    }
    const Gloamvale::Testing::XwdImage image = Gloamvale::Testing::ReadXwdFile(argv[1]);
    if (!image.ok()) {
        std::fprintf(stderr, "gloamvale_xwd_to_png: %s: %s\n", argv[1], image.error.c_str());
        return 1;
    }
    if (!Gloamvale::Testing::WritePngFile(argv[2], image.width, image.height, image.pixels)) {
        std::fprintf(stderr, "gloamvale_xwd_to_png: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %dx%d\n", argv[2], image.width, image.height);
    return 0;
}
