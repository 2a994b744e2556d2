#include "update/atomic_write.h"

#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"

namespace Gloamvale::Update {

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    try {
        return !Core::Os::WriteFileAtomicBeside(path, bytes, Core::InstallFolderNames::kTemporarySuffix);
    } catch (...) {
        return false;
    }
}

}  // namespace Gloamvale::Update
