#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/install_folder_names.h"

// Unpacks the verified game package into "Game" below the install root: every
// entry is written into a fresh "Game.pending", confined to it, and the folder
// is swapped in while the previous "Game" waits aside as "Game.previous". The
// package is mounted through a read-only memory map and its bytes are read
// once, in pieces, never whole into memory.
namespace Gloamvale::Launcher {

inline constexpr std::string_view kGameFolderName = Core::InstallFolderNames::kGame;
inline constexpr std::string_view kGamePendingFolderName = Core::InstallFolderNames::kGamePending;
inline constexpr std::string_view kGamePreviousFolderName = Core::InstallFolderNames::kGamePrevious;

// What an installed package must be for its unpacking to be swapped in.
struct ExpectedGamePackage {
    std::uint64_t sizeBytes = 0;
    std::array<std::uint8_t, 32> sha256{};
};

// Where an unpacking reads and writes: the package as the entry
// `packageName` of a held folder, and the install folder held open, with the
// path it is shown by (the client's path names it). Nothing is looked up by
// path again.
struct GameExtractionPlace {
    int packageFolderFd = -1;
    std::string packageName;
    int installRootFd = -1;
    std::filesystem::path installRoot;
};

// Unpacks the package below the held install folder. On true, `clientPath`
// names "Game/GloamvaleClient.exe" below `place.installRoot`; on false,
// `error` says why.
bool ExtractVerifiedGamePackageAt(const GameExtractionPlace& place, std::string& clientPath, std::string& error);

// The same, with the package checked in the read that unpacks it: its size
// first, then the SHA-256 of all its bytes, taken as they are read. The new
// "Game" is swapped in only when both equal `expected`; otherwise nothing of
// the unpacking stays, "Game" is as it was and `mismatch` is set (`error` is
// then left for the caller to word).
bool ExtractCheckedGamePackageAt(const GameExtractionPlace& place, const ExpectedGamePackage& expected,
                                 std::string& clientPath, std::string& error, bool& mismatch);

// ExtractVerifiedGamePackageAt with the package's folder and the install
// folder (made when missing) opened once as named. On true, `clientPath` names
// "Game/GloamvaleClient.exe"; on false, `error` says why.
bool ExtractVerifiedGamePackage(const std::filesystem::path& packagePath, const std::filesystem::path& installRoot,
                                std::string& clientPath, std::string& error);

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
// (truncating it). `mode` is the creation mode before the umask.
bool WriteExtractedFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, std::string& error,
                        unsigned mode = 0644);

}  // namespace Gloamvale::Launcher
