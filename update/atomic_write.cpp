#include "update/atomic_write.h"

#include <new>

#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"

namespace Gloamvale::Update {

std::error_code WriteUserFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                        std::string* refusal, const AtomicallyWrittenFile& file) {
    try {
        // Per-user data: written only into a folder of the caller's own.
        std::filesystem::path failed;
        const std::error_code error = Core::Os::WriteFileAtomic(
            path, bytes, {.mode = file.mode, .refuseOddTarget = true, .tempSuffix = file.tempSuffix},
            Core::Os::TargetFolder::CallersOwn, &failed);
        if (refusal != nullptr && Core::Os::IsFolderChainRefusal(error)) {
            *refusal = Core::Os::RefusedFolderLine(file.folderWord, error, failed);
        }
        return error;
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    } catch (const std::system_error& thrown) {
        return thrown.code();
    } catch (...) {
        return std::make_error_code(std::errc::io_error);
    }
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* refusal,
                         const AtomicallyWrittenFile& file) {
    return !WriteUserFileAtomically(path, bytes, refusal, file);
}

}  // namespace Gloamvale::Update
