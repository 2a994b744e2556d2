#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/process_start.h"
#include "handoff/session_handoff.h"

// PLAY: hands the signed-in session to the game client. With a session id it
// first mints a session handoff (a verified client start only when the
// environment names the client and its signature); then it writes the access
// token into the owner-private token file and starts the client with the game
// host, the token file and the TLS options. When the environment names the
// client's signature, the token goes only to the file that verified: the
// token start runs the very file the handoff's verified start ran, or one
// opened and checked once for it, and a failed check starts nothing. It
// prints what it did to standard output and waits for no client; a press that
// starts nothing says why and logs it.
namespace Gloamvale::Handoff {

inline constexpr std::string_view kGameSessionTokenFileName = "game-session.token";

struct PlayRequest {
    std::string sessionId;    // of the last successful sign-in; may be empty
    std::string accessToken;  // of the last successful sign-in
    // Starts the client (the verified start of the handoff goes through it as
    // well); empty = the built-in start.
    BootstrapperProcessLauncher processLauncher;
};

struct PlayResult {
    bool handoffMinted = false;  // a session id was held and a handoff was tried
    LauncherSessionHandoffResult handoff;
    bool tokenWritten = false;
    std::filesystem::path tokenFile;
    bool clientStarted = false;  // the plain start with the token file
    BootstrapperProcessResult client;
    std::vector<std::string> lines;  // as printed, without line feeds
    // Why no client started, in one line for the window (naming the folder
    // when a folder was refused); empty when it started.
    std::string reason;
};

// The handoff for the game client: generated id and times, the session
// handoff folder, and a verified client start only when GLOAMVALE_CLIENT_EXE
// and GLOAMVALE_CLIENT_SIGNATURE are both set.
LauncherSessionHandoffResult MintClientSessionHandoff(std::string_view sessionId,
                                                      const BootstrapperProcessLauncher& processLauncher = {});

// Writes the token file and starts the client; true when the client started.
bool PlayWithSessionToken(const std::string& accessToken);

// The whole PLAY press: request in, result out. A press that started no
// client is logged with its reason.
PlayResult RunPlay(const PlayRequest& request);

// The window's play callback body; the window closes only when the result
// says the client started, and shows its reason otherwise.
PlayResult OnPlay(const std::string& sessionId, const std::string& accessToken);

}  // namespace Gloamvale::Handoff
