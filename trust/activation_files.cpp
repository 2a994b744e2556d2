#include "trust/activation_files.h"

#include "trust/activation_paths.h"

namespace Gloamvale::Trust {

namespace fs = std::filesystem;

ActivationArtifacts ActivationArtifactsFor(const fs::path& activePath, const fs::path& installStatePath) {
    ActivationArtifacts artifacts;
    artifacts.previous = WithSuffix(activePath, ".previous");
    artifacts.pending = activePath.parent_path() / (activePath.stem().string() + ".pending.vdp");
    artifacts.preActivation = WithSuffix(installStatePath, ".pre-activation");
    return artifacts;
}

}  // namespace Gloamvale::Trust
