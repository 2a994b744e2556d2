#pragma once

#include <string>

namespace Gloamvale::Launcher {

// The current UTC time, whole seconds, as "%Y%m%dT%H%M%SZ" (16 characters),
// for file names: state backups, manifest snapshots, rollback snapshots.
std::string UtcStampForFileName();

}  // namespace Gloamvale::Launcher
