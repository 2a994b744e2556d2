#pragma once

#include <filesystem>
#include <string_view>

// The per-user folder of the files the launcher leaves for the game client
// (session handoff files and the token file), and the owner-private writer
// both go through: only the owner can read what is written there.
namespace Gloamvale::Launcher {

// <local application data>/Gloamvale/SessionHandoff, else the same below the
// private per-user temporary folder, else the relative Gloamvale/SessionHandoff.
// The product word is fixed: GLOAMVALE_PRODUCT_NAME does not move it. Not created here.
std::filesystem::path SessionHandoffDirectory();

// Makes an existing folder (0700) or regular file (0600) owner-private; false
// for a symlink, anything else, or something another user owns.
bool ApplyOwnerPrivateAcl(const std::filesystem::path& path);

// Creates the owner-private folder and writes `text` unchanged through
// "<path>.tmp" (0600, never through a symlink, fsynced) and a rename.
bool WriteOwnerPrivateFile(const std::filesystem::path& path, std::string_view text);

}  // namespace Gloamvale::Launcher
