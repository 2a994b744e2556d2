#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/install_folder_names.h"
#include "net/game_tls_settings.h"

namespace Gloamvale::Handoff {

inline constexpr std::string_view kClientExecutableName = "GloamvaleClient.exe";
inline constexpr std::string_view kClientFolderName = Core::InstallFolderNames::kGame;

// The game server host: GLOAMVALE_GAME_SERVER_HOST, else the compiled-in host.
std::string ResolveGameServerHost();

// True only for the exact texts "127.0.0.1", "localhost" and "::1".
bool IsLoopbackHost(std::string_view host);

// TLS choice for `host` from the GLOAMVALE_GAME_TLS* variables; every field is filled.
Net::GameTlsSettings ResolveGameTlsSettings(const std::string& host);

// Appends the client's TLS options ("--tls", "--tls-insecure", "--tls-server-name" <name>,
// "--tls-ca-file" <file>) to a process argument list; nothing when TLS is off.
void AppendGameTlsArguments(std::vector<std::string>& arguments, const Net::GameTlsSettings& settings);

// Folder of the running executable; the current folder when that path cannot be read.
std::filesystem::path GetExecutableDirectory();

// The folder part of `modulePath`, or `fallback` when the path is empty or as long as the
// module-name buffer (it may have been cut).
std::filesystem::path ExecutableDirectoryFrom(const std::filesystem::path& modulePath,
                                              const std::filesystem::path& fallback);

// True when `path` (links followed) is an existing regular file; never throws.
bool IsRegularFile(const std::filesystem::path& path);

// GLOAMVALE_CLIENT_EXE unchanged, else the client beside the executable, else the one in
// "Game", else the (missing) path beside the executable.
std::filesystem::path ResolveClientExecutable();

}  // namespace Gloamvale::Handoff
