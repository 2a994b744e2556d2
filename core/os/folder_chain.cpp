#include "core/os/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/os/closed_to_others.h"
#include "core/os/folder_walk.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/os/user_folders.h"

namespace Gloamvale::Core::Os {
namespace {

// A base the caller named is opened as named, a link in it followed.
constexpr int kBaseFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kMaxLinks = 40;

// The names still to walk of a path, last first, so that a link's target can
// be put in front of the rest.
void PushNames(std::vector<std::string>& pending, const std::filesystem::path& names) {
    std::vector<std::string> forward;
    for (const std::filesystem::path& name : names.relative_path()) {
        forward.push_back(name.string());
    }
    pending.insert(pending.end(), forward.rbegin(), forward.rend());
}

// The target of the link `name` in `folderFd`, a folder that passed. Only a
// link of the caller's or root's is followed: any account may leave one in a
// root-owned sticky folder such as /tmp, and re-point it at will (the rule
// the kernel's protected_symlinks applies there, which a walk one name at a
// time does not get).
std::error_code ReadOwnLinkAt(int folderFd, const std::string& name, std::string& target) {
    const std::error_code unreadable = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
        return unreadable;
    }
    if (!OwnedByCallerOrRoot(info)) {
        return FolderChainError::SymbolicLink;
    }
    // A link's size can understate its target (the kernel's /proc links,
    // the held folders' paths, say 64): the buffer grows until it fits.
    std::size_t size = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096);
    for (int attempt = 0; attempt < 4; ++attempt, size *= 16) {
        target.assign(size + 1, '\0');
        const ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
        if (length <= 0) {
            return unreadable;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return {};
        }
    }
    return unreadable;
}

// One folder a walk from "/" stands in, and whether it is shared with
// others (SharedWithOthers).
struct ReachedFolder {
    std::filesystem::path path;
    bool shared = false;
};

// The folders from the walk's start down to where it stands: a link with an
// absolute target starts it again at "/", ".." leaves the last folder.
using ReachedChain = std::vector<ReachedFolder>;

const std::filesystem::path& Shown(const ReachedChain& chain) { return chain.back().path; }

void Enter(ReachedChain& chain, const std::string& name, bool shared) {
    chain.push_back({Shown(chain) / name, shared});
}

void Up(ReachedChain& chain) {
    if (chain.size() > 1) {
        chain.pop_back();
    }
}

std::optional<std::filesystem::path> FirstShared(const ReachedChain& chain) {
    for (const ReachedFolder& folder : chain) {
        if (folder.shared) {
            return folder.path;
        }
    }
    return std::nullopt;
}

// The path the walk is making for: where it stands, `next`, and the names
// still pending (kept last first).
std::filesystem::path Target(const ReachedChain& chain, const std::string& next,
                             const std::vector<std::string>& pending) {
    std::filesystem::path target = Shown(chain);
    if (!next.empty()) {
        target /= next;
    }
    for (auto name = pending.rbegin(); name != pending.rend(); ++name) {
        target /= *name;
    }
    return target.lexically_normal();
}

// Nothing but "" and "." is left: what follows a trailing separator.
bool OnlyEmptyNames(const std::vector<std::string>& pending) {
    return std::all_of(pending.begin(), pending.end(),
                       [](const std::string& name) { return name.empty() || name == "."; });
}

bool IsSharedFolder(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && SharedWithOthers(fd, info);
}

// `path` is `folder` or lies below it, element by element.
bool LiesIn(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path normal = folder.lexically_normal();
    auto at = path.begin();
    for (const std::filesystem::path& element : normal) {
        if (element.empty()) {
            continue;  // a trailing separator
        }
        if (at == path.end() || *at != element) {
            return false;
        }
        ++at;
    }
    return true;
}

// A folder as named and as the file system resolves its existing part.
std::vector<std::filesystem::path> NamedAndResolved(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ignored);
    if (canonical.empty()) {
        return {folder};
    }
    return {folder, std::move(canonical)};
}

bool ExemptFromSharedRule(const std::filesystem::path& target, std::string_view exemptFolder) {
    if (exemptFolder.empty()) {
        return false;
    }
    const std::vector<std::filesystem::path> exempt = NamedAndResolved(std::filesystem::path(exemptFolder));
    return std::any_of(exempt.begin(), exempt.end(),
                       [&](const std::filesystem::path& folder) { return LiesIn(target, folder); });
}

// A per-user base folder (~/.local/share, ~/.config, ~/.cache) or a folder
// above one (~/.local): the programs own only what they make below these, so
// one they have to make is made 0700, as the XDG base-directory rules say.
constexpr mode_t kBaseFolderMode = 0700;

bool PerUserBaseOrAbove(const std::filesystem::path& folder) {
    for (const std::filesystem::path& base : {LocalAppDataFolder(), RoamingAppDataFolder(), CacheHomeFolder()}) {
        if (!base.is_absolute()) {
            continue;
        }
        for (const std::filesystem::path& form : NamedAndResolved(base)) {
            if (LiesIn(form.lexically_normal(), folder)) {
                return true;
            }
        }
    }
    return false;
}

// The step that makes the missing folder `folder`.
FolderStep MakingStep(FolderStep step, const std::filesystem::path& folder) {
    if (PerUserBaseOrAbove(folder)) {
        step.createMode = kBaseFolderMode;
    }
    return step;
}

// The first folder of a walk: "/".
UniqueFd StartWalk(const std::filesystem::path& absolute, const ClosedPathOptions& options,
                   std::vector<std::string>& pending, ReachedChain& chain, std::error_code& error) {
    const FolderStep step{.check = options.check, .searchOnly = true};
    PushNames(pending, absolute);
    UniqueFd folder = OpenFolderStep(AT_FDCWD, "/", step, error);
    if (folder) {
        chain = {{"/", options.refuseSharedFolders && IsSharedFolder(folder.get())}};
    }
    return folder;
}

// Opens `base` as OpenFolderChain's options say; on a refusal `current`
// becomes the folder refused.
UniqueFd OpenBase(std::filesystem::path& current, const FolderChainOptions& options, std::error_code& error) {
    if (!options.checkBase) {
        UniqueFd fd(::open(current.c_str(), kBaseFolderFlags));
        error = fd ? std::error_code() : LastError();
        return fd;
    }
    std::filesystem::path failed;
    UniqueFd fd = OpenClosedPath(current, error, &failed);
    if (!fd && error != std::errc::no_such_file_or_directory) {
        current = failed;
    }
    return fd;
}

// Without `checkBase` but with `checkAboveBase`: every folder from "/" down
// to the one that holds `current` is judged; a refusal names its folder.
std::error_code RefuseAboveBase(std::filesystem::path& current, const FolderChainOptions& options) {
    if (options.checkBase || !options.checkAboveBase) {
        return {};
    }
    std::error_code why;
    std::filesystem::path above = std::filesystem::absolute(current, why).lexically_normal();
    if (!above.has_filename() && above.has_relative_path()) {
        above = above.parent_path();  // no trailing separator
    }
    std::filesystem::path failed;
    if (!why && !OpenClosedPath(above.parent_path(), why, &failed) && IsFolderChainRefusal(why)) {
        current = failed;
        return why;
    }
    return {};
}

// A missing base is made one folder at a time below the last one judged.
UniqueFd OpenOrCreateBase(std::filesystem::path& current, const FolderChainOptions& options, std::error_code& error) {
    UniqueFd folder = OpenBase(current, options, error);
    if (folder || !options.createMissing || error != std::errc::no_such_file_or_directory) {
        return folder;
    }
    if (!options.checkBase) {
        if ((error = CreateFoldersWithMode(current, options.createMode))) {
            return {};
        }
        return OpenBase(current, options, error);
    }
    std::filesystem::path failed;
    folder = OpenClosedPath(current, error, &failed, nullptr,
                            {.createMissing = true, .createMode = options.createMode});
    if (!folder) {
        current = failed;
    }
    return folder;
}

// Every name of `below` below `base`, created when missing and judged; on
// failure `current` gets the names walked up to the one that failed.
UniqueFd WalkBelowBase(const UniqueFd& base, const std::filesystem::path& below, const FolderChainOptions& options,
                       std::filesystem::path& current, std::error_code& error) {
    std::vector<std::string> names;
    for (const std::filesystem::path& part : below) {
        if (!part.empty() && part != ".") {
            names.push_back(part.string());
        }
    }
    const FolderStep step{.check = options.callersOwn ? FolderCheck::WrittenForCaller : FolderCheck::ClosedToOthers,
                          .create = options.createMissing,
                          .createMode = options.createMode,
                          .tightenOwnFolders = options.tightenOwnFolders};
    std::size_t walked = 0;
    UniqueFd folder = WalkFolders(base.get(), names, step, error, &walked);
    for (std::size_t index = 0; !folder && index <= walked && index < names.size(); ++index) {
        current /= names[index];
    }
    return folder;
}

}  // namespace

std::error_code CreateFoldersWithMode(const std::filesystem::path& dir, mode_t mode) {
    std::error_code error;
    OpenClosedPath(dir, error, nullptr, nullptr,
                   {.check = FolderCheck::None, .createMissing = true, .createMode = mode});
    return error;
}

UniqueFd OpenClosedPath(const std::filesystem::path& path, std::error_code& error, std::filesystem::path* failedFolder,
                        std::filesystem::path* resolvedPath, const ClosedPathOptions& options,
                        ClosedPathParent* parent) {
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        return {};
    }
    const auto fail = [&](std::error_code why, const std::filesystem::path& where) {
        error = why;
        if (failedFolder != nullptr) {
            *failedFolder = where;
        }
        return UniqueFd{};
    };
    const FolderStep step{.check = options.check, .searchOnly = true};
    const FolderStep createStep{
        .check = options.check, .create = true, .createMode = options.createMode, .searchOnly = true};
    std::vector<std::string> pending;
    ReachedChain chain{{"/", false}};
    UniqueFd folder = StartWalk(absolute, options, pending, chain, error);
    if (!folder) {
        return fail(error, Shown(chain));
    }
    // The shared folder the walk stands below, unless the path it is
    // making for is exempt; checked before a missing folder is made.
    const auto sharedAbove = [&](const std::string& next) -> std::optional<std::filesystem::path> {
        if (!options.refuseSharedFolders) {
            return std::nullopt;
        }
        std::optional<std::filesystem::path> shared = FirstShared(chain);
        if (shared && ExemptFromSharedRule(Target(chain, next, pending), options.sharedRuleExemptFolder)) {
            return std::nullopt;
        }
        return shared;
    };
    const bool followLinksUnjudged = options.check == FolderCheck::None;
    int links = 0;
    bool parentHeld = false;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".") {
            continue;
        }
        // The path's own last element comes last off the stack: a link's
        // names are walked before the rest of the path.
        const bool lastElement = parent != nullptr && !parentHeld && name != ".." && OnlyEmptyNames(pending);
        if (lastElement) {
            parentHeld = true;
            *parent = {UniqueFd(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)), Shown(chain), name, false};
        }
        if (name == "..") {
            UniqueFd up = OpenFolderStep(folder.get(), name, step, error);
            if (!up) {
                return fail(error, Shown(chain).parent_path());
            }
            folder = std::move(up);
            Up(chain);
            continue;
        }
        UniqueFd opened = OpenFolderStep(folder.get(), name, step, error);
        if (!opened && error == std::errc::no_such_file_or_directory) {
            if (const std::optional<std::filesystem::path> shared = sharedAbove(name)) {
                return fail(FolderChainError::SharedFolder, *shared);
            }
            if (options.createMissing) {
                opened = OpenFolderStep(folder.get(), name, MakingStep(createStep, Shown(chain) / name), error);
            }
        }
        if (opened) {
            folder = std::move(opened);
            Enter(chain, name, options.refuseSharedFolders && IsSharedFolder(folder.get()));
            continue;
        }
        const std::filesystem::path next = Shown(chain) / name;
        const bool link = error == FolderChainError::SymbolicLink ||
                          (followLinksUnjudged && error == std::errc::too_many_symbolic_link_levels);
        if (!link) {
            return fail(error, next);
        }
        if (lastElement) {
            parent->link = true;
        }
        std::string target;
        if (const std::error_code refused = ReadOwnLinkAt(folder.get(), name, target)) {
            return fail(refused, next);
        }
        if (++links > kMaxLinks) {
            return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels), next);
        }
        if (target.front() == '/') {
            if (!(folder = OpenFolderStep(AT_FDCWD, "/", step, error))) {
                return fail(error, "/");
            }
            chain = {{"/", options.refuseSharedFolders && IsSharedFolder(folder.get())}};
        }
        PushNames(pending, target);
    }
    if (const std::optional<std::filesystem::path> shared = sharedAbove("")) {
        return fail(FolderChainError::SharedFolder, *shared);
    }
    // The caller works in the folder itself: a descriptor that can read it.
    UniqueFd readable = WalkFolders(folder.get(), {}, FolderStep{}, error);
    if (!readable) {
        return fail(error, Shown(chain));
    }
    if (resolvedPath != nullptr) {
        *resolvedPath = Shown(chain);
    }
    return readable;
}

UniqueFd OpenFolderChain(const std::filesystem::path& base, const std::filesystem::path& below,
                         const FolderChainOptions& options, std::error_code& error,
                         std::filesystem::path* failedFolder) {
    std::filesystem::path current = base.empty() ? std::filesystem::path(".") : base;
    UniqueFd folder;
    if (!(error = RefuseAboveBase(current, options))) {
        UniqueFd opened = OpenOrCreateBase(current, options, error);
        if (opened && options.callersOwn) {
            // The base is judged again through its descriptor, as the walk's own folders are.
            opened = OpenFolderStep(opened.get(), ".", {.check = FolderCheck::WrittenForCaller}, error);
        }
        if (opened) {
            folder = WalkBelowBase(opened, below, options, current, error);
        }
    }
    if (!folder && failedFolder != nullptr) {
        *failedFolder = current;
    }
    return folder;
}

}  // namespace Gloamvale::Core::Os
