#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/vdp_builder.h"

namespace Gloamvale::Testing {

// Publishes game build `build` below `contentRoot` as the content host serves
// it: the package of `files` at "gloamvale/Packages/gloamvale_client.vdp",
// signed with the test key and listed for `platform` in the dev channel's
// manifest, itself signed with the test key. Returns the package's bytes.
std::string PublishGameRelease(const std::filesystem::path& contentRoot, const std::string& platform,
                               const std::string& build, const std::vector<VdpSourceFile>& files);

// Publishes launcher build `build` below `contentRoot`: `bytes` at
// "gloamvale/GloamvaleLauncher.exe", listed with their digest and test-key
// signature for `platform` in the dev channel's manifest, itself signed with
// the test key.
void PublishLauncherRelease(const std::filesystem::path& contentRoot, const std::string& platform,
                            const std::string& build, const std::string& bytes);

}  // namespace Gloamvale::Testing
