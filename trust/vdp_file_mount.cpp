/*
 * Mounts a package file given by path, by name inside an open folder, or by open descriptor. The
 * first two forms open the file and pass the descriptor to the third, which maps it and returns
 * true only when the map succeeded and MountVdpPackage reports it mounted.
 */
#include "trust/vdp_file_mount.h"

#include <fcntl.h>

#include <system_error>

#include "core/os/mapped_file.h"
#include "trust/file_chunks.h"
#include "trust/vdp_mount.h"

namespace Gloamvale::Trust {

namespace fs = std::filesystem;

bool VerifyVdpRuntimeMount(const fs::path& path) {
    const Core::Os::UniqueFd file = OpenFileForChunks(AT_FDCWD, path.c_str());
    return file && VerifyVdpRuntimeMount(file.get(), path.filename().string());
}

bool VerifyVdpRuntimeMountAt(int dirFd, const std::string& name) {
    const Core::Os::UniqueFd file = OpenFileForChunks(dirFd, name.c_str());
    return file && VerifyVdpRuntimeMount(file.get(), name);
}

bool VerifyVdpRuntimeMount(int fd, const std::string& name) {
    std::error_code error;
    const Core::Os::MappedFile view = Core::Os::MappedFile::Map(fd, error);
    return !error && MountVdpPackage(name, view.bytes()).mounted;
}

}  // namespace Gloamvale::Trust
