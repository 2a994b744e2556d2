#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/os/atomic_file.h"
#include "core/os/unique_fd.h"

// A file a command writes where its command line says (a report, a restart
// proof, a download): its folder follows the owner rule of every folder a
// program writes for its caller (every folder from "/" closed to others, the
// folder itself the caller's own, missing ones made; FolderRule::CallersOwn)
// and is held from then on, and whatever stands at the file's name is judged
// before a byte is written: a link, anything but a regular file, or a file of
// another account is refused, never replaced.
namespace Gloamvale::Core::Os {

struct OutputFile {
    UniqueFd folder;             // the file's folder, held; empty unless both passed
    std::string name;            // the file's name in it
    std::filesystem::path path;  // the file as the caller named it
    // Why it cannot be written: a FolderChainError or
    // AtomicFileError::TargetNotRegularFile when the rule refused it (then
    // `refused` and `clause` are set), else the open's own error.
    std::error_code error;
    std::filesystem::path refused;  // the folder or the file refused
    bool refusedFolder = false;     // `refused` is the folder (or one above it)
    // The rest of a sentence naming `refused`: "belongs to another account
    // (<name>)", "is writable by another account", "is a link", "is not a
    // regular file".
    std::string clause;

    explicit operator bool() const { return static_cast<bool>(folder); }
    bool refusedByRule() const { return !clause.empty(); }
};

// Opens the folder of `path` as above and judges the entry at its name.
OutputFile OpenOutputFile(const std::filesystem::path& path);

// The one line for a refused output: `<what> folder "<folder>" <clause>;
// choose another folder with <option>.` or `<what> file "<file>" <clause>;
// choose another file with <option>.`; empty when it was not refused.
std::string OutputFileRefusal(std::string_view what, const OutputFile& file, std::string_view option);

// Writes `bytes` as the file into its held folder (WriteFileAtomicAt, a
// target that is no regular file refused); EBADF for a file not opened.
std::error_code WriteOutputFile(const OutputFile& file, std::string_view bytes, AtomicWriteOptions options = {});

}  // namespace Gloamvale::Core::Os
