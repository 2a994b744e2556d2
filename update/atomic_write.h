#pragma once

#include <filesystem>
#include <string_view>

namespace Gloamvale::Update {

// Writes `bytes` so that the target never holds a partial write: creates the
// missing parent folders, writes and fsyncs "<path>.tmp" (kTemporarySuffix), renames it over the
// target. The target is never removed first: when the rename fails the old
// content stays in place and the result is false.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace Gloamvale::Update
