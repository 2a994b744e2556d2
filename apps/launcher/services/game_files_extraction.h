#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/os/mapped_file.h"

// Unpacks the verified game package into "Game" below the install root: every
// entry is written into a fresh "Game.pending", confined to it, and the folder
// is swapped in while the previous "Game" waits aside as "Game.previous". The
// package is read through a read-only memory map, never whole into memory.
namespace Gloamvale::Launcher {

inline constexpr std::string_view kGameFolderName = "Game";
inline constexpr std::string_view kGamePendingFolderName = "Game.pending";
inline constexpr std::string_view kGamePreviousFolderName = "Game.previous";

// Maps `packagePath` and unpacks it (ExtractGamePackageBytes). On true,
// `clientPath` names "Game/GloamvaleClient.exe"; on false, `error` says why.
bool ExtractVerifiedGamePackage(const std::filesystem::path& packagePath, const std::filesystem::path& installRoot,
                                std::string& clientPath, std::string& error);

// The unpacking itself, from the mapped package the caller holds (and has
// verified). `packageName` is the name the package is mounted under.
bool ExtractGamePackageBytes(std::string_view packageName, const Core::Os::MappedFile& package,
                             const std::filesystem::path& installRoot, std::string& clientPath, std::string& error);

// Folder of the running executable; empty when it cannot be had.
std::filesystem::path ExecutableDirectoryOrEmpty();

// Both paths made absolute and normalised lexically (no link followed, the
// file system not asked); true when every element of the root equals the
// candidate's element at the same place. The root itself is inside.
bool IsLexicallyWithinRoot(const std::filesystem::path& root, const std::filesystem::path& candidate);

// Removes `directory` with everything in it when it lies inside `root`; a
// missing folder is fine.
bool RemoveTreeUnderRoot(const std::filesystem::path& root, const std::filesystem::path& directory, std::string& error);

// Creates the parent folders and writes `bytes` to `target` in full
// (truncating it). `mode` is the creation mode before the umask. When `bytes`
// lie in `source`, the pages written are given back as the write goes on.
bool WriteExtractedFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, std::string& error,
                        unsigned mode = 0644, const Core::Os::MappedFile* source = nullptr);

}  // namespace Gloamvale::Launcher
