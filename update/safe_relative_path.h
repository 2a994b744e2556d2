#pragma once

#include <string_view>

namespace Gloamvale::Update {

// True for a forward-slash path that stays below its base folder: not empty,
// not rooted, no "\" or ":" (no drive or stream prefix), no control bytes
// (below 0x20 and 0x7F; a NUL would cut the path short at the system call),
// no "%", "#" or "?" (they would change a URL the path is put into),
// and every "/"-separated segment non-empty and neither "." nor "..".
// No normalisation is done.
bool IsSafeRelativePath(std::string_view path);

}  // namespace Gloamvale::Update
