#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

// The per-user folder of the files the launcher leaves for the game client
// (session handoff files and the token file), and the owner-private writer
// both go through: only the owner can read what is written there.
namespace Gloamvale::Handoff {

// Where the handoff and token files go: the per-user base (local application
// data, else the private per-user temporary folder, else the working folder)
// and below it "Gloamvale/SessionHandoff". Both are absolute, resolved once
// against the working folder, since the client starts in a folder of its
// own; both are empty when no absolute path can be formed. The product word
// is fixed: GLOAMVALE_PRODUCT_NAME does not move it. Nothing is created here.
struct SessionHandoffLocation {
    std::filesystem::path base;
    std::filesystem::path directory;
};
SessionHandoffLocation ResolveSessionHandoffLocation();

// ResolveSessionHandoffLocation().directory.
std::filesystem::path SessionHandoffDirectory();

// Makes an existing folder (0700) or regular file (0600) owner-private; false
// for a symlink, anything else, or something another user owns.
bool ApplyOwnerPrivateAcl(const std::filesystem::path& path);

// Creates the owner-private folder and writes `text` unchanged through
// "<path>.tmp" (created new, 0600, never through a symlink, fsynced) and a
// rename. In the session handoff folder every folder from the per-user base
// down must be the caller's (or root's) and closed to group and others;
// elsewhere the file's own folder is checked. A relative path is refused:
// the client could not find it.
bool WriteOwnerPrivateFile(const std::filesystem::path& path, std::string_view text);

// The same, saying why on failure: the error and, when one is known, the
// folder that was refused or could not be made or written.
std::error_code WriteOwnerPrivateFileOrSayWhy(const std::filesystem::path& path, std::string_view text,
                                              std::filesystem::path& failedFolder);

}  // namespace Gloamvale::Handoff
