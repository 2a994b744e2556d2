#include "update/atomic_write.h"

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"

namespace Gloamvale::Update {

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* refusal) {
    try {
        // Per-user data: written only into a folder of the caller's own.
        std::filesystem::path failed;
        const std::error_code error = Core::Os::WriteFileAtomicInCallersFolder(
            path, bytes, Core::InstallFolderNames::kTemporarySuffix, {.mode = 0644, .refuseOddTarget = true}, &failed);
        if (refusal != nullptr && Core::Os::IsFolderChainRefusal(error)) {
            *refusal = Core::Os::RefusedFolderLine("The folder", error, failed);
        }
        return !error;
    } catch (...) {
        return false;
    }
}

}  // namespace Gloamvale::Update
