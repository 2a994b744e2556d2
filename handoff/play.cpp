#include "handoff/play.h"

#include <cstdio>
#include <system_error>

#include "core/environment.h"
#include "handoff/game_launch_settings.h"
#include "handoff/session_handoff_folder.h"

namespace Gloamvale::Launcher {
namespace {

void Print(PlayResult& result, std::string line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    result.lines.push_back(std::move(line));
}

bool ClientSignatureNamed() {
    return !Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_EXE").empty() &&
           !Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_SIGNATURE").empty();
}

// Writes the token file and starts the client with it.
void StartClientWithToken(const std::string& accessToken, const BootstrapperProcessLauncher& processLauncher,
                          PlayResult& result) {
    if (accessToken.empty()) {
        Print(result, "Play: no session token available - sign in first.");
        return;
    }
    const std::filesystem::path client = ResolveClientExecutable();
    if (!IsRegularFile(client)) {
        Print(result, "Play: game client executable is not installed yet.");
        return;
    }
    result.tokenFile = SessionHandoffDirectory() / kGameSessionTokenFileName;
    result.tokenWritten = WriteOwnerPrivateFile(result.tokenFile, accessToken);
    if (!result.tokenWritten) {
        // A client started with a token file that does not hold this token
        // could only fail, or use someone else's.
        Print(result, "Play: client launch failed (Could not write owner-private game session token file.).");
        return;
    }

    const std::string host = ResolveGameServerHost();
    std::vector<std::string> arguments = {"--play-mp", host, "--token-file", result.tokenFile.string()};
    AppendGameTlsArguments(arguments, ResolveGameTlsSettings(host));

    BootstrapperProcessRequest start;
    start.executable = client;
    start.workingDirectory = client.parent_path();
    start.arguments = std::move(arguments);
    start.waitForExit = false;
    start.hideWindow = true;
    result.client = processLauncher ? processLauncher(start) : LaunchProcess(start);
    result.clientStarted = result.client.started;
    Print(result, std::string("Play: client launch ") + (result.clientStarted ? "started" : "failed") + " (" +
                      result.client.message + ").");
}

}  // namespace

LauncherSessionHandoffResult MintClientSessionHandoff(std::string_view sessionId,
                                                      const BootstrapperProcessLauncher& processLauncher) {
    LauncherSessionHandoffRequest request;
    request.sessionId = std::string(sessionId);
    const std::string executable = Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_EXE");
    const std::string signature = Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_SIGNATURE");
    if (!executable.empty() && !signature.empty()) {
        std::error_code error;
        request.clientExecutablePath = std::filesystem::absolute(executable, error);
        request.clientExecutableSignatureHex = signature;
        request.launchClient = !error;
    }
    return MintLauncherSessionHandoff(request, MakeClientSessionHandoffDefaults(), processLauncher);
}

bool PlayWithSessionToken(const std::string& accessToken) {
    PlayResult result;
    StartClientWithToken(accessToken, {}, result);
    return result.clientStarted;
}

PlayResult RunPlay(const PlayRequest& request) {
    PlayResult result;
    if (request.accessToken.empty()) {
        Print(result, "Play skipped: no game access token - sign in first.");
        return result;
    }
    if (!request.sessionId.empty()) {
        result.handoffMinted = true;
        result.handoff = MintClientSessionHandoff(request.sessionId, request.processLauncher);
        Print(result, FormatLauncherSessionHandoffResult(result.handoff));
        // The token never goes to a client whose signature just failed.
        if (result.handoff.status ==
                static_cast<std::uint32_t>(LauncherSessionHandoffStatus::ClientSignatureRejected) &&
            ClientSignatureNamed()) {
            Print(result, "Play: client launch failed (" + result.handoff.message + ").");
            return result;
        }
    } else {
        Print(result, "Play: legacy session handoff skipped; access-token handoff is available.");
    }
    StartClientWithToken(request.accessToken, request.processLauncher, result);
    return result;
}

void OnPlay(const std::string& sessionId, const std::string& accessToken) {
    RunPlay({.sessionId = sessionId, .accessToken = accessToken});
}

}  // namespace Gloamvale::Launcher
