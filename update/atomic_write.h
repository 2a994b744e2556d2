#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/install_folder_names.h"
#include "core/os/unique_fd.h"

namespace Gloamvale::Update {

// What tells one atomically written per-user file from another: the words
// that name its folder in a refusal line, its temporary name's suffix, and
// its mode (exactly this, whatever the umask).
struct AtomicallyWrittenFile {
    std::string_view folderWord = "The folder";
    std::string_view tempSuffix = Core::InstallFolderNames::kTemporarySuffix;
    mode_t mode = 0644;
};

// Adapter over Core::Os::WriteFileAtomic: writes `bytes` so that the target
// never holds a partial write: creates the missing parent folders, writes
// and fsyncs "<path><tempSuffix>", renames it over the target. The target is
// never removed first: when the rename fails the old content stays in place
// and the result is false. The folder is per-user data and follows the
// owner rule (every folder from "/" closed to others, the folder itself the
// caller's own); a refused one leaves one line in `refusal` that names it
// and says why.
// Empty when the file is in place, else the writer's reason (a
// FolderChainError for a refused folder).
std::error_code WriteUserFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                        std::string* refusal = nullptr, const AtomicallyWrittenFile& file = {});
// The two halves of it, for several files written into one folder opened
// once: the folder of `path` opened by the owner rule (missing folders made),
// a refusal's line in `refusal`; then a file written into the held folder.
Core::Os::UniqueFd OpenUserFileFolder(const std::filesystem::path& path, std::error_code& error,
                                      std::string* refusal = nullptr, const AtomicallyWrittenFile& file = {});
std::error_code WriteUserFileAt(int folderFd, std::string_view name, std::string_view bytes,
                                const AtomicallyWrittenFile& file = {});
// The same, true when the file is in place.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* refusal = nullptr,
                         const AtomicallyWrittenFile& file = {});

}  // namespace Gloamvale::Update
