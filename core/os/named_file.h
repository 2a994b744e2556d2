#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/os/unique_fd.h"

// A file the caller names (a program file, its ".sig", an install state, a
// manifest, a staged package), read to decide what to change or what to
// start: opened once, without following a link and without blocking on a
// FIFO, and judged by the owner rule before a byte of it is read. The folder
// holding it is reached by the walk from "/" (OpenClosedPath: every folder on
// the way closed to others, a link on the way followed only when the caller or
// root owns it), and the file itself must be a regular file closed to others.
// Whatever is read comes from the descriptor that was judged.
namespace Gloamvale::Core::Os {

struct NamedFile {
    UniqueFd fd;  // open for reading, in blocking mode; empty unless it passed
    struct stat info {};
    // Why it is not open: a FolderChainError when the rule refused it (then
    // `refused` and `why` are set), else the open's own error (ENOENT for a
    // missing file, not_supported for anything but a regular file).
    std::error_code error;
    std::filesystem::path named;    // the file as the caller named it, made absolute
    std::filesystem::path refused;  // the folder or the file the rule refused
    bool refusedFolder = false;     // `refused` is a folder on the way
    std::string why;                // "a link", "belongs to another account (<name>)", "writable by another account"

    explicit operator bool() const { return static_cast<bool>(fd); }
    bool refusedByRule() const { return !why.empty(); }
};

// Opens `path` (made absolute against the current folder) for reading, judged
// as above.
NamedFile OpenNamedFile(const std::filesystem::path& path);

// The one line for a file the rule refused: `<what> refused the <kind>
// "<path>": <why>.`, or for a folder on the way `<what> refused the <kind>
// "<path>": the folder "<folder>" <clause>.` (FolderErrorClause); empty
// when it was not refused.
std::string NamedFileRefusal(std::string_view what, const NamedFile& file, std::string_view kind = "file");

// One file of a command line and what the refusal calls it ("staged package").
struct NamedFileRequest {
    std::filesystem::path path;
    std::string_view kind;
};

// Opens each file in turn (`files` receives them, in order) and stops at the
// first the rule refuses: its one line (NamedFileRefusal), else empty. A file
// that could not be opened for another reason (missing) is no refusal; it is
// left to the step that reads it.
std::string OpenNamedFiles(std::string_view what, const std::vector<NamedFileRequest>& requests,
                           std::vector<NamedFile>& files);

}  // namespace Gloamvale::Core::Os
