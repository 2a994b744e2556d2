#pragma once

#include <filesystem>
#include <string_view>

// Small text files passed between the updater and the launcher it installs
// (restart proof, self-update result, ".sig" sidecars), never seen half-written.
namespace Gloamvale::Handoff {

// Adapter over Core::Os::WriteFileAtomic: `text` unchanged through
// "<path>.pending" (fsynced), renamed over `path`, in the folder of `path`
// made with its missing parents and held. True only when the
// target now holds exactly `text`; on failure the target is untouched and no
// pending file is left.
bool WriteTextFileAtomically(const std::filesystem::path& path, std::string_view text);

// "<filePath>.sig" holding the signature hex and one line feed.
bool WriteSignatureSidecar(const std::filesystem::path& filePath, std::string_view signatureHex);

}  // namespace Gloamvale::Handoff
