/*
 * Mints a session handoff in a fixed order of calls. The request and policy are validated first,
 * collecting every finding. A record is then built with defaults for an empty id and empty times,
 * serialized to strict-UTF-8 JSON and written as an owner-private file. When asked, the client is
 * then started through the verified start with only the file's path on its command line. Each
 * outcome passes through one finishing helper that sets success, status code and message together.
 * Text formatters and a smoke command report on the result.
 */
#include "handoff/session_handoff.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/build_identity.h"
#include "core/build_settings.h"
#include "core/os/held_entries.h"
#include "handoff/absolute_path.h"
#include "handoff/blank_text.h"
#include "handoff/session_handoff_folder.h"
#include "handoff/utc_timestamp.h"
#include "trust/hex_text.h"
#include "update/http_client.h"

namespace Gloamvale::Handoff {
namespace {

// Indexed by the numeric value of LauncherSessionHandoffStatus, so entry i must name status i; a
// status inserted mid-enum would print the wrong word, and one added past the end prints
// "unknown".
constexpr std::array<std::string_view, 7> kStatusWords = {
    "not-started",   "validation-failed", "payload-write-failed",  "client-signature-rejected",
    "client-launch-failed", "handoff-ready", "client-launch-started",
};

constexpr std::size_t kMaxHandoffIdLength = 96;
constexpr std::size_t kMaxChannelLength = 32;
// Applies to sessionId and clientBuildIdentity; their error messages spell out 128, so a change
// here must be mirrored in that text.
constexpr std::size_t kMaxTextLength = 128;

std::uint32_t SessionHandoffStatusCode(LauncherSessionHandoffStatus status) {
    return static_cast<std::uint32_t>(status);
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// Takes the result by value so that callers can move a half-filled result in. This is the only
// place the three outcome fields are set, so success and status cannot drift apart.
LauncherSessionHandoffResult FinishSessionHandoff(LauncherSessionHandoffResult result, bool success,
                                                  LauncherSessionHandoffStatus status, std::string message) {
    result.success = success;
    result.status = SessionHandoffStatusCode(status);
    result.message = std::move(message);
    return result;
}

}  // namespace

// Only the endpoint differs from the member defaults, taken from the build's account base URL.
LauncherSessionHandoffPolicy DefaultLauncherSessionHandoffPolicy() {
    LauncherSessionHandoffPolicy policy;
    policy.serverEndpointHint = std::string(BuildSettings::kAccountBaseUrl);
    return policy;
}

// Replaces the header's literal build identity with the one FormatBuildIdentity produces for the
// client name.
LauncherSessionHandoffPolicy MakeClientSessionHandoffDefaults() {
    LauncherSessionHandoffPolicy policy = DefaultLauncherSessionHandoffPolicy();
    policy.clientBuildIdentity = Core::FormatBuildIdentity("GloamvaleClient");
    return policy;
}

// Explicit ASCII ranges keep the accepted set independent of locale, and the length is counted in
// bytes. For example, "ab-1_Z" passes, while "a.b", "a/b" and "" all fail.
bool IsSafeHandoffId(std::string_view text, std::size_t maxLength) {
    if (text.empty() || text.size() > maxLength) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
               ch == '_';
    });
}

// Runs every check instead of stopping at the first, so validationErrors lists all findings in
// check order. On failure, status is validation-failed and no token is set.
LauncherSessionHandoffResult ValidateLauncherSessionHandoff(const LauncherSessionHandoffRequest& request,
                                                            const LauncherSessionHandoffPolicy& policy) {
    LauncherSessionHandoffResult result;
    std::vector<std::string>& errors = result.validationErrors;
    if (IsBlank(request.sessionId) || request.sessionId.size() > kMaxTextLength) {
        errors.emplace_back("sessionId is required and must be no longer than 128 characters.");
    }
    // An empty handoffId is allowed here because BuildSessionHandoffRecord generates one later.
    if (!request.handoffId.empty() && !IsSafeHandoffId(request.handoffId, kMaxHandoffIdLength)) {
        errors.emplace_back("handoffId must contain only letters, numbers, dash, or underscore.");
    }
    if (!IsSafeHandoffId(policy.targetChannel, kMaxChannelLength)) {
        errors.emplace_back("targetChannel must be a short safe identifier.");
    }
    if (IsBlank(policy.clientBuildIdentity) || policy.clientBuildIdentity.size() > kMaxTextLength) {
        errors.emplace_back("clientBuildIdentity is required and must be no longer than 128 characters.");
    }
    // One message covers three cases: an empty hint, a non-HTTPS hint when HTTPS is required, and
    // embedded credentials when they are rejected.
    if (policy.serverEndpointHint.empty() ||
        (policy.requireHttpsEndpoint && !Update::IsHttpsUrl(policy.serverEndpointHint)) ||
        (policy.rejectEndpointCredentials && Update::UrlHasCredentials(policy.serverEndpointHint))) {
        errors.emplace_back("serverEndpointHint must be HTTPS and must not contain credentials.");
    }
    // Any policy that sets this flag fails, whatever else it holds.
    if (policy.allowArgvPayload) {
        errors.emplace_back("handoff payloads must not be placed directly on the command line.");
    }
    // Reading the unsigned TTL as signed makes huge values negative, so they still fail the range
    // check. For example, 4294967295 becomes -1 and is rejected, just as 20 and 601 are.
    const auto ttl = static_cast<std::int32_t>(policy.ttlSeconds);
    if (ttl < 30 || ttl > 600) {
        errors.emplace_back("ttlSeconds must be between 30 and 600.");
    }
    // These client checks run only when a launch is requested. The public key is required on every
    // launch, while the signature is required only under requireClientSignature.
    if (request.launchClient) {
        if (!IsNonEmptyAbsolutePath(request.clientExecutablePath)) {
            errors.emplace_back("clientExecutablePath must be absolute when launching the client.");
        }
        if (policy.requireClientSignature && request.clientExecutableSignatureHex.empty()) {
            errors.emplace_back("clientExecutableSignatureHex is required before launching the client.");
        }
        if (request.clientPublicKeyHex.empty()) {
            errors.emplace_back("clientPublicKeyHex is required before launching the client.");
        }
    }
    if (!errors.empty()) {
        return FinishSessionHandoff(std::move(result), false, LauncherSessionHandoffStatus::ValidationFailed,
                                    "Launcher session handoff validation failed.");
    }
    // The token is set only on a pass, which is why the result formatter prints it only when it is
    // non-empty.
    result.validationToken = std::string(kSessionHandoffValidationToken);
    return FinishSessionHandoff(std::move(result), true, LauncherSessionHandoffStatus::HandoffReady,
                                "Launcher session handoff request is valid.");
}

// sodium_init returns 0 or 1 once libsodium is ready, so repeated calls are fine. On failure the
// empty string comes back, and MintLauncherSessionHandoff then rejects it through IsSafeHandoffId.
std::string GenerateHandoffId() {
    if (sodium_init() < 0) {
        return {};
    }
    std::array<std::uint8_t, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Sixteen bytes give 32 hex digits, well inside the 96-character id limit.
    return Trust::EncodeLowerHex(bytes);
}

std::string CurrentUtcTime() { return FormatUtcTimestampSeconds(std::chrono::system_clock::now()); }

std::string ExpiryTimeAfterSeconds(std::int32_t seconds) {
    // For example, 10 becomes 30 and 1000 becomes 600. Through Mint the TTL is already validated
    // to 30..600, so the clamp matters only to direct callers.
    const std::int32_t limited = std::clamp<std::int32_t>(seconds, 30, 600);
    return FormatUtcTimestampSeconds(std::chrono::system_clock::now() + std::chrono::seconds(limited));
}

LauncherSessionHandoffRecord BuildSessionHandoffRecord(const LauncherSessionHandoffRequest& request,
                                                       const LauncherSessionHandoffPolicy& policy) {
    LauncherSessionHandoffRecord record;
    // A caller-supplied id has already passed validation. Only a generated one needs the recheck
    // that Mint performs.
    record.handoffId = request.handoffId.empty() ? GenerateHandoffId() : request.handoffId;
    record.sessionId = request.sessionId;
    record.targetChannel = policy.targetChannel;
    record.clientBuildIdentity = policy.clientBuildIdentity;
    record.serverEndpointHint = policy.serverEndpointHint;
    // Caller-supplied times are copied verbatim; their format is not checked here.
    record.issuedAtUtc = request.issuedAtUtc.empty() ? CurrentUtcTime() : request.issuedAtUtc;
    record.expiresAtUtc = request.expiresAtUtc.empty()
                              ? ExpiryTimeAfterSeconds(static_cast<std::int32_t>(policy.ttlSeconds))
                              : request.expiresAtUtc;
    return record;
}

std::filesystem::path SessionHandoffFilePath(const LauncherSessionHandoffRequest& request,
                                             const LauncherSessionHandoffRecord& record) {
    std::filesystem::path folder;
    if (request.handoffDirectory.empty()) {
        folder = SessionHandoffDirectory();
    } else {
        // The client starts in a folder of its own: it is handed an absolute
        // path (a relative one stays relative when there is no working
        // folder, and the owner-private writer refuses it).
        std::error_code error;
        folder = std::filesystem::absolute(request.handoffDirectory, error);
        // If absolute() fails, the given path is kept as is. Should it be relative, the
        // owner-private writer refuses it and Mint reports payload-write-failed.
        if (error) {
            folder = request.handoffDirectory;
        }
    }
    // The id's restricted character set means it cannot add separators or climb folders. For
    // example, id "abc" gives "<folder>/session_handoff_abc.json".
    return folder / ("session_handoff_" + record.handoffId + ".json");
}

std::string SerializeSessionHandoff(const LauncherSessionHandoffRecord& record) {
    // The validationToken key is written from the constant, not from the record, so every file
    // carries the same token.
    const nlohmann::json object = {
        {"schemaVersion", record.schemaVersion},
        {"handoffId", record.handoffId},
        {"sessionId", record.sessionId},
        {"targetChannel", record.targetChannel},
        {"clientBuildIdentity", record.clientBuildIdentity},
        {"serverEndpointHint", record.serverEndpointHint},
        {"issuedAtUtc", record.issuedAtUtc},
        {"expiresAtUtc", record.expiresAtUtc},
        {"singleUse", record.singleUse},
        {"containsAccessToken", record.containsAccessToken},
        {"containsRefreshToken", record.containsRefreshToken},
        {"validationToken", kSessionHandoffValidationToken},
    };
    try {
        return object.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        // An empty result makes Mint skip the write and report payload-write-failed.
        return {};
    }
}

std::vector<std::string> BuildClientHandoffArguments(const std::filesystem::path& payloadPath,
                                                     const LauncherSessionHandoffPolicy& policy) {
    if (policy.clientHandoffArgument.empty() || payloadPath.empty()) {
        return {};
    }
    return {policy.clientHandoffArgument, payloadPath.string()};
}

LauncherSessionHandoffResult MintLauncherSessionHandoff(const LauncherSessionHandoffRequest& request,
                                                        const LauncherSessionHandoffPolicy& policy,
                                                        const BootstrapperProcessLauncher& processLauncher) {
    LauncherSessionHandoffResult result = ValidateLauncherSessionHandoff(request, policy);
    if (!result.success) {
        return result;
    }
    const LauncherSessionHandoffRecord record = BuildSessionHandoffRecord(request, policy);
    // This recheck catches the empty id GenerateHandoffId returns when the random source fails.
    if (!IsSafeHandoffId(record.handoffId, kMaxHandoffIdLength)) {
        return FinishSessionHandoff(std::move(result), false, LauncherSessionHandoffStatus::ValidationFailed,
                                    "Generated handoff id was invalid.");
    }
    const std::filesystem::path path = SessionHandoffFilePath(request, record);
    const std::string text = SerializeSessionHandoff(record);
    // An empty text is never written. Both cases, an empty text and a failed write, share the
    // payload-write-failed status.
    if (text.empty() || !WriteOwnerPrivateFile(path, text)) {
        return FinishSessionHandoff(std::move(result), false, LauncherSessionHandoffStatus::PayloadWriteFailed,
                                    "Could not write owner-private launcher session handoff file.");
    }
    // These flags are set only after the writer succeeded. The token flags mirror the record's
    // constants, which are false by default.
    result.payloadWritten = true;
    result.ownerPrivate = true;
    result.accessTokenPresent = record.containsAccessToken;
    result.refreshTokenPresent = record.containsRefreshToken;
    result.payloadPath = path;
    result.clientArguments = BuildClientHandoffArguments(path, policy);
    // Only the file's path ever goes on argv, never its content.
    result.argvPayload = false;
    // Without a launch, success ends here with status handoff-ready and the file left in place for
    // the client.
    if (!request.launchClient) {
        return FinishSessionHandoff(std::move(result), true, LauncherSessionHandoffStatus::HandoffReady,
                                    "Launcher session handoff payload is ready for client launch.");
    }

    BootstrapperLaunchRequest launch;
    launch.kind = BootstrapperLaunchKind::Client;
    launch.executablePath = request.clientExecutablePath;
    launch.workingDirectory = request.clientExecutablePath.parent_path();
    // The client receives the same argument pair reported in the result, so the two always agree.
    launch.arguments = result.clientArguments;
    launch.signatureHex = request.clientExecutableSignatureHex;
    launch.publicKeyHex = request.clientPublicKeyHex;
    launch.waitForExit = request.waitForClientExit;
    const BootstrapperLaunchResult launched = LaunchVerifiedProcess(launch, processLauncher);
    // Copied whether or not the start succeeded, so a run that fails after verification still
    // shows the client signature as verified.
    result.clientSignatureVerified = launched.signatureVerified;
    if (launched.success) {
        result.clientLaunchStarted = true;
        result.clientProcessId = launched.process.processId;
        return FinishSessionHandoff(std::move(result), true, LauncherSessionHandoffStatus::ClientLaunchStarted,
                                    "Launcher session handoff minted and verified client launch started.");
    }
    // A signature rejection gets its own status. Every other start failure maps to
    // client-launch-failed, and in both cases the launcher's own message is passed through.
    const bool rejected = launched.status == BootstrapperLaunchStatus::SignatureVerificationFailed;
    return FinishSessionHandoff(std::move(result), false,
                                rejected ? LauncherSessionHandoffStatus::ClientSignatureRejected
                                         : LauncherSessionHandoffStatus::ClientLaunchFailed,
                                launched.message);
}

std::string_view LauncherSessionHandoffStatusName(std::uint32_t status) {
    // For example, status 6 reads "client-launch-started", while 7 and above read "unknown".
    return status < kStatusWords.size() ? kStatusWords[status] : "unknown";
}

std::string FormatLauncherSessionHandoffResult(const LauncherSessionHandoffResult& result) {
    std::string line = "LauncherSessionHandoffResult[success=";
    line += YesNo(result.success);
    line += ", status=";
    line += LauncherSessionHandoffStatusName(result.status);
    line += ", payload-written=";
    line += YesNo(result.payloadWritten);
    line += ", owner-private=";
    line += YesNo(result.ownerPrivate);
    line += ", argv-payload=";
    line += YesNo(result.argvPayload);
    line += ", access-token=";
    line += result.accessTokenPresent ? "present" : "absent";
    line += ", refresh-token=";
    line += result.refreshTokenPresent ? "present" : "absent";
    line += ", client-signature=";
    // "not-run" covers both a verification that never ran and one that did not verify.
    line += result.clientSignatureVerified ? "verified" : "not-run";
    line += ", client-launch=";
    line += result.clientLaunchStarted ? "started" : "not-started";
    if (!result.validationToken.empty()) {
        line += ", token='" + result.validationToken + "'";
    }
    line += "]";
    return line;
}

// Every value comes from the struct's member defaults.
LauncherSessionHandoff DefaultLauncherSessionHandoff() { return {}; }

std::string DescribeLauncherSessionHandoff() {
    const LauncherSessionHandoff handoff = DefaultLauncherSessionHandoff();
    std::string line = "LauncherSessionHandoff[handoff=";
    line += YesNo(handoff.handoff);
    line += ", owner-private=";
    line += YesNo(handoff.ownerPrivate);
    line += ", argv-payload=";
    line += YesNo(handoff.argvPayload);
    line += ", access-token=";
    line += handoff.accessTokenAllowed ? "allowed" : "blocked";
    line += ", refresh-token=";
    line += handoff.refreshTokenAllowed ? "allowed" : "blocked";
    line += ", verified-client-launch=";
    line += YesNo(handoff.verifiedClientLaunch);
    line += ", server-validation=";
    line += YesNo(handoff.serverValidation);
    line += ", client-consumption=";
    line += YesNo(handoff.clientConsumption);
    line += ", token='";
    line += handoff.validationToken;
    line += "']";
    return line;
}

// Uses the default handoff folder, since no directory is set, so it writes a real file under the
// per-user base and removes it after printing. The empty launcher is never used because
// launchClient stays false.
int RunSessionHandoffSmoke() {
    LauncherSessionHandoffPolicy policy = MakeClientSessionHandoffDefaults();
    policy.targetChannel = "dev";
    policy.serverEndpointHint = std::string(BuildSettings::kAccountBaseUrl);
    policy.ttlSeconds = 120;

    LauncherSessionHandoffRequest request;
    request.sessionId = "3f2c9a1e-7b4d-4e8a-9c61-0d5b7e2a4f18";
    request.handoffId = "smoke-handoff-01035";
    request.issuedAtUtc = "2026-06-18T00:00:00Z";
    request.expiresAtUtc = "2026-06-18T00:02:00Z";

    const LauncherSessionHandoffResult result = MintLauncherSessionHandoff(request, policy, {});
    std::printf("%s\n%s\n%s\n", DescribeLauncherSessionHandoff().c_str(),
                FormatLauncherSessionHandoffResult(result).c_str(), std::string(kSessionHandoffValidationToken).c_str());
    std::fflush(stdout);
    // Checked because a failed mint leaves payloadPath empty and there is nothing to remove.
    // Removal errors are ignored, so a leftover file does not change the exit code.
    if (!result.payloadPath.empty()) {
        // Removed by name in its folder, opened once: never a folder, never
        // what a link there points to.
        std::error_code ignored;
        const Core::Os::EntryBelow payload =
            Core::Os::OpenEntryFolder(result.payloadPath, Core::Os::FolderRule::AsNamed, ignored);
        if (payload.folder) {
            Core::Os::RemoveFileAt(payload.folder.get(), payload.name, ignored);
        }
    }
    // A zero exit code requires a written, owner-private, token-free payload that never went on
    // argv, no client start, and the validation token.
    const bool expected = result.success && result.payloadWritten && result.ownerPrivate && !result.argvPayload &&
                          !result.accessTokenPresent && !result.refreshTokenPresent && !result.clientLaunchStarted &&
                          result.validationToken == kSessionHandoffValidationToken;
    return expected ? 0 : 1;
}

}  // namespace Gloamvale::Handoff
