#pragma once

#include <filesystem>
#include <string>

namespace Gloamvale::Update {

// The fixed layout of the per-user product folder. Nothing here touches the
// disk; the writers create the folders they need.
struct LocalProductPaths {
    std::filesystem::path productRoot;
    std::filesystem::path stateFile;     // productRoot/install_state.json
    std::filesystem::path snapshotsDir;  // productRoot/Updates/ManifestSnapshots
    std::filesystem::path stagingDir;    // productRoot/Updates/Staging
    std::filesystem::path rollbackDir;   // productRoot/Updates/Rollback
};

// The layout below the user's local application-data folder (LOCALAPPDATA,
// else the XDG data folder), else below the private temporary folder, else
// below the current folder.
LocalProductPaths GetLocalProductPaths();

// The layout below `root`. The product folder is GLOAMVALE_PRODUCT_NAME when
// set and non-empty, else "Gloamvale"; it is joined by the path rules, so an
// absolute name replaces the root.
LocalProductPaths BuildLocalProductPaths(const std::filesystem::path& root);

// "<local application data>/Gloamvale/remember_email.txt" (else the user
// profile, else "."). Does not follow GLOAMVALE_PRODUCT_NAME.
std::filesystem::path RememberEmailPath();

// The variable's value; unset and empty read alike.
std::string ReadEnvString(const char* name);

}  // namespace Gloamvale::Update
