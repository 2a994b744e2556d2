// Starts a program through the verified start, as the bootstrapper does: only
// when its detached signature ("<executable>.sig") verifies against the
// embedded trust key. Waits for it and prints the outcome.
//
//   gloamvale_verified_start <executable> [arguments...]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "handoff/command_line_paths.h"
#include "handoff/verified_start.h"

int main(int argc, char** argv) {
    using namespace Gloamvale::Handoff;
    if (argc < 2) {
        std::fprintf(stderr, "usage: gloamvale_verified_start <executable> [arguments...]\n");
        return 2;
    }
    BootstrapperLaunchRequest request;
    request.kind = BootstrapperLaunchKind::Client;
    request.executablePath = AbsoluteCommandLinePath(argv[1]);
    request.arguments.assign(argv + 2, argv + argc);
    request.signatureHex = ResolveSignatureHex("", request.executablePath);
    request.waitForExit = true;
    const BootstrapperLaunchResult result = LaunchVerifiedProcess(request, {});
    std::printf("%s\n%s\n", FormatBootstrapperLaunchSummary(result).c_str(), result.message.c_str());
    if (result.process.exited) {
        std::printf("exit-code=%u\n", result.process.exitCode);
    }
    return result.success ? 0 : 1;
}
