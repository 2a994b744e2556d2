#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/process_start.h"
#include "trust/trust_key.h"

// The verified start: a program starts only after its detached Ed25519ph
// signature verifies, and what starts is exactly the file that verified.
namespace Gloamvale::Handoff {

enum class BootstrapperLaunchKind : std::uint32_t {
    Launcher = 0,
    Updater = 1,
    Client = 2,
};

struct BootstrapperLaunchRequest {
    BootstrapperLaunchKind kind = BootstrapperLaunchKind::Launcher;
    std::filesystem::path executablePath;  // absolute
    std::filesystem::path workingDirectory;  // absolute; empty: the executable's own folder
    std::vector<std::string> arguments;
    std::string signatureHex;
    std::string publicKeyHex = std::string(Trust::EmbeddedPublicTrustKey);
    bool waitForExit = false;
};

enum class BootstrapperLaunchStatus : std::uint32_t {
    LaunchedLauncher = 0,
    LaunchedUpdater = 1,
    LaunchedClient = 2,
    InvalidRequest = 3,
    SignatureVerificationFailed = 4,
    ProcessLaunchFailed = 5,
    // The program file could change between the check and the start (another
    // account owns it or may write it): refused before its signature is read.
    ProgramFileRefused = 6,
};

struct BootstrapperLaunchResult {
    bool success = false;
    BootstrapperLaunchStatus status = BootstrapperLaunchStatus::InvalidRequest;
    bool signatureVerified = false;
    bool processStarted = false;
    BootstrapperProcessResult process;
    std::string message;
    std::string validationToken;
};

inline constexpr std::string_view kBootstrapperValidationToken = "Bootstrapper runtime validated";
inline constexpr std::string_view kBootstrapperInvalidRequestMessage =
    "Bootstrapper target path, signature, key, or working directory is invalid.";
inline constexpr std::string_view kBootstrapperUnverifiedMessage =
    "Bootstrapper refused to launch an unverified executable.";

// Opens the executable once as a file the caller names (OpenNamedFile: no
// link, every folder on the way and the file closed to others), refuses one
// the rule refuses ("Bootstrapper refused the program file "<path>": <why>.",
// or "the folder" on the way)
// and one without a signature ("Bootstrapper has no signature for "<path>":
// its ".sig" file is missing or empty."), verifies the signature over the bytes read
// through that descriptor and hands the descriptor to the starter (empty
// `launcher` = StartProcess), which starts that very file: replacing the file
// at its path after the check starts nothing else. The success message is
// logged (Launcher, Info).
BootstrapperLaunchResult LaunchVerifiedProcess(const BootstrapperLaunchRequest& request,
                                               const BootstrapperProcessLauncher& launcher);

// "invalid-request" for 3 and for any value outside the table;
// "program-file-refused" for 6.
std::string_view BootstrapperLaunchStatusName(BootstrapperLaunchStatus status);

// "Bootstrapper runtime: <status> (signature=<verified|blocked>, process=<started|none>, pid=<id>)."
// and, on success, " Bootstrapper runtime validated".
std::string FormatBootstrapperLaunchSummary(const BootstrapperLaunchResult& result);

// Sets status and message of a result under construction; `success` stays as it is.
BootstrapperLaunchResult FinishBootstrapperLaunch(BootstrapperLaunchResult result, BootstrapperLaunchStatus status,
                                                  std::string_view message);

}  // namespace Gloamvale::Handoff
