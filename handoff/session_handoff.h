#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/verified_start.h"

// The session handoff: a small owner-private JSON file that tells the game
// client which account session it joins, for which channel and build, until
// when, and that it serves once. It never holds a token, and its content
// never goes onto a command line; the client may be started (verified) with
// "--session-handoff-file" and the file's path.
namespace Gloamvale::Handoff {

struct LauncherSessionHandoffPolicy {
    std::string targetChannel = "dev";
    std::string serverEndpointHint;  // the account service's base URL
    std::string clientBuildIdentity = "Gloamvale 0.1.0-dev";
    std::string clientHandoffArgument = "--session-handoff-file";
    std::uint32_t ttlSeconds = 120;
    bool requireHttpsEndpoint = true;
    bool rejectEndpointCredentials = true;
    bool allowArgvPayload = false;  // every policy that sets it fails validation
    bool requireClientSignature = true;
};

struct LauncherSessionHandoffRequest {
    std::string sessionId;
    std::string handoffId;     // empty: generated
    std::string issuedAtUtc;   // empty: now
    std::string expiresAtUtc;  // empty: now + ttlSeconds
    std::filesystem::path handoffDirectory;  // empty: SessionHandoffDirectory()
    std::filesystem::path clientExecutablePath;
    std::string clientExecutableSignatureHex;
    std::string clientPublicKeyHex = std::string(Trust::EmbeddedPublicTrustKey);
    bool launchClient = false;
    bool waitForClientExit = false;
};

struct LauncherSessionHandoffRecord {
    std::int32_t schemaVersion = 1;
    std::string handoffId;
    std::string sessionId;
    std::string targetChannel;
    std::string clientBuildIdentity;
    std::string serverEndpointHint;
    std::string issuedAtUtc;
    std::string expiresAtUtc;
    bool singleUse = true;
    bool containsAccessToken = false;
    bool containsRefreshToken = false;
};

enum class LauncherSessionHandoffStatus : std::uint32_t {
    NotStarted = 0,
    ValidationFailed = 1,
    PayloadWriteFailed = 2,
    ClientSignatureRejected = 3,
    ClientLaunchFailed = 4,
    HandoffReady = 5,
    ClientLaunchStarted = 6,
};

struct LauncherSessionHandoffResult {
    bool success = false;
    std::uint32_t status = static_cast<std::uint32_t>(LauncherSessionHandoffStatus::ValidationFailed);
    bool payloadWritten = false;
    bool ownerPrivate = false;
    bool argvPayload = false;
    bool accessTokenPresent = false;
    bool refreshTokenPresent = false;
    bool clientSignatureVerified = false;
    bool clientLaunchStarted = false;
    std::filesystem::path payloadPath;
    std::vector<std::string> clientArguments;
    std::uint64_t clientProcessId = 0;
    std::vector<std::string> validationErrors;
    std::string validationToken;
    std::string message;
};

// What the handoff does, fixed; printed by DescribeLauncherSessionHandoff.
struct LauncherSessionHandoff {
    bool handoff = true;
    bool ownerPrivate = true;
    bool argvPayload = false;
    bool accessTokenAllowed = false;
    bool refreshTokenAllowed = false;
    bool verifiedClientLaunch = true;
    bool serverValidation = false;
    bool clientConsumption = false;
    std::string_view validationToken = "Session handoff validated";
};

inline constexpr std::string_view kSessionHandoffValidationToken = "Session handoff validated";

LauncherSessionHandoffPolicy DefaultLauncherSessionHandoffPolicy();
// The default policy for the game client's build identity.
LauncherSessionHandoffPolicy MakeClientSessionHandoffDefaults();

// Every finding, in the order of the checks; a pass has status handoff-ready.
LauncherSessionHandoffResult ValidateLauncherSessionHandoff(const LauncherSessionHandoffRequest& request,
                                                            const LauncherSessionHandoffPolicy& policy);

// 1 to maxLength bytes of ASCII letters, digits, "-" and "_".
bool IsSafeHandoffId(std::string_view text, std::size_t maxLength);

// 32 lowercase hex digits from 16 random bytes; empty when the random source fails.
std::string GenerateHandoffId();

// "%Y-%m-%dT%H:%M:%SZ" of now, and of now plus `seconds` (limited to 30..600).
std::string CurrentUtcTime();
std::string ExpiryTimeAfterSeconds(std::int32_t seconds);

LauncherSessionHandoffRecord BuildSessionHandoffRecord(const LauncherSessionHandoffRequest& request,
                                                       const LauncherSessionHandoffPolicy& policy);

// <folder>/session_handoff_<id>.json, the folder made absolute against the
// working folder; it is neither checked nor created.
std::filesystem::path SessionHandoffFilePath(const LauncherSessionHandoffRequest& request,
                                             const LauncherSessionHandoffRecord& record);

// The file's JSON text (sorted keys, indent 2, no final line feed). Empty
// when a text of the record is not valid UTF-8: such a record is not written.
std::string SerializeSessionHandoff(const LauncherSessionHandoffRecord& record);

// {clientHandoffArgument, path}, or empty when either is empty.
std::vector<std::string> BuildClientHandoffArguments(const std::filesystem::path& payloadPath,
                                                     const LauncherSessionHandoffPolicy& policy);

// Validates, writes the owner-private file and, when asked, starts the client
// through the verified start (`processLauncher` empty = the built-in start).
LauncherSessionHandoffResult MintLauncherSessionHandoff(const LauncherSessionHandoffRequest& request,
                                                        const LauncherSessionHandoffPolicy& policy,
                                                        const BootstrapperProcessLauncher& processLauncher);

// "unknown" for values outside the table.
std::string_view LauncherSessionHandoffStatusName(std::uint32_t status);

// "LauncherSessionHandoffResult[success=..., ..., token='...']"
std::string FormatLauncherSessionHandoffResult(const LauncherSessionHandoffResult& result);

LauncherSessionHandoff DefaultLauncherSessionHandoff();
// "LauncherSessionHandoff[handoff=yes, ..., token='Session handoff validated']"
std::string DescribeLauncherSessionHandoff();

// The "--session-handoff-smoke" command: mints a fixed handoff without a
// client start, prints three lines, deletes its file; 0 when the result
// carries the expected flags, else 1.
int RunSessionHandoffSmoke();

}  // namespace Gloamvale::Handoff
