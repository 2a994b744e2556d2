/*
 * Prepares a file a command will write. The name must be an entry name, and the parent folder (or
 * the current one) is opened under FolderRule::CallersOwn and held. Whatever already stands at the
 * name is then judged with fstatat, without following a link, and a missing entry passes.
 * WriteOutputFile writes through the held folder descriptor, so the folder that was judged is the
 * one written into.
 */
#include "core/os/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/closed_to_others.h"
#include "core/os/folder_rules.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"
#include "core/path_output.h"

namespace Gloamvale::Core::Os {
namespace {

void RefuseFile(OutputFile& file, std::error_code error, std::string clause) {
    // With the folder released the file tests false, so WriteOutputFile returns EBADF for a
    // refused file.
    file.folder = {};
    file.error = error;
    file.refused = file.path;
    file.clause = std::move(clause);
}

}  // namespace

OutputFile OpenOutputFile(const std::filesystem::path& path) {
    OutputFile file;
    file.path = path;
    file.name = path.filename().string();
    if (!IsEntryName(file.name)) {
        file.error = std::make_error_code(std::errc::is_a_directory);
        return file;
    }
    std::filesystem::path failed;
    file.folder = OpenFolder(ParentOrCurrent(path), FolderRule::CallersOwn, file.error, &failed);
    if (!file.folder) {
        if (IsFolderChainRefusal(file.error)) {
            file.refused = failed;
            file.refusedFolder = true;
            file.clause = FolderErrorClause(file.error, failed);
        }
        return file;
    }
    struct stat info {};
    if (::fstatat(file.folder.get(), file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // ENOENT keeps the folder open, since a file that does not exist yet is the normal case
        // for output. Any other error drops the folder, so the file reads as not opened.
        if (errno != ENOENT) {
            file.error = LastError();
            file.folder = {};
        }
        return file;
    }
    if (S_ISLNK(info.st_mode)) {
        RefuseFile(file, RefusalError(Refusal::Link), "is " + RefusalText(Refusal::Link));
    } else if (!S_ISREG(info.st_mode)) {
        RefuseFile(file, AtomicFileError::TargetNotRegularFile, "is not a regular file");
    } else if (info.st_uid != ::geteuid()) {
        // Replacing it would take another account's file from it (root's,
        // for any other caller, as for the folder).
        RefuseFile(file, RefusalError(Refusal::AnotherAccount), RefusalText(Refusal::AnotherAccount, info.st_uid));
    }
    return file;
}

std::string OutputFileRefusal(std::string_view what, const OutputFile& file, std::string_view option) {
    if (!file.refusedByRule()) {
        return {};
    }
    const std::string_view kind = file.refusedFolder ? "folder" : "file";
    return std::string(what) + " " + std::string(kind) + " " + FormatQuotedPath(file.refused) + " " + file.clause +
           "; choose another " + std::string(kind) + " with " + std::string(option) + ".";
}

std::error_code WriteOutputFile(const OutputFile& file, std::string_view bytes, AtomicWriteOptions options) {
    if (!file) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    // This is forced on whatever the caller passed, so the write itself refuses a target that is
    // no regular file, even one that appeared after OpenOutputFile judged the name.
    options.refuseOddTarget = true;
    return WriteFileAtomicAt(file.folder.get(), file.name, bytes, options);
}

}  // namespace Gloamvale::Core::Os
