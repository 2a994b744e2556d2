#include "core/os/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/os/closed_to_others.h"
#include "core/os/folder_walk.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"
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

// One folder a walk from "/" stands in, whether it is shared with others
// (SharedWithOthers), and, with holdAncestors, the folder itself once the
// walk went on below it.
struct ReachedFolder {
    std::filesystem::path path;
    bool shared = false;
    UniqueFd folder;
};

// The folders from the walk's start down to where it stands: a link with an
// absolute target starts it again at "/", ".." leaves the last folder.
using ReachedChain = std::vector<ReachedFolder>;

ReachedChain ChainAtRoot(bool shared) {
    ReachedChain chain;
    chain.push_back({"/", shared, {}});
    return chain;
}

const std::filesystem::path& Shown(const ReachedChain& chain) { return chain.back().path; }

void Enter(ReachedChain& chain, const std::string& name, bool shared) {
    chain.push_back({Shown(chain) / name, shared, {}});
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

// The per-user base folders as named and as the file system resolves them,
// resolved once per run: the variables that name them do not change while a
// program runs (and a test that changes them gets the forms of what they
// name now).
std::vector<std::filesystem::path> PerUserBaseForms() {
    static std::mutex mutex;
    static std::optional<std::vector<std::filesystem::path>> named;
    static std::vector<std::filesystem::path> forms;
    std::vector<std::filesystem::path> bases{LocalAppDataFolder(), RoamingAppDataFolder(), CacheHomeFolder()};
    const std::lock_guard<std::mutex> lock(mutex);
    if (named != bases) {
        forms.clear();
        for (const std::filesystem::path& base : bases) {
            if (base.is_absolute()) {
                for (const std::filesystem::path& form : NamedAndResolved(base)) {
                    forms.push_back(form.lexically_normal());
                }
            }
        }
        named = std::move(bases);
    }
    return forms;
}

// The step that makes the missing folder `folder`.
FolderStep MakingStep(FolderStep step, const std::filesystem::path& folder) {
    const std::vector<std::filesystem::path> baseForms = PerUserBaseForms();
    if (std::any_of(baseForms.begin(), baseForms.end(),
                    [&](const std::filesystem::path& form) { return LiesIn(form, folder); })) {
        step.createMode = kBaseFolderMode;
    }
    return step;
}

// The deepest of `held` that the absolute, lexically normal `path` is or
// lies in, element by element; none when it lies in none of them.
const HeldFolder* DeepestHolding(const std::vector<HeldFolder>& held, const std::filesystem::path& path) {
    const HeldFolder* holding = nullptr;
    for (const HeldFolder& folder : held) {
        const std::filesystem::path below = path.lexically_relative(folder.path);
        const bool inside = folder.folder && !below.empty() && *below.begin() != "..";
        if (inside && (holding == nullptr || folder.path.native().size() > holding->path.native().size())) {
            holding = &folder;
        }
    }
    return holding;
}

// The chain of a walk that starts in the held folder `start`: every folder
// from "/" down to it, as the walk that held them reached them; with
// `judgeShared`, each of them held is judged shared with others or not.
ReachedChain ChainThrough(const std::vector<HeldFolder>& held, const std::filesystem::path& start,
                          bool judgeShared) {
    ReachedChain chain = ChainAtRoot(false);
    for (const std::filesystem::path& name : start.relative_path()) {
        if (!name.empty()) {
            Enter(chain, name.string(), false);
        }
    }
    if (!judgeShared) {
        return chain;
    }
    for (ReachedFolder& reached : chain) {
        for (const HeldFolder& folder : held) {
            if (folder.folder && folder.path == reached.path) {
                reached.shared = IsSharedFolder(folder.folder.get());
            }
        }
    }
    return chain;
}

// The first folder of a walk: "/", or the deepest held folder the path lies
// in (ClosedPathOptions::heldAbove), judged again.
UniqueFd StartWalk(const std::filesystem::path& absolute, const ClosedPathOptions& options,
                   std::vector<std::string>& pending, ReachedChain& chain, std::error_code& error) {
    const FolderStep step{.check = options.check, .searchOnly = true};
    const HeldFolder* start = options.heldAbove != nullptr && absolute == absolute.lexically_normal()
                                  ? DeepestHolding(*options.heldAbove, absolute)
                                  : nullptr;
    if (start != nullptr) {
        PushNames(pending, absolute.lexically_relative(start->path));
        chain = ChainThrough(*options.heldAbove, start->path, options.refuseSharedFolders);
        return OpenFolderStep(start->folder.get(), ".", step, error);
    }
    PushNames(pending, absolute);
    UniqueFd folder = OpenFolderStep(AT_FDCWD, "/", step, error);
    if (folder) {
        chain = ChainAtRoot(options.refuseSharedFolders && IsSharedFolder(folder.get()));
    }
    return folder;
}

// A walk of OpenClosedPath as it goes: the names still to walk, the folders
// it stands below, the folder it holds, and what it hands back.
struct ClosedWalk {
    const ClosedPathOptions& options;
    std::vector<std::string> pending;
    ReachedChain chain = ChainAtRoot(false);
    UniqueFd folder;
    int links = 0;
    bool parentHeld = false;
    ClosedPath result;
};

// The walk stops: `why`, at `where`.
bool Fail(ClosedWalk& walk, std::error_code why, const std::filesystem::path& where) {
    walk.result.error = why;
    walk.result.failedFolder = where;
    return false;
}

// A folder on the way need only be searchable.
FolderStep SearchStep(const ClosedWalk& walk) { return {.check = walk.options.check, .searchOnly = true}; }

// The shared folder the walk stands below, unless the path it is making for
// is exempt; checked before a missing folder is made.
std::optional<std::filesystem::path> SharedAbove(const ClosedWalk& walk, const std::string& next) {
    if (!walk.options.refuseSharedFolders) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> shared = FirstShared(walk.chain);
    if (shared && ExemptFromSharedRule(Target(walk.chain, next, walk.pending), walk.options.sharedRuleExemptFolder)) {
        return std::nullopt;
    }
    return shared;
}

// "..": the walk leaves the folder it stands in.
bool StepUp(ClosedWalk& walk) {
    UniqueFd up = OpenFolderStep(walk.folder.get(), "..", SearchStep(walk), walk.result.error);
    if (!up) {
        return Fail(walk, walk.result.error, Shown(walk.chain).parent_path());
    }
    walk.folder = std::move(up);
    Up(walk.chain);
    return true;
}

// The link `name` of the folder the walk stands in: its target's names are
// walked before the rest of the path (from "/" again for an absolute one).
bool FollowLink(ClosedWalk& walk, const std::string& name, bool lastElement) {
    const std::filesystem::path next = Shown(walk.chain) / name;
    if (lastElement) {
        walk.result.parent.link = true;
    }
    std::string target;
    if (const std::error_code refused = ReadOwnLinkAt(walk.folder.get(), name, target)) {
        return Fail(walk, refused, next);
    }
    if (++walk.links > kMaxLinks) {
        return Fail(walk, std::make_error_code(std::errc::too_many_symbolic_link_levels), next);
    }
    if (target.front() == '/') {
        if (!(walk.folder = OpenFolderStep(AT_FDCWD, "/", SearchStep(walk), walk.result.error))) {
            return Fail(walk, walk.result.error, "/");
        }
        walk.chain = ChainAtRoot(walk.options.refuseSharedFolders && IsSharedFolder(walk.folder.get()));
    }
    PushNames(walk.pending, target);
    return true;
}

// The folder `name` of the folder the walk stands in: entered (made first
// when missing and asked for), or followed when it is a link.
bool StepInto(ClosedWalk& walk, const std::string& name, bool lastElement) {
    const ClosedPathOptions& options = walk.options;
    std::error_code& error = walk.result.error;
    UniqueFd opened = OpenFolderStep(walk.folder.get(), name, SearchStep(walk), error);
    if (!opened && error == std::errc::no_such_file_or_directory) {
        if (const std::optional<std::filesystem::path> shared = SharedAbove(walk, name)) {
            return Fail(walk, FolderChainError::SharedFolder, *shared);
        }
        if (options.createMissing) {
            const FolderStep createStep{
                .check = options.check, .create = true, .createMode = options.createMode, .searchOnly = true};
            opened = OpenFolderStep(walk.folder.get(), name, MakingStep(createStep, Shown(walk.chain) / name), error);
        }
    }
    if (opened) {
        if (options.holdAncestors) {
            walk.chain.back().folder = std::move(walk.folder);
        }
        walk.folder = std::move(opened);
        Enter(walk.chain, name, options.refuseSharedFolders && IsSharedFolder(walk.folder.get()));
        return true;
    }
    const bool followLinksUnjudged = options.check == FolderCheck::None;
    const bool link = error == FolderChainError::SymbolicLink ||
                      (followLinksUnjudged && error == std::errc::too_many_symbolic_link_levels);
    if (!link) {
        return Fail(walk, error, Shown(walk.chain) / name);
    }
    return FollowLink(walk, name, lastElement);
}

// One name off the stack. The path's own last element comes last off it (a
// link's names are walked before the rest of the path): the folder the walk
// stands in then is the parent handed back.
bool TakeName(ClosedWalk& walk, const std::string& name) {
    if (name.empty() || name == ".") {
        return true;
    }
    const bool lastElement =
        walk.options.holdParent && !walk.parentHeld && name != ".." && OnlyEmptyNames(walk.pending);
    if (lastElement) {
        walk.parentHeld = true;
        walk.result.parent = {UniqueFd(::fcntl(walk.folder.get(), F_DUPFD_CLOEXEC, 0)), Shown(walk.chain), name,
                              false};
    }
    if (name == "..") {
        return StepUp(walk);
    }
    return StepInto(walk, name, lastElement);
}

// The walk reached the folder: the caller works in the folder itself, so it
// gets a descriptor that can read it.
void Finish(ClosedWalk& walk) {
    if (const std::optional<std::filesystem::path> shared = SharedAbove(walk, "")) {
        Fail(walk, FolderChainError::SharedFolder, *shared);
        return;
    }
    UniqueFd readable = OpenFolderBelow(walk.folder.get(), ".", {.check = FolderCheck::None}, walk.result.error);
    if (!readable) {
        Fail(walk, walk.result.error, Shown(walk.chain));
        return;
    }
    walk.result.folder = std::move(readable);
    walk.result.resolved = Shown(walk.chain);
}

// With holdAncestors, the folders the walk passed go into its result: the
// one it stands in too unless it reached the path's own folder.
void HandBackAncestors(ClosedWalk& walk) {
    if (!walk.options.holdAncestors) {
        return;
    }
    const bool reached = static_cast<bool>(walk.result.folder);
    if (!reached && walk.folder) {
        walk.chain.back().folder = std::move(walk.folder);
    }
    const std::size_t passed = walk.chain.size() - (reached ? 1 : 0);
    for (std::size_t index = 0; index < passed; ++index) {
        if (walk.chain[index].folder) {
            walk.result.ancestors.push_back({std::move(walk.chain[index].folder), walk.chain[index].path});
        }
    }
}

// Opens `base` as OpenFolderChain's options say; on a refusal `current`
// becomes the folder refused.
UniqueFd OpenBase(std::filesystem::path& current, const FolderChainOptions& options, std::error_code& error) {
    if (!options.checkBase) {
        UniqueFd fd(::open(current.c_str(), kBaseFolderFlags));
        error = fd ? std::error_code() : LastError();
        return fd;
    }
    ClosedPath opened = OpenClosedPath(current);
    error = opened.error;
    if (!opened.folder && error != std::errc::no_such_file_or_directory) {
        current = opened.failedFolder;
    }
    return std::move(opened.folder);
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
    if (why) {
        return {};
    }
    const ClosedPath opened = OpenClosedPath(above.parent_path());
    if (!opened.folder && IsFolderChainRefusal(opened.error)) {
        current = opened.failedFolder;
        return opened.error;
    }
    return {};
}

// A missing base is made one folder at a time below the last one judged,
// in the same walk that judges the folders that exist: one walk from "/".
UniqueFd OpenOrCreateBase(std::filesystem::path& current, const FolderChainOptions& options, std::error_code& error) {
    if (!options.createMissing) {
        return OpenBase(current, options, error);
    }
    if (!options.checkBase) {
        UniqueFd folder = OpenBase(current, options, error);
        if (folder || error != std::errc::no_such_file_or_directory) {
            return folder;
        }
        if ((error = CreateFoldersWithMode(current, options.createMode))) {
            return {};
        }
        return OpenBase(current, options, error);
    }
    ClosedPath made = OpenClosedPath(current, {.createMissing = true, .createMode = options.createMode});
    error = made.error;
    if (!made.folder) {
        current = made.failedFolder;
    }
    return std::move(made.folder);
}

// Every name of `below` below `base`, created when missing and judged; on
// failure `current` gets the names walked up to the one that failed.
UniqueFd WalkBelowBase(const UniqueFd& base, const std::filesystem::path& below, const FolderChainOptions& options,
                       std::filesystem::path& current, std::error_code& error) {
    const FolderStep step{.check = options.callersOwn ? FolderCheck::WrittenForCaller : FolderCheck::ClosedToOthers,
                          .create = options.createMissing,
                          .createMode = options.createMode,
                          .tightenOwnFolders = options.tightenOwnFolders,
                          .walksUp = true};
    return OpenFolderBelow(base.get(), below, step, error, &current);
}

}  // namespace

std::error_code CreateFoldersWithMode(const std::filesystem::path& dir, mode_t mode) {
    return OpenClosedPath(dir, {.check = FolderCheck::None, .createMissing = true, .createMode = mode}).error;
}

ClosedPath OpenClosedPath(const std::filesystem::path& path, const ClosedPathOptions& options) {
    ClosedWalk walk{.options = options};
    const std::filesystem::path absolute = std::filesystem::absolute(path, walk.result.error);
    if (walk.result.error) {
        return std::move(walk.result);
    }
    walk.folder = StartWalk(absolute, options, walk.pending, walk.chain, walk.result.error);
    if (!walk.folder) {
        Fail(walk, walk.result.error, Shown(walk.chain));
        return std::move(walk.result);
    }
    while (!walk.pending.empty()) {
        const std::string name = std::move(walk.pending.back());
        walk.pending.pop_back();
        if (!TakeName(walk, name)) {
            HandBackAncestors(walk);
            return std::move(walk.result);
        }
    }
    Finish(walk);
    HandBackAncestors(walk);
    return std::move(walk.result);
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
