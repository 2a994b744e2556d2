/*
 * Writes per-user files atomically in two halves. The target's folder is first opened under the
 * caller-owned rule, and then the file is written into that held descriptor, so several files can
 * share one folder opened once. WriteUserFileAtomically joins the two halves for a single file and
 * turns any exception into an error code; WriteFileAtomically reduces that code to a bool.
 */
#include "update/atomic_write.h"

#include <new>

#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"

namespace Gloamvale::Update {

Core::Os::UniqueFd OpenUserFileFolder(const std::filesystem::path& path, std::error_code& error, std::string* refusal,
                                      const AtomicallyWrittenFile& file) {
    // Per-user data: written only into a folder of the caller's own.
    std::filesystem::path failed;
    Core::Os::UniqueFd folder =
        Core::Os::OpenFolder(Core::Os::ParentOrCurrent(path), Core::Os::FolderRule::CallersOwn, error, &failed);
    // Only a folder-chain refusal fills `refusal`, with the file's folderWord and the folder that
    // failed; other open errors just come back in `error`.
    if (refusal != nullptr && Core::Os::IsFolderChainRefusal(error)) {
        *refusal = Core::Os::RefusedFolderLine(file.folderWord, error, failed);
    }
    return folder;
}

std::error_code WriteUserFileAt(int folderFd, std::string_view name, std::string_view bytes,
                                const AtomicallyWrittenFile& file) {
    return Core::Os::WriteFileAtomicAt(folderFd, name, bytes,
                                       {.mode = file.mode, .refuseOddTarget = true, .tempSuffix = file.tempSuffix});
}

std::error_code WriteUserFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* refusal,
                                        const AtomicallyWrittenFile& file) {
    // Nothing escapes as an exception: bad_alloc becomes not_enough_memory, a system_error gives
    // its own code, and anything else becomes io_error.
    try {
        std::error_code error;
        const Core::Os::UniqueFd folder = OpenUserFileFolder(path, error, refusal, file);
        // A folder that failed to open returns the open's error; otherwise the file name is
        // written inside the held folder, not through the full path again.
        return folder ? WriteUserFileAt(folder.get(), path.filename().native(), bytes, file) : error;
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
    // An empty error_code is false, so the negation is true only when the file is in place.
    return !WriteUserFileAtomically(path, bytes, refusal, file);
}

}  // namespace Gloamvale::Update
