/*
 * Opens a caller-named file for reading. The path is made absolute, its folder is reached through
 * OpenClosedPath, and the file is opened relative to that folder and judged on the open
 * descriptor. A rule refusal also fills refused and why. NamedFileRefusal turns those into one
 * sentence, and OpenNamedFiles stops at the first refusal.
 */
#include "core/os/named_file.h"

#include <fcntl.h>

#include "core/os/closed_to_others.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_rules.h"
#include "core/os/regular_file.h"
#include "core/path_output.h"

namespace Gloamvale::Core::Os {
namespace {

// Drops any descriptor already opened, so a file refused after opening can never be read through
// the result.
NamedFile& Refuse(NamedFile& named, const std::filesystem::path& file, Refusal why, uid_t owner = 0) {
    named.fd = {};
    named.error = RefusalError(why);
    named.refused = file;
    named.why = RefusalText(why, owner);
    return named;
}

}  // namespace

NamedFile OpenNamedFile(const std::filesystem::path& path) {
    NamedFile named;
    named.named = path;
    const std::filesystem::path absolute = std::filesystem::absolute(path, named.error).lexically_normal();
    if (named.error) {
        return named;
    }
    named.named = absolute;
    const std::string name = absolute.filename().string();
    // A path ending in a separator, such as "/srv/pkg/", keeps that separator after normalizing
    // and has an empty filename, so it names a folder, not a file.
    if (name.empty() || name == "." || name == "..") {
        named.error = std::make_error_code(std::errc::is_a_directory);
        return named;
    }
    const ClosedPath opened = OpenClosedPath(absolute.parent_path());
    const UniqueFd& folder = opened.folder;
    named.error = opened.error;
    if (!folder) {
        if (IsFolderChainRefusal(named.error)) {
            named.refused = opened.failedFolder;
            named.refusedFolder = true;
            named.why = FolderErrorText(named.error, opened.failedFolder);
        }
        return named;
    }
    named.fd = OpenRegularFileAt(folder.get(), name.c_str(), O_RDONLY, named.error, &named.info);
    if (!named.fd) {
        // The open does not follow a link at the name, so this error means a link stands there and
        // becomes the rule's link refusal. Any other open error is left as it is, not a refusal.
        if (named.error == std::errc::too_many_symbolic_link_levels) {
            Refuse(named, absolute, Refusal::Link);
        }
        return named;
    }
    if (const Refusal why = JudgeClosedToOthers(named.fd.get(), named.info); why != Refusal::None) {
        Refuse(named, absolute, why, named.info.st_uid);
    }
    return named;
}

std::string NamedFileRefusal(std::string_view what, const NamedFile& file, std::string_view kind) {
    if (!file.refusedByRule()) {
        return {};
    }
    if (file.refusedFolder) {
        return std::string(what) + " refused the " + std::string(kind) + " " + FormatQuotedPath(file.named) +
               ": the folder " + FormatQuotedPath(file.refused) + " " + FolderErrorClause(file.error, file.refused) +
               ".";
    }
    return std::string(what) + " refused the " + std::string(kind) + " " + FormatQuotedPath(file.refused) + ": " +
           file.why + ".";
}

std::string OpenNamedFiles(std::string_view what, const std::vector<NamedFileRequest>& requests,
                           std::vector<NamedFile>& files) {
    files.clear();
    for (const NamedFileRequest& request : requests) {
        files.push_back(OpenNamedFile(request.path));
        // Every file opened so far, the refused one included, stays in files. A file that failed
        // for another reason, such as a missing one, does not stop the loop.
        if (files.back().refusedByRule()) {
            return NamedFileRefusal(what, files.back(), request.kind);
        }
    }
    return {};
}

}  // namespace Gloamvale::Core::Os
