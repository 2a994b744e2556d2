#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apps/setup/setup_files.h"

// File-level operations of repair and uninstall. None of them prints or
// logs; an ordinary file-system failure is a false result.
namespace Gloamvale::Launcher {

// Fills `payload` from setup's own folder: the three programs (all must be
// regular files, else false and `payload` untouched), every regular ".dll"
// file in listing order, then the programs' ".sig" files that exist.
bool CollectRepairPayload(const std::filesystem::path& sourceRoot, std::vector<std::filesystem::path>& payload);

// Puts `source` at `target` unless the digests already match: copies to the
// ".repair.pending" sibling, checks its digest, moves the old file to the
// ".repair.backup" sibling, renames the copy into place and checks it again.
// A failed swap puts the backup back. Neither sibling stays after success.
bool RestorePayloadFile(const std::filesystem::path& source, const std::filesystem::path& target);

// The file's size (links followed; all ones when unreadable) and digest.
bool MakeSetupFileRecord(const std::filesystem::path& file, std::string_view relativePath, SetupFileRecord& record);

// Writes `text` to the ".pending" sibling, syncs it and renames it over
// `path`; the old file is never removed first, so a failure leaves it as it
// was.
bool WriteSetupTextFileAtomically(const std::filesystem::path& path, std::string_view text);

}  // namespace Gloamvale::Launcher
