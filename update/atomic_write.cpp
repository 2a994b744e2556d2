#include "update/atomic_write.h"

#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"

namespace Gloamvale::Update {

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* refusal,
                         const AtomicallyWrittenFile& file) {
    try {
        // Per-user data: written only into a folder of the caller's own.
        std::filesystem::path failed;
        const std::error_code error =
            Core::Os::WriteFileAtomic(path, bytes, {.refuseOddTarget = true, .tempSuffix = file.tempSuffix},
                                      Core::Os::TargetFolder::CallersOwn, &failed);
        if (refusal != nullptr && Core::Os::IsFolderChainRefusal(error)) {
            *refusal = Core::Os::RefusedFolderLine(file.folderWord, error, failed);
        }
        return !error;
    } catch (...) {
        return false;
    }
}

}  // namespace Gloamvale::Update
