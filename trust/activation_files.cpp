/*
 * Derives the paths of an activation's three transaction files, and wraps the removal and the
 * rename of such files inside a folder that is already open.
 */
#include "trust/activation_files.h"

#include "core/os/held_entries.h"
#include "core/os/root_folder.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Trust {

namespace fs = std::filesystem;

ActivationArtifacts ActivationArtifactsFor(const fs::path& activePath, const fs::path& installStatePath) {
    ActivationArtifacts artifacts;
    artifacts.previous = WithSuffix(activePath, ".previous");
    // For "Packages/client.vdp" this gives "Packages/client.pending.vdp", which keeps the .vdp
    // extension, while previous becomes "Packages/client.vdp.previous".
    artifacts.pending = activePath.parent_path() / (activePath.stem().string() + ".pending.vdp");
    artifacts.preActivation = WithSuffix(installStatePath, ".pre-activation");
    return artifacts;
}

void RemoveActivationFileQuietly(int folderFd, const std::string& name) {
    std::error_code ignored;
    Core::Os::RemoveEntryAt(folderFd, name, ignored);
}

bool MoveActivationFileOver(int folderFd, const std::string& from, const std::string& to) {
    // The rename result is negated, so true means MoveEntryAt reported nothing.
    return !Core::Os::MoveEntryAt(folderFd, from, folderFd, to);
}

}  // namespace Gloamvale::Trust
