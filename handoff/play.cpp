/*
 * Carries out one PLAY press: check the token, optionally mint a session handoff, then write the
 * token file and start the client. RunPlay calls RunPlaySteps. That may mint a handoff through
 * KeepingVerifiedDescriptor and then hands over to StartClientWithToken. One PlayResult, passed by
 * reference, collects the printed lines, the reason and every start outcome along the way. A
 * UniqueFd carries the descriptor of a client that passed its signature check from the handoff's
 * start into the token start. GLOAMVALE_CLIENT_EXE and GLOAMVALE_CLIENT_SIGNATURE choose between a
 * plain start, a start of that kept descriptor, and a start that checks the signature first.
 */
#include "handoff/play.h"

#include <fcntl.h>

#include <cstdio>
#include <system_error>

#include "core/environment.h"
#include "core/logging.h"
#include "core/os/folder_chain.h"
#include "core/os/unique_fd.h"
#include "handoff/game_launch_settings.h"
#include "handoff/session_handoff_folder.h"

namespace Gloamvale::Handoff {
namespace {

// Flushes after each line so the line shows at once even when stdout is a pipe. It stores the line
// without its line feed, which is what tests compare against.
void Print(PlayResult& result, std::string line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    result.lines.push_back(std::move(line));
}

// Both variables must be non-empty. A signature without an executable counts as no signature, so
// the client is then resolved the unsigned way.
bool ClientSignatureNamed() {
    return !Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_EXE").empty() &&
           !Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_SIGNATURE").empty();
}

// The client that the handoff's verified start runs: GLOAMVALE_CLIENT_EXE
// made absolute (empty when that fails).
std::filesystem::path SignedClientPath() {
    // The error_code overload turns a failure into an empty path instead of an exception. The
    // caller then reports an empty path as "not installed".
    std::error_code error;
    std::filesystem::path path =
        std::filesystem::absolute(Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_EXE"), error);
    return error ? std::filesystem::path() : path;
}

// Shared by RunPlaySteps and StartClientWithToken, so both empty-token exits give the same reason.
constexpr std::string_view kNoTokenReason = "No game access token - sign in first.";

// The window's line for a token file that could not be written, naming the
// folder: a refused one says what is wrong with it.
std::string TokenWriteReason(const std::error_code& error, const std::filesystem::path& folder) {
    // A folder-chain refusal with a known folder gets that folder's own clause. A symlinked
    // handoff folder, for example, yields "...token: <folder> is a link.". Any other error gets
    // the generic form with error.message() in parentheses.
    if (Core::Os::IsFolderChainRefusal(error) && !folder.empty()) {
        return "Could not write the game session token: " + folder.string() + " " +
               Core::Os::FolderErrorClause(error, folder) + ".";
    }
    std::string reason = "Could not write the game session token";
    if (!folder.empty()) {
        reason += " in " + folder.string();
    }
    return reason + " (" + error.message() + ").";
}

std::string StartFailedReason(const std::string& message) {
    return "The game client could not be started (" + message + ").";
}

// Passes every start on to `launcher` (empty: the built-in start) and keeps a
// copy of the descriptor a verified start runs, so that a later start can run
// exactly the file that verified.
BootstrapperProcessLauncher KeepingVerifiedDescriptor(const BootstrapperProcessLauncher& launcher,
                                                      Core::Os::UniqueFd& kept) {
    // Captures `launcher` and `kept` by reference, so the returned launcher must not outlive
    // either. Each verified start overwrites `kept` with a close-on-exec duplicate that `kept`
    // owns, independent of the request's descriptor.
    return [&launcher, &kept](const BootstrapperProcessRequest& request) {
        if (request.verifiedExecutableDescriptor >= 0) {
            kept = Core::Os::UniqueFd(::fcntl(request.verifiedExecutableDescriptor, F_DUPFD_CLOEXEC, 0));
        }
        // An empty launcher falls back to StartProcess.
        return launcher ? launcher(request) : StartProcess(request);
    };
}

// Writes the token file and starts the client with it. When the environment
// names the client's signature, only the file that verified starts: the one
// the handoff's verified start ran (`verifiedClient`), else the client opened
// and checked here once; the token is written only after the check passed.
void StartClientWithToken(const std::string& accessToken, const BootstrapperProcessLauncher& processLauncher,
                          const Core::Os::UniqueFd& verifiedClient, PlayResult& result) {
    // Returns before the file system is touched, so no token file or folder is created.
    if (accessToken.empty()) {
        Print(result, "Play: no session token available - sign in first.");
        result.reason = kNoTokenReason;
        return;
    }
    const bool signedClient = ClientSignatureNamed();
    // A signed client comes only from the environment path; an unsigned one is resolved by
    // ResolveClientExecutable.
    const std::filesystem::path client = signedClient ? SignedClientPath() : ResolveClientExecutable();
    // Checked before the token is written, so a missing client leaves any earlier token file
    // unchanged.
    if (client.empty() || !IsRegularFile(client)) {
        Print(result, "Play: game client executable is not installed yet.");
        result.reason = "The game client is not installed yet.";
        return;
    }
    // Set before any write so the caller sees the intended path even when the write fails.
    result.tokenFile = SessionHandoffDirectory() / kGameSessionTokenFileName;

    const std::string host = ResolveGameServerHost();
    // The TLS options follow the token file. For a remote host game.example, for example, the
    // arguments are "--play-mp game.example --token-file <path> --tls --tls-server-name
    // game.example".
    std::vector<std::string> arguments = {"--play-mp", host, "--token-file", result.tokenFile.string()};
    AppendGameTlsArguments(arguments, Handoff::ResolveGameTlsSettings(host));

    // A client started with a token file that does not hold this token could
    // only fail, or use someone else's.
    const auto writeTokenAndStart = [&](const BootstrapperProcessRequest& request) {
        // The token is written only here, immediately before a start is handed on. In the verified
        // branch this runs after LaunchVerifiedProcess has checked the file. A failed write
        // returns a result that did not start, and the reason set here is kept by the later
        // empty-reason check.
        std::filesystem::path failedFolder;
        const std::error_code written = WriteOwnerPrivateFileOrSayWhy(result.tokenFile, accessToken, failedFolder);
        result.tokenWritten = !written;
        if (!result.tokenWritten) {
            result.reason = TokenWriteReason(written, failedFolder);
            return BootstrapperProcessResult{.message = "Could not write owner-private game session token file."};
        }
        // With no launcher this falls back to LaunchProcess.
        return processLauncher ? processLauncher(request) : LaunchProcess(request);
    };

    BootstrapperProcessRequest start;
    start.executable = client;
    start.workingDirectory = client.parent_path();
    start.arguments = arguments;
    start.waitForExit = false;
    start.hideWindow = true;
    // With no signature named, this is a plain start. With a kept descriptor, that exact file
    // runs. Otherwise the file is checked here once.
    if (!signedClient) {
        result.client = writeTokenAndStart(start);
    } else if (verifiedClient) {
        // Runs the file the handoff's check opened, even if another file was renamed over its path
        // since. The descriptor stays owned by the caller's UniqueFd.
        start.verifiedExecutableDescriptor = verifiedClient.get();
        result.client = writeTokenAndStart(start);
    } else {
        // LaunchVerifiedProcess checks the signature and calls the callback with its own request.
        // hideWindow is set again on that copy so this start stays hidden like the other branches.
        BootstrapperLaunchRequest launch;
        launch.kind = BootstrapperLaunchKind::Client;
        launch.executablePath = client;
        launch.workingDirectory = client.parent_path();
        launch.arguments = std::move(arguments);
        launch.signatureHex = Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_SIGNATURE");
        const BootstrapperLaunchResult launched =
            LaunchVerifiedProcess(launch, [&](const BootstrapperProcessRequest& verified) {
                BootstrapperProcessRequest hidden = verified;
                hidden.hideWindow = true;
                return writeTokenAndStart(hidden);
            });
        result.client = launched.process;
        // When the check refused the file, the launch's message replaces the empty process
        // message. An example is "Bootstrapper refused to launch an unverified executable.".
        if (!launched.processStarted) {
            result.client.message = launched.message;
        }
    }
    result.clientStarted = result.client.started;
    // Only fills the reason when none was set earlier, so a token-write reason is not replaced.
    if (!result.clientStarted && result.reason.empty()) {
        result.reason = StartFailedReason(result.client.message);
    }
    Print(result, std::string("Play: client launch ") + (result.clientStarted ? "started" : "failed") + " (" +
                      result.client.message + ").");
}

}  // namespace

// Both variables must be set to request a verified client start. If making the path absolute
// fails, launchClient stays false and the handoff is minted without a start.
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

// Passes no launcher and no kept descriptor, so a signed client is checked here by
// LaunchVerifiedProcess.
bool PlayWithSessionToken(const std::string& accessToken) {
    PlayResult result;
    StartClientWithToken(accessToken, {}, Core::Os::UniqueFd(), result);
    return result.clientStarted;
}

namespace {

void RunPlaySteps(const PlayRequest& request, PlayResult& result) {
    // Checked before the handoff, so a press without a token writes no handoff file either.
    if (request.accessToken.empty()) {
        Print(result, "Play skipped: no game access token - sign in first.");
        result.reason = kNoTokenReason;
        return;
    }
    // Lives across both the handoff and the token start; the wrapping launcher fills it during the
    // handoff's verified start.
    Core::Os::UniqueFd verifiedClient;
    if (!request.sessionId.empty()) {
        // Set before minting, so it means "tried" even when minting fails.
        result.handoffMinted = true;
        result.handoff = MintClientSessionHandoff(request.sessionId,
                                                  KeepingVerifiedDescriptor(request.processLauncher, verifiedClient));
        Print(result, FormatLauncherSessionHandoffResult(result.handoff));
        // The token never goes to a client whose signature just failed.
        if (result.handoff.status ==
                static_cast<std::uint32_t>(LauncherSessionHandoffStatus::ClientSignatureRejected) &&
            ClientSignatureNamed()) {
            Print(result, "Play: client launch failed (" + result.handoff.message + ").");
            result.reason = StartFailedReason(result.handoff.message);
            return;
        }
    } else {
        // With no handoff, verifiedClient stays empty, so a signed client is checked inside
        // StartClientWithToken.
        Print(result, "Play: legacy session handoff skipped; access-token handoff is available.");
    }
    StartClientWithToken(request.accessToken, request.processLauncher, verifiedClient, result);
}

}  // namespace

PlayResult RunPlay(const PlayRequest& request) {
    PlayResult result;
    RunPlaySteps(request, result);
    // Any press that started nothing is logged with its reason, including an empty-token press.
    if (!result.clientStarted) {
        Core::LogError(Core::LogCategory::Launcher, "Play started no game client: " + result.reason);
    }
    return result;
}

PlayResult OnPlay(const std::string& sessionId, const std::string& accessToken) {
    // processLauncher is left empty, so the built-in starts are used.
    return RunPlay({.sessionId = sessionId, .accessToken = accessToken});
}

}  // namespace Gloamvale::Handoff
