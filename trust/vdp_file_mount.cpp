#include "trust/vdp_file_mount.h"

#include <system_error>

#include "core/os/mapped_file.h"
#include "trust/vdp_mount.h"

namespace Gloamvale::Trust {

namespace fs = std::filesystem;

bool VerifyVdpRuntimeMount(const fs::path& path) {
    std::error_code error;
    const Core::Os::MappedFile view = Core::Os::MappedFile::Open(path, error);
    if (error) {
        return false;
    }
    return MountVdpPackage(path.filename().string(), view.bytes()).mounted;
}

bool VerifyVdpRuntimeMount(int fd, const std::string& name) {
    std::error_code error;
    const Core::Os::MappedFile view = Core::Os::MappedFile::Map(fd, error);
    return !error && MountVdpPackage(name, view.bytes()).mounted;
}

}  // namespace Gloamvale::Trust
