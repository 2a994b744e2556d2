#include "apps/launcher/install_state_command.h"

#include <iostream>
#include <string>

#include "core/path_output.h"
#include "core/arguments.h"
#include "core/file_text.h"
#include "core/os/install_owner.h"
#include "core/os/named_file.h"
#include "update/install_state.h"
#include "update/manifest.h"
#include "update/manifest_snapshot.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher {
namespace {

// The manifest file's bytes; empty when it is not a readable regular file (a
// FIFO is refused without waiting for a writer). Reading stops one byte past
// the largest manifest the snapshot accepts, so an oversized or endless file
// is refused without being held in memory.
std::string ReadManifestFile(const Core::Os::NamedFile& manifest) {
    std::string text;
    if (!manifest) {
        return {};
    }
    const Core::FileReadOutcome read =
        Core::ReadOpenFile(manifest.fd.get(), Update::StandardManifestParseOptions().maxInputBytes, text);
    return read == Core::FileReadOutcome::Read || read == Core::FileReadOutcome::TooLarge ? text : std::string();
}

// The install the state describes (the one it names, else the default
// install in the product folder), opened as setup opens it before the state
// is written: a folder on the way that another account may change, or an
// install of another account's, is refused in one line. An install that
// does not exist yet is not refused here.
Core::Os::OpenedInstall OpenDescribedInstall(const Update::LocalProductPaths& paths,
                                             const Update::LocalInstallStateResult& existing) {
    const std::filesystem::path installRoot =
        existing.ok ? std::filesystem::path(existing.state.installRoot) : paths.productRoot;
    Core::Os::OpenedInstall install = Core::Os::OpenInstallRoot(installRoot);
    if (install.check.refused) {
        std::cout << Core::Os::InstallPathRefusalMessage("Install state", install.check) << '\n';
    }
    return install;
}

}  // namespace

int RunInstallState(int argc, const char* const* argv) {
    const std::string_view root = Core::GetOptionValue(argc, argv, "--install-state-root");
    const Update::LocalProductPaths paths =
        root.empty() ? Update::GetLocalProductPaths() : Update::BuildLocalProductPaths(root);
    // A manifest the command line names is judged before anything is written.
    const std::string_view manifestFile = Core::GetOptionValue(argc, argv, "--manifest-file");
    std::vector<Core::Os::NamedFile> named;
    if (!manifestFile.empty()) {
        if (const std::string refusal = Core::Os::OpenNamedFiles(
                "Install state", {{std::filesystem::path(manifestFile), "manifest file"}}, named);
            !refusal.empty()) {
            std::cout << refusal << '\n';
            return 1;
        }
    }
    // The state is read once: it names the install judged, and is what is
    // kept or repaired.
    const Update::LocalInstallStateResult loaded = Update::LoadLocalInstallState(paths.stateFile);
    const Core::Os::OpenedInstall install = OpenDescribedInstall(paths, loaded);
    if (install.check.refused) {
        return 1;
    }
    const Update::LocalInstallState defaultState = Update::MakeDefaultLocalInstallState(paths.productRoot, "dev");

    // The state as read at the start is kept when it loaded, is missing or
    // cannot be read; one that does not parse or validate is backed up and
    // replaced, without being read again.
    Update::LocalInstallStateResult result = Update::RepairLoadedInstallState(paths.stateFile, loaded, defaultState);
    if (result.status == Update::LocalInstallStateStatus::Missing) {
        result = Update::SaveLocalInstallState(paths.stateFile, defaultState);
    }
    std::cout << Update::FormatLocalInstallStateSummary(result) << '\n';
    if (result.status == Update::LocalInstallStateStatus::WriteFailed) {
        std::cout << result.message << '\n';  // which folder refused the state, when one did
    }
    std::cout << "state-path=" << Core::FormatQuotedPath(paths.stateFile) << '\n';
    std::cout << "snapshot-root=" << Core::FormatQuotedPath(paths.snapshotsDir) << '\n';
    if (!result.backupPath.empty()) {
        std::cout << "backup-path=" << result.backupPath << '\n';
    }

    if (manifestFile.empty()) {
        return result.ok ? 0 : 1;
    }
    const Update::LocalInstallStateResult snapshot =
        Update::RecordManifestSnapshot(ReadManifestFile(named.front()), paths.snapshotsDir);
    std::cout << FormatLocalInstallStateSummary(snapshot) << '\n';
    std::cout << "snapshot-path=" << snapshot.snapshotPath << '\n';
    if (!snapshot.ok) {
        return 1;
    }
    Update::LocalInstallState next = result.state;
    next.installedManifestVersion = snapshot.state.installedManifestVersion;
    next.manifestSnapshotPath = snapshot.snapshotPath;
    const Update::LocalInstallStateResult saved = SaveLocalInstallState(paths.stateFile, next);
    std::cout << FormatLocalInstallStateSummary(saved) << '\n';
    return saved.ok ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
