#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Gloamvale::Update {

// Writes `bytes` so that the target never holds a partial write: creates the
// missing parent folders, writes and fsyncs "<path>.tmp" (kTemporarySuffix), renames it over the
// target. The target is never removed first: when the rename fails the old
// content stays in place and the result is false. The folder is per-user
// data and follows the owner rule (every folder from "/" closed to others,
// the folder itself the caller's own); a refused one leaves one line in
// `refusal` that names it and says why.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* refusal = nullptr);

}  // namespace Gloamvale::Update
