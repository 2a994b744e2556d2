#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/self_update_handoff.h"
#include "update/manifest.h"

// A launcher file the update check refused for its own bytes (its digest or
// its signature did not match what the manifest states), remembered in the
// per-user launcher staging folder: while the manifest offers the same entry
// nothing can change the verdict, so the file is not fetched again at every
// start. A new file or a new signature in the entry is fetched as usual.
namespace Gloamvale::Handoff {

inline constexpr std::string_view kRefusedLauncherFile = "launcher_refused.json";

struct RefusedLauncher {
    // The manifest entry as it stated the file (the record's key).
    std::string sha256;
    std::string signature;
    std::string relativePath;
    std::int32_t targetLauncherBuild = -1;
    // What refused it: the check's name and its own word for why.
    std::string check;
    std::string reason;
};

// Writes the record into `launcherStaging` (the caller's own folder, as the
// owner rule of per-user data asks), replacing an earlier one. False when it
// could not be written: the file is then fetched again next time.
bool RememberRefusedLauncher(const std::filesystem::path& launcherStaging, const RefusedLauncher& refused);

// Remembers the first of `refusals` that is the entry's own: the staged
// file's digest or signature against what `package` states (a publishing
// mistake, which no later download of the same entry mends). Refusals of the
// running launcher or the manifest, or of a file that could not be read, are
// not remembered.
void RememberIfRefusedForItsBytes(const std::filesystem::path& launcherStaging, const Update::ManifestPackage& package,
                                  std::int32_t targetLauncherBuild, const std::vector<SelfUpdateRefusal>& refusals);

// The record, when it names exactly this entry's digest and signature (hex
// compared without regard to case); none when there is no readable record
// or it names another file or signature.
std::optional<RefusedLauncher> RefusedLauncherFor(const std::filesystem::path& launcherStaging,
                                                  const Update::ManifestPackage& package);

// "Launcher build <build> (<relativePath>) was refused at an earlier start:
// the <check> failed (<reason>). It is not fetched again while the manifest
// offers the same file and signature."
std::string DescribeRefusedLauncher(const RefusedLauncher& refused);

}  // namespace Gloamvale::Handoff
