/*
 * Works out per-user folders from the environment. Windows-named variables are taken first and as
 * they stand. XDG variables follow, but only when absolute. The last fallbacks sit under the home
 * folder, which comes from HOME or else from the account entry for the effective uid.
 * PrivateTempFolder takes XDG_RUNTIME_DIR or makes a per-uid folder under /tmp, and hands it back
 * only when IsPrivateDirectory accepts it.
 */
#include "core/os/user_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/os/account_lookup.h"
#include "core/os/folder_walk.h"

namespace Gloamvale::Core::Os {
namespace {

std::filesystem::path AbsoluteFromEnvironment(const char* name) {
    const std::string value = ReadEnvironmentVariable(name);
    // "relative/ignored" or an unset variable both give empty, which sends the caller to the next
    // fallback.
    if (value.empty() || value.front() != '/') {
        return {};
    }
    return value;
}

std::filesystem::path AccountHome() {
    const UserEntry self = LookUpUser(::geteuid());
    // A home that is not absolute in the account entry is treated as unknown.
    if (self.home.empty() || self.home.front() != '/') {
        return {};
    }
    return self.home;
}

std::filesystem::path UnderHome(const char* first, const char* second = nullptr) {
    std::filesystem::path home = HomeFolder();
    // An unknown home gives empty rather than a relative path such as ".cache".
    if (home.empty()) {
        return {};
    }
    home /= first;
    if (second != nullptr) {
        home /= second;
    }
    return home;
}

}  // namespace

std::filesystem::path HomeFolder() {
    const std::string home = ReadEnvironmentVariable("HOME");
    // Unlike the XDG values, HOME is not required to be absolute.
    if (!home.empty()) {
        return home;
    }
    return AccountHome();
}

std::filesystem::path LocalAppDataFolder() {
    // Windows names are taken as they stand, with no absolute check; only an empty value falls
    // through.
    if (std::string value = ReadEnvironmentVariable("LOCALAPPDATA"); !value.empty()) {
        return value;
    }
    if (std::filesystem::path xdg = AbsoluteFromEnvironment("XDG_DATA_HOME"); !xdg.empty()) {
        return xdg;
    }
    return UnderHome(".local", "share");
}

std::filesystem::path RoamingAppDataFolder() {
    if (std::string value = ReadEnvironmentVariable("APPDATA"); !value.empty()) {
        return value;
    }
    if (std::filesystem::path xdg = AbsoluteFromEnvironment("XDG_CONFIG_HOME"); !xdg.empty()) {
        return xdg;
    }
    return UnderHome(".config");
}

std::filesystem::path UserProfileFolder() {
    if (std::string value = ReadEnvironmentVariable("USERPROFILE"); !value.empty()) {
        return value;
    }
    return HomeFolder();
}

std::filesystem::path DesktopFolder() {
    if (std::string value = ReadEnvironmentVariable("USERPROFILE"); !value.empty()) {
        // Only this getter appends a child folder to a Windows name.
        return std::filesystem::path(value) / "Desktop";
    }
    if (std::filesystem::path xdg = AbsoluteFromEnvironment("XDG_DESKTOP_DIR"); !xdg.empty()) {
        return xdg;
    }
    return UnderHome("Desktop");
}

std::filesystem::path CacheHomeFolder() {
    if (std::filesystem::path xdg = AbsoluteFromEnvironment("XDG_CACHE_HOME"); !xdg.empty()) {
        return xdg;
    }
    return UnderHome(".cache");
}

bool IsPrivateDirectory(const std::filesystem::path& dir) {
    std::error_code error;
    // The descriptor closes right away; only whether the open under FolderCheck::OwnedByCaller
    // succeeded matters.
    return static_cast<bool>(OpenFolderStep(AT_FDCWD, dir.string(), {.check = FolderCheck::OwnedByCaller}, error));
}

std::filesystem::path PrivateTempFolder() {
    std::filesystem::path dir = AbsoluteFromEnvironment("XDG_RUNTIME_DIR");
    if (dir.empty()) {
        // For euid 1000 this is "/tmp/gloamvale-1000", made with mode 0700.
        dir = "/tmp/gloamvale-" + std::to_string(::geteuid());
        // EEXIST is accepted, so a folder that was already there, whoever made it, is judged by
        // the check below rather than trusted.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return {};
        }
    }
    // An XDG_RUNTIME_DIR that fails the check gives empty; there is no fallback to /tmp.
    return IsPrivateDirectory(dir) ? dir : std::filesystem::path{};
}

}  // namespace Gloamvale::Core::Os
