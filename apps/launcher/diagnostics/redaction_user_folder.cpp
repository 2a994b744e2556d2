#include "apps/launcher/diagnostics/redaction_user_folder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/launcher/diagnostics/diagnostics_text.h"
#include "core/ascii.h"
#include "core/os/user_folders.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

bool IsFileNameChar(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '_' || c == '-' || c == '.' || c == '~' ||
           c == '+' || static_cast<unsigned char>(c) >= 0x80;
}

// The folder's name ends before `pos`: a separator, the end of the text, or
// what no file name holds ("/home/ann2" and "/home/anndata" are not ann's;
// a full stop that ends a sentence is no part of the name).
bool FolderEndsAt(const Scan& s, std::size_t pos) {
    if (pos >= s.size() || !IsFileNameChar(s[pos])) {
        return true;
    }
    return s[pos] == '.' && (pos + 1 >= s.size() || !IsFileNameChar(s[pos + 1]));
}

// An XDG variable counts only when absolute, as the XDG rules say; a
// relative value would turn every occurrence of a plain word into the marker.
std::string AbsoluteEnvPath(const char* name) {
    std::string value = Update::ReadEnvString(name);
    return !value.empty() && value.front() == '/' ? value : std::string();
}

// A folder that is a file-system root ("/", "C:\") would turn every separator
// of the text into the marker, so it is not replaced.
bool IsFileSystemRoot(std::string_view value) {
    std::size_t end = value.size();
    while (end > 0 && (value[end - 1] == '/' || value[end - 1] == '\\')) {
        --end;
    }
    return end == 0 || (end == 2 && Core::Ascii::IsLetter(value[0]) && value[1] == ':');
}

// The folder without the separators it may end in ("/home/ann/" from a HOME
// written so), so that the folder itself matches wherever the text names it.
std::string_view WithoutTrailingSeparators(std::string_view value) {
    while (value.size() > 1 && (value.back() == '/' || value.back() == '\\')) {
        value.remove_suffix(1);
    }
    return value;
}

}  // namespace

Look UserFolderAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    const char first = s[pos];
    for (const std::string& folder : *memory.folders) {
        if (folder.front() != first || s.size() - pos < folder.size()) {
            continue;
        }
        std::size_t i = 1;
        while (i < folder.size() && s[pos + i] == folder[i]) {
            ++i;
        }
        if (i == folder.size() && FolderEndsAt(s, pos + i)) {
            return Found(pos, pos + i);
        }
    }
    return NoneBefore(pos + 1);
}

std::vector<std::string> UserFolderForms() {
    const std::array<std::string, 13> folders = {
        Update::ReadEnvString("USERPROFILE"),      Update::ReadEnvString("LOCALAPPDATA"),
        Update::ReadEnvString("APPDATA"),          Update::ReadEnvString("HOME"),
        AbsoluteEnvPath("XDG_DATA_HOME"),          AbsoluteEnvPath("XDG_CONFIG_HOME"),
        AbsoluteEnvPath("XDG_CACHE_HOME"),         Core::Os::UserProfileFolder().string(),
        Core::Os::HomeFolder().string(),           Core::Os::LocalAppDataFolder().string(),
        Core::Os::RoamingAppDataFolder().string(), Core::Os::CacheHomeFolder().string(),
        Core::Os::DesktopFolder().string(),
    };
    std::vector<std::string> forms;
    const auto add = [&forms](std::string form) {
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) {
            forms.push_back(std::move(form));
        }
    };
    for (const std::string& folder : folders) {
        if (folder.empty() || IsFileSystemRoot(folder)) {
            continue;
        }
        const std::string_view trimmed = WithoutTrailingSeparators(folder);
        add(std::string(trimmed));
        add(PathToGenericString(std::string(trimmed)));
    }
    return forms;
}

}  // namespace Gloamvale::Launcher::Redaction
