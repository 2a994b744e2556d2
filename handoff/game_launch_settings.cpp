/*
 * Gathers what a game client start needs: the server host and TLS options, each from an
 * environment variable with a built-in default, the client arguments for those TLS options, and
 * the path of the client executable. ResolveGameServerHost's host feeds ResolveGameTlsSettings,
 * whose result AppendGameTlsArguments turns into flags. ResolveClientExecutable looks in the
 * folder from GetExecutableDirectory, which falls back to the current folder when the running
 * executable's path is empty or too long to trust.
 */
#include "handoff/game_launch_settings.h"

#include <system_error>

#include "core/build_settings.h"
#include "core/environment.h"
#include "core/os/executable_path.h"

namespace Gloamvale::Handoff {

namespace {

// Module names at or beyond this length may have been cut, so they are not trusted.
constexpr std::size_t kModuleNameBufferLength = 1024;

}  // namespace

std::string ResolveGameServerHost() {
    // An empty variable counts as unset and the build default is used.
    std::string host = Core::ReadEnvironmentVariable("GLOAMVALE_GAME_SERVER_HOST");
    if (!host.empty()) {
        return host;
    }
    return std::string(BuildSettings::kGameServerHost);
}

bool IsLoopbackHost(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

Net::GameTlsSettings ResolveGameTlsSettings(const std::string& host) {
    Net::GameTlsSettings settings;
    const std::string tls = Core::ReadEnvironmentVariable("GLOAMVALE_GAME_TLS");
    // Only "1" and "0" force the choice; any other value, or none, leaves TLS off for a loopback
    // host and on for any other.
    if (tls == "1") {
        settings.enabled = true;
    } else if (tls == "0") {
        settings.enabled = false;
    } else {
        settings.enabled = !IsLoopbackHost(host);
    }
    // Peer verification stays on unless the variable is exactly "0".
    settings.verifyPeer = Core::ReadEnvironmentVariable("GLOAMVALE_GAME_TLS_VERIFY") != "0";
    std::string serverName = Core::ReadEnvironmentVariable("GLOAMVALE_GAME_TLS_SERVER_NAME");
    // With no name given the host is used, so a non-empty host always yields --tls-server-name.
    settings.serverName = serverName.empty() ? host : std::move(serverName);
    settings.caFile = Core::ReadEnvironmentVariable("GLOAMVALE_GAME_TLS_CA_FILE");
    return settings;
}

void AppendGameTlsArguments(std::vector<std::string>& arguments, const Net::GameTlsSettings& settings) {
    // With TLS off nothing is appended, whatever the other settings hold.
    if (!settings.enabled) {
        return;
    }
    arguments.emplace_back("--tls");
    if (!settings.verifyPeer) {
        arguments.emplace_back("--tls-insecure");
    }
    if (!settings.serverName.empty()) {
        arguments.emplace_back("--tls-server-name");
        arguments.push_back(settings.serverName);
    }
    if (!settings.caFile.empty()) {
        arguments.emplace_back("--tls-ca-file");
        arguments.push_back(settings.caFile);
    }
}

std::filesystem::path ExecutableDirectoryFrom(const std::filesystem::path& modulePath,
                                              const std::filesystem::path& fallback) {
    const std::size_t length = modulePath.native().size();
    // An empty path, or one of 1024 characters or more, is replaced by the fallback.
    if (length == 0 || length >= kModuleNameBufferLength) {
        return fallback;
    }
    return modulePath.parent_path();
}

std::filesystem::path GetExecutableDirectory() {
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    // A failed current_path leaves an empty fallback, so the folder can come back empty.
    if (error) {
        current.clear();
    }
    return ExecutableDirectoryFrom(Core::Os::CurrentExecutablePath(), current);
}

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    // An error reading the file's status counts as not a regular file.
    return regular && !error;
}

std::filesystem::path ResolveClientExecutable() {
    const std::string fromEnvironment = Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_EXE");
    if (!fromEnvironment.empty()) {
        // The variable's path is returned as given, neither checked nor made absolute.
        return std::filesystem::path(fromEnvironment);
    }
    const std::filesystem::path folder = GetExecutableDirectory();
    const std::filesystem::path beside = folder / kClientExecutableName;
    if (IsRegularFile(beside)) {
        return beside;
    }
    const std::filesystem::path inGameFolder = folder / kClientFolderName / kClientExecutableName;
    if (IsRegularFile(inGameFolder)) {
        return inGameFolder;
    }
    // When neither file exists, the path beside the program is still returned, so a start fails at
    // the first place searched.
    return beside;
}

}  // namespace Gloamvale::Handoff
