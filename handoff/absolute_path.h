#pragma once

#include <filesystem>

namespace Gloamvale::Handoff {

// The path test of every hand-off between the programs: paths they exchange
// must not depend on anyone's current folder.
inline bool IsNonEmptyAbsolutePath(const std::filesystem::path& path) { return !path.empty() && path.is_absolute(); }

}  // namespace Gloamvale::Handoff
