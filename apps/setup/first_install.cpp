#include "apps/setup/first_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include "apps/setup/install_steps.h"
#include "apps/setup/maintenance_files.h"
#include "apps/setup/payload_source.h"
#include "apps/setup/setup_paths.h"
#include "core/install_folder_names.h"
#include "core/logging.h"
#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_tree.h"
#include "core/os/held_entries.h"
#include "core/os/install_owner.h"
#include "core/os/last_error.h"
#include "core/os/lock_file.h"
#include "core/os/ownership.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/path_output.h"
#include "core/status_result.h"
#include "handoff/absolute_path.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;
using InstallStatus = SetupInstallStatus;

constexpr std::string_view kInstallValidationToken = "Setup first install validated";

constexpr Core::StatusWords<SetupInstallStatus, 10> kInstallStatusWords = {
    {
        "installed",
        "installed-launch-failed",
        "invalid-request",
        "already-installed",
        "payload-unavailable",
        "staging-failed",
        "payload-verification-failed",
        "manifest-write-failed",
        "activation-failed",
        "shortcut-failed",
    },
    SetupInstallStatus::InvalidRequest,
};

bool IsValidInstallRequest(const SetupInstallRequest& request) {
    return Handoff::IsNonEmptyAbsolutePath(request.sourceRoot) && Handoff::IsNonEmptyAbsolutePath(request.installRoot) &&
           !IsPathInsideRoot(request.installRoot, request.sourceRoot) &&
           Handoff::IsNonEmptyAbsolutePath(request.startMenuShortcutPath) && IsValidChannelName(request.channel) &&
           (!request.createDesktopShortcut || Handoff::IsNonEmptyAbsolutePath(request.desktopShortcutPath));
}

// The install root, the staging folder and every folder below them.
constexpr mode_t kFolderMode = 0755;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;


bool IsPendingRootName(std::string_view name, std::string_view rootName) {
    constexpr std::string_view kInfix = ".pending.";
    if (!name.starts_with(rootName) || name.substr(rootName.size()).substr(0, kInfix.size()) != kInfix) {
        return false;
    }
    const std::string_view digits = name.substr(rootName.size() + kInfix.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}


// The install lock in a pending root: held by the install that fills it, so
// that another install never takes it for a leftover, and carried with the
// folder to the install root.
Os::LockFile LockPendingRoot(int folderFd, const fs::path& folderPath) {
    return Os::TakeLockFileAt(folderFd, folderPath, Core::InstallFolderNames::kInstallLock, std::chrono::milliseconds(0));
}

// Removes the staging folder `name` that an install cut short left, when it
// is a folder of the caller's that no running install holds. Anything else
// under that name (a link, a file, another account's folder) stays, with a
// log line.
void RemoveLeftover(int parentFd, const fs::path& parentPath, const std::string& name) {
    struct stat info {};
    std::error_code ignored;
    if (!Os::StatEntryAt(parentFd, name, false, info, ignored)) {
        return;
    }
    const char* why = nullptr;
    if (S_ISLNK(info.st_mode)) {
        why = "it is a link";
    } else if (!S_ISDIR(info.st_mode)) {
        why = "it is not a folder";
    } else if (info.st_uid != ::geteuid()) {
        why = "it belongs to another account";
    }
    if (why != nullptr) {
        Core::LogWarning(Core::LogCategory::Launcher, "First install left " + Core::FormatQuotedPath(parentPath / name) +
                                                          " in place: " + why + ".");
        return;
    }
    struct stat opened {};
    const Os::UniqueFd folder(::openat(parentFd, name.c_str(), kFolderFlags));
    if (!folder || ::fstat(folder.get(), &opened) != 0 || !Os::SameFile(opened, info)) {
        return;
    }
    // Removed whole, its lock file with it, while this install holds that lock.
    if (const Os::LockFile lock = LockPendingRoot(folder.get(), parentPath / name); lock.held()) {
        std::error_code error;
        Os::RemoveTreeAt(parentFd, name, error);
    }
}

// The pending roots that earlier installs of this root left when they were
// cut short.
void RemovePendingLeftovers(int parentFd, const fs::path& installRoot) {
    if (Core::ReachStep(InstallStep::RemoveLeftovers)) {
        return;
    }
    std::error_code error;
    const std::string rootName = installRoot.filename().string();
    for (const std::string& name : Os::ListFolder(parentFd, error)) {
        if (IsPendingRootName(name, rootName)) {
            RemoveLeftover(parentFd, installRoot.parent_path(), name);
        }
    }
}

bool IsRuntimeFolderName(std::string_view name) {
    for (const std::string_view runtime : Core::InstallFolderNames::kRuntimeFolders) {
        if (name == runtime) {
            return true;
        }
    }
    return false;
}

// An empty lock file of the caller's, closed to others as the runs make it,
// that a launcher run left (never a link).
bool IsLeftLockFile(int rootFd, const std::string& name) {
    const auto& locks = Core::InstallFolderNames::kInstallFolderLocks;
    struct stat info {};
    std::error_code ignored;
    return std::find(locks.begin(), locks.end(), name) != locks.end() &&
           Os::StatEntryAt(rootFd, name, false, info, ignored) && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0 && info.st_size == 0;
}

enum class RootState {
    Free,
    // A folder of the caller's that holds only the programs' own runtime
    // folders, empty, and the lock files of their runs: what a launcher run
    // before setup leaves.
    RunLeftovers,
    // A folder of the caller's that holds the unfinished mark: a first
    // install cut short after its rename, which this one replaces.
    Unfinished,
    Taken,
};

bool HoldsUnfinishedMark(int rootFd) {
    struct stat mark {};
    std::error_code ignored;
    return Os::StatEntryAt(rootFd, std::string(Core::InstallFolderNames::kUnfinishedInstall), false, mark, ignored) &&
           S_ISREG(mark.st_mode) && mark.st_uid == ::geteuid();
}

// A root the walk holds: the caller's own folder, closed to others.
RootState InspectHeldRoot(int rootFd) {
    if (HoldsUnfinishedMark(rootFd)) {
        return RootState::Unfinished;
    }
    std::error_code error;
    const std::vector<std::string> names = Os::ListFolder(rootFd, error);
    if (error || names.empty()) {
        return RootState::Taken;
    }
    for (const std::string& name : names) {
        if (!IsLeftLockFile(rootFd, name) && !(IsRuntimeFolderName(name) && Os::IsEmptyFolderTree(rootFd, name))) {
            return RootState::Taken;
        }
    }
    return RootState::RunLeftovers;
}

// What the walk found at the install root's name. Anything there but a
// folder it holds (a link, a file, a folder that would not open) takes the
// root; an error while testing counts as free.
RootState InspectRoot(const Os::OpenedInstall& install) {
    if (install.root && !install.linked) {
        return InspectHeldRoot(install.root.get());
    }
    return install.parent && Os::EntryExistsAt(install.parent.get(), install.name) ? RootState::Taken : RootState::Free;
}

// A lock file goes while this install holds it: a run that still holds it
// keeps the root.
bool RemoveLeftLockFile(const Os::OpenedInstall& install, const std::string& name) {
    const Os::LockFile lock =
        Os::TakeLockFileAt(install.root.get(), install.resolved, name, std::chrono::milliseconds(0));
    return lock.held() && !Os::RemoveHeldLockFile(lock);
}

// Clears the held root that InspectRoot found holding only what launcher
// runs leave, and removes it while it is still in its place.
bool ClearRoot(const Os::OpenedInstall& install) {
    std::error_code error;
    for (const std::string& name : Os::ListFolder(install.root.get(), error)) {
        const bool removed = IsRuntimeFolderName(name)
                                 ? Os::RemoveEmptyFolderTree(install.root.get(), name)
                                 : IsLeftLockFile(install.root.get(), name) && RemoveLeftLockFile(install, name);
        if (!removed) {
            return false;
        }
    }
    return !error && !Os::RemoveInstallRoot(install);
}

// The staging folder, made new below the parent opened once and written only
// through its own descriptor. Its identity (device and inode) and owner are
// checked before and after it is renamed into place. An install that ends
// early removes it from where it stands then (`discardAt`): its pending name,
// or the install root once it is renamed there; nothing once the install is
// complete.
struct StagingFolder {
    int parentFd = -1;
    std::string name;
    Os::UniqueFd fd;
    Os::LockFile lock;  // the install lock in it, held until the install ends
    struct stat identity {};
    std::optional<std::string> discardAt;

    StagingFolder() = default;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();
};

bool CreateStagingFolder(int parentFd, const fs::path& parentPath, const std::string& name, StagingFolder& staging) {
    RemoveLeftover(parentFd, parentPath, name);
    if (::mkdirat(parentFd, name.c_str(), kFolderMode) != 0) {
        return false;
    }
    staging.parentFd = parentFd;
    staging.name = name;
    staging.discardAt = name;
    staging.fd = Os::UniqueFd(::openat(parentFd, name.c_str(), kFolderFlags));
    if (!staging.fd || ::fstat(staging.fd.get(), &staging.identity) != 0 || staging.identity.st_uid != ::geteuid() ||
        ::fchmod(staging.fd.get(), kFolderMode) != 0) {
        return false;
    }
    staging.lock = LockPendingRoot(staging.fd.get(), parentPath / name);
    return staging.lock.held();
}

// The entry `name` of the parent is the staging folder, still the caller's.
bool IsStagingAt(const StagingFolder& staging, const std::string& name) {
    struct stat entry {};
    struct stat held {};
    std::error_code ignored;
    return Os::StatEntryAt(staging.parentFd, name, false, entry, ignored) && S_ISDIR(entry.st_mode) &&
           Os::SameFile(entry, staging.identity) && entry.st_uid == ::geteuid() && ::fstat(staging.fd.get(), &held) == 0 &&
           held.st_uid == ::geteuid();
}

// Removes the staging folder from where it stands now (`name`); when that is
// no longer it, only what it holds is removed, through its descriptor, and
// whatever stands at `name` stays.
void DiscardStaging(const StagingFolder& staging, const std::string& name) {
    std::error_code error;
    if (staging.parentFd < 0) {
        return;
    }
    if (IsStagingAt(staging, name)) {
        Os::RemoveTreeAt(staging.parentFd, name, error);
        return;
    }
    if (staging.fd) {
        for (const std::string& child : Os::ListFolder(staging.fd.get(), error)) {
            std::error_code childError;
            Os::RemoveTreeAt(staging.fd.get(), child, childError);
        }
    }
}

StagingFolder::~StagingFolder() {
    if (!discardAt) {
        return;
    }
    try {
        DiscardStaging(*this, *discardAt);
    } catch (const std::exception&) {
        // Only allocation can throw here; what stays is a pending root the
        // next install removes, or a root that repair or uninstall takes.
    }
}

// Renames the staging folder to `rootName` without replacing anything, and
// only while both names lead to the very folder that was filled. From the
// rename on, an install that ends early removes it from the install root.
bool ActivateStaging(StagingFolder& staging, const std::string& rootName) {
    if (!IsStagingAt(staging, staging.name)) {
        Core::LogWarning(Core::LogCategory::Launcher, "First install found another folder in place of its staging folder.");
        return false;
    }
    if (Os::MoveEntryAt(staging.parentFd, staging.name, staging.parentFd, rootName, Os::MoveRule::NoReplace)) {
        return false;
    }
    staging.discardAt = rootName;
    if (!IsStagingAt(staging, rootName)) {
        Core::LogWarning(Core::LogCategory::Launcher, "First install found another folder at the install root after its rename.");
        return false;
    }
    return true;
}

std::string PendingNameFor(const std::string& rootName) {
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return rootName + ".pending." + std::to_string(nanoseconds.count());
}

// Replaces the held root, a first install cut short after its rename, once
// no run holds its lock: renamed back to a pending name in `parentFd` (the
// folder that holds it, readable), then removed, so that an install cut
// short here too leaves either that folder whole at the install root or a
// leftover the next install removes.
bool SetAsideUnfinishedRoot(const Os::OpenedInstall& install, int parentFd, const fs::path& parentPath) {
    if (!HoldsUnfinishedMark(install.root.get())) {
        return false;
    }
    const Os::LockFile lock = LockPendingRoot(install.root.get(), parentPath / install.name);
    const std::string aside = PendingNameFor(install.name);
    if (!lock.held() || !Os::RootStillInPlace(install) ||
        Os::MoveEntryAt(parentFd, install.name, parentFd, aside, Os::MoveRule::NoReplace)) {
        return false;
    }
    std::error_code error;
    Os::RemoveTreeAt(parentFd, aside, error);
    return true;
}

// A file created new in the folder, written whole and synced.
bool WriteNewTextFileAt(int folderFd, const std::string& name, std::string_view text) {
    std::error_code error;
    const Os::UniqueFd file = Os::CreateNewFileAt(folderFd, name.c_str(), 0644, error);
    return file && !Os::WriteAll(file.get(), text) && ::fsync(file.get()) == 0;
}

}  // namespace

std::string_view SetupInstallStatusName(SetupInstallStatus status) { return kInstallStatusWords(status); }

std::string FormatSetupInstallSummary(const SetupInstallResult& result) {
    using Core::Word;
    return Core::FormatStatusSummary("Setup first install", SetupInstallStatusName(result.status),
                                     {
                                         {"pending", Word(result.pendingCreated, "ready", "none")},
                                         {"payload", Word(result.payloadVerified, "verified", "blocked")},
                                         {"manifest", Word(result.manifestWritten, "written", "none")},
                                         {"activated", Word(result.activated, "yes", "no")},
                                         {"shortcut", Word(result.startMenuShortcutCreated, "created", "none")},
                                         {"launcher", Word(result.launcherStarted, "started", "not-started")},
                                     },
                                     result.ok ? kInstallValidationToken : "");
}

bool CopyVerifiedPayloadFile(const fs::path& source, const fs::path& target, SetupFileRecord& record) {
    std::error_code error;
    const Os::UniqueFd from = Os::OpenRegularFile(source, O_RDONLY, error);
    const Os::UniqueFd folder = from ? OpenMadeFolder(target.parent_path()) : Os::UniqueFd();
    return folder && CopyVerifiedPayloadFileAt(from.get(), folder.get(), target.filename().string(), record);
}

bool CopyVerifiedPayloadFileAt(int sourceFd, int folderFd, const std::string& name, SetupFileRecord& record) {
    // The source is read through one descriptor: the bytes hashed are the
    // bytes copied.
    const std::string sourceDigest = ComputeDescriptorSha256(sourceFd);
    if (sourceDigest.empty() || !CopyIntoNewFileAt(sourceFd, folderFd, name, InstalledFileMode(name))) {
        return false;
    }
    const std::string relative = record.path;
    return MakeSetupFileRecordAt(folderFd, name, relative, record) && record.sha256 == sourceDigest;
}

namespace {

using InstallOutcome = Core::StepOutcome<SetupInstallStatus>;
using InstallFailure = Core::StepFailure<SetupInstallStatus>;

// What the steps settle for the ones after them. The staging folder goes
// (and is removed when the install ended early) before the parent it lies
// in is closed.
struct FirstInstallPlan {
    // The install root as the one walk from "/" found it (held when it is
    // there), with the folder that holds its name.
    Os::OpenedInstall install;
    fs::path parentPath;
    std::string rootName;
    Os::UniqueFd parent;  // that folder again, readable
    // The install root as the walk from "/" reached it, every link resolved:
    // what the configuration, the install manifest and the menu entry record
    // and what the launcher is started from, so that no link can later lead
    // them elsewhere.
    fs::path resolvedRoot;
    SetupPayload payload;
    RootState rootState = RootState::Free;
    StagingFolder staging;
    std::vector<SetupFileRecord> records;
    Os::UniqueFd configFolder;
    EntryFolders entries;  // held from the checks until the entries are written
};

InstallOutcome ValidateInstallRequest(const SetupInstallRequest& request) {
    if (!IsValidInstallRequest(request)) {
        return InstallFailure{InstallStatus::InvalidRequest,
                              "Setup source, install, shortcut, or channel values are invalid."};
    }
    return std::nullopt;
}

// The menu entry's folder, and the desktop entry's when one is asked for,
// are the caller's own (or not there yet), before anything is written;
// they are reached below the folders the install root's walk passed.
InstallOutcome CheckInstallEntryFolders(const SetupInstallRequest& request, FirstInstallPlan& plan) {
    if (const std::optional<std::string> refused =
            OpenEntryFolders(plan.install.ancestors, request.startMenuShortcutPath,
                             request.createDesktopShortcut ? &request.desktopShortcutPath : nullptr, plan.entries)) {
        return InstallFailure{InstallStatus::ShortcutFailed, *refused};
    }
    return std::nullopt;
}

// The folder that holds the install root when the walk found it missing:
// made now, one folder at a time below the last one that walk judged (links
// followed only when they are the caller's or root's), with exactly
// kFolderMode. The folders made are held with the ones that walk passed, for
// the entry folders made below them.
InstallOutcome MakeInstallParent(FirstInstallPlan& plan) {
    Os::ClosedPath made = Os::OpenClosedPath(plan.parentPath, {.createMissing = true,
                                                               .createMode = kFolderMode,
                                                               .refuseSharedFolders = true,
                                                               .holdAncestors = true,
                                                               .heldAbove = &plan.install.ancestors});
    plan.parent = std::move(made.folder);
    std::error_code ignored;
    for (Os::HeldFolder& passed : made.ancestors) {
        plan.install.ancestors.push_back(std::move(passed));
    }
    if (plan.parent) {
        plan.install.ancestors.push_back(
            {Os::OpenFolderStep(plan.parent.get(), ".", {.searchOnly = true}, ignored), made.resolved});
    }
    if (!plan.parent && Os::IsFolderChainRefusal(made.error)) {
        return InstallFailure{InstallStatus::StagingFailed,
                              "First install refused the folder " + Core::FormatQuotedPath(made.failedFolder) + ": " +
                                  Os::FolderErrorText(made.error, made.failedFolder) + "."};
    }
    plan.resolvedRoot = plan.parent ? made.resolved / plan.rootName : fs::path();
    return std::nullopt;
}

// The install root must be free: nothing there, or only the empty runtime
// folders and the lock files a launcher run before setup leaves. A parent that does not exist
// yet is made later, once the payload is known to be there. Staging folders
// that earlier installs of this root left when cut short go before a taken
// root is refused, else once the payload has passed (CreateStaging).
InstallOutcome FindFreeInstallRoot(const SetupInstallRequest& request, FirstInstallPlan& plan) {
    plan.parentPath = request.installRoot.parent_path();
    plan.rootName = request.installRoot.filename().string();
    if (plan.install.parent) {
        std::error_code error;
        plan.rootName = plan.install.name;
        // A descriptor of its own, to list the parent.
        plan.parent = Os::OpenFolderBelow(plan.install.parent.get(), ".", {.check = Os::FolderCheck::None}, error);
        plan.resolvedRoot = plan.install.parentPath / plan.rootName;
    }
    plan.rootState = InspectRoot(plan.install);
    if (plan.rootState == RootState::Taken) {
        if (plan.parent) {
            RemovePendingLeftovers(plan.parent.get(), request.installRoot);
        }
        return InstallFailure{InstallStatus::AlreadyInstalled,
                              "First install refused an existing install root; use repair or uninstall."};
    }
    return std::nullopt;
}

// The payload beside setup, judged and held open before anything is written.
InstallOutcome CollectSetupPayload(const SetupInstallRequest& request, FirstInstallPlan& plan) {
    plan.payload = CollectRepairPayload(request.sourceRoot);
    switch (plan.payload.status) {
        case PayloadStatus::Collected:
            return std::nullopt;
        case PayloadStatus::Refused:
            return InstallFailure{InstallStatus::PayloadUnavailable,
                                  PayloadRefusalMessage("First install", plan.payload)};
        case PayloadStatus::Unreadable:
            return InstallFailure{InstallStatus::StagingFailed, "Setup source payload could not be enumerated."};
        case PayloadStatus::Missing:
            break;
    }
    return InstallFailure{InstallStatus::PayloadUnavailable,
                          "Setup source is missing launcher, updater, or bootstrapper payload."};
}

// The staging folder beside the install root, with the install lock and the
// unfinished mark in it; a missing parent is made now with its missing
// ancestors, each with exactly kFolderMode, below the folders judged. Staging folders that earlier
// installs of this root left when cut short go first.
InstallOutcome CreateStaging(const SetupInstallRequest& request, FirstInstallPlan& plan, SetupInstallResult& result) {
    if (plan.parent) {
        RemovePendingLeftovers(plan.parent.get(), request.installRoot);
    }
    if (Core::ReachStep(InstallStep::CreateStaging)) {
        return InstallFailure{InstallStatus::StagingFailed, "Setup pending install directory could not be created."};
    }
    if (!plan.parent) {
        if (const InstallOutcome failed = MakeInstallParent(plan)) {
            return failed;
        }
    }
    if (!plan.parent ||
        !CreateStagingFolder(plan.parent.get(), plan.parentPath, PendingNameFor(plan.rootName), plan.staging) ||
        !WriteNewTextFileAt(plan.staging.fd.get(), std::string(Core::InstallFolderNames::kUnfinishedInstall), "")) {
        return InstallFailure{InstallStatus::StagingFailed, "Setup pending install directory could not be created."};
    }
    result.pendingCreated = true;
    return std::nullopt;
}

// Every payload file is copied into the staging folder and checked against
// the bytes it was copied from.
InstallOutcome CopyPayloadIntoStaging(FirstInstallPlan& plan, SetupInstallResult& result) {
    for (const PayloadFile& source : plan.payload.files) {
        SetupFileRecord record;
        record.path = source.name;
        if (Core::ReachStep(InstallStep::CopyPayloadFile) ||
            !CopyVerifiedPayloadFileAt(source.file.get(), plan.staging.fd.get(), source.name, record)) {
            return InstallFailure{InstallStatus::PayloadVerificationFailed,
                                  "Setup payload copy failed SHA-256 verification."};
        }
        plan.records.push_back(std::move(record));
    }
    result.payloadVerified = true;
    return std::nullopt;
}

// The default launcher configuration for the channel, written new and
// recorded as written.
InstallOutcome WriteStagedConfig(const SetupInstallRequest& request, FirstInstallPlan& plan,
                                 SetupInstallResult& result) {
    if (Core::ReachStep(InstallStep::WriteConfig)) {
        return InstallFailure{InstallStatus::StagingFailed, "Default launcher config could not be written."};
    }
    const fs::path configRelative(kLauncherConfigRelative);
    const std::string configName = configRelative.filename().string();
    std::error_code error;
    plan.configFolder =
        Os::OpenFolderBelow(plan.staging.fd.get(), configRelative.parent_path(),
                            {.check = Os::FolderCheck::None, .create = true, .createMode = kFolderMode}, error);
    const std::optional<std::string> config =
        SerializeSetupJson(MakeDefaultLauncherConfig(plan.resolvedRoot, request.channel));
    if (!plan.configFolder || !config || !WriteNewTextFileAt(plan.configFolder.get(), configName, *config)) {
        return InstallFailure{InstallStatus::StagingFailed, "Default launcher config could not be written."};
    }
    result.configWritten = true;
    SetupFileRecord configRecord;
    if (!MakeSetupFileRecordAt(plan.configFolder.get(), configName, kLauncherConfigRelative, configRecord)) {
        return InstallFailure{InstallStatus::PayloadVerificationFailed,
                              "Generated launcher config could not be verified."};
    }
    plan.records.push_back(std::move(configRecord));
    return std::nullopt;
}

// The install manifest of every record, then the staging folder synced whole.
InstallOutcome WriteStagedManifest(const SetupInstallRequest& request, const FirstInstallPlan& plan,
                                   SetupInstallResult& result) {
    const std::optional<std::string> manifest =
        SerializeSetupJson(MakeInstallManifest(request.channel, plan.records, plan.resolvedRoot));
    if (Core::ReachStep(InstallStep::WriteManifest) || !manifest ||
        !WriteNewTextFileAt(plan.staging.fd.get(), std::string(kInstallManifestName), *manifest)) {
        return InstallFailure{InstallStatus::ManifestWriteFailed, "Install manifest could not be written."};
    }
    result.manifestWritten = true;
    ::fsync(plan.configFolder.get());
    ::fsync(plan.staging.fd.get());
    return std::nullopt;
}

// Never replaces: whatever appeared at the install root since it was found
// free stays untouched.
InstallOutcome MoveStagingIntoPlace(const SetupInstallRequest& request, FirstInstallPlan& plan,
                                    SetupInstallResult& result) {
    constexpr std::string_view kActivationFailed = "Pending install could not be atomically activated.";
    if (plan.rootState != RootState::Free && Core::ReachStep(InstallStep::ClearRoot)) {
        return InstallFailure{InstallStatus::ActivationFailed, std::string(kActivationFailed)};
    }
    if (plan.rootState == RootState::RunLeftovers && !ClearRoot(plan.install)) {
        return InstallFailure{InstallStatus::ActivationFailed, std::string(kActivationFailed)};
    }
    if (plan.rootState == RootState::Unfinished &&
        !SetAsideUnfinishedRoot(plan.install, plan.parent.get(), plan.parentPath)) {
        return InstallFailure{InstallStatus::ActivationFailed, std::string(kActivationFailed)};
    }
    if (Core::ReachStep(InstallStep::MoveIntoPlace) || !ActivateStaging(plan.staging, plan.rootName)) {
        return InstallFailure{InstallStatus::ActivationFailed, std::string(kActivationFailed)};
    }
    result.activated = true;
    result.fileCount = plan.records.size();
    result.manifestPath = request.installRoot / kInstallManifestName;
    return std::nullopt;
}

// The menu entry, and the desktop entry when one is asked for, each in the
// folder held for it (made now when it was not there); when the desktop
// entry fails, the menu entry goes again.
InstallOutcome CreateInstallShortcuts(const SetupInstallRequest& request, FirstInstallPlan& plan,
                                      const ShortcutCreator& shortcutCreator, SetupInstallResult& result) {
    const ShortcutCreator creator = OrDefaultShortcutCreator(shortcutCreator);
    SetupShortcutRequest shortcut = MakeLauncherShortcutRequest(plan.resolvedRoot, request.startMenuShortcutPath);
    std::string message;
    result.startMenuShortcutCreated =
        !Core::ReachStep(InstallStep::CreateMenuEntry) &&
        WriteShortcutInto(creator, plan.install.ancestors, plan.entries.menu, shortcut, message);
    if (!result.startMenuShortcutCreated) {
        return InstallFailure{InstallStatus::ShortcutFailed, message};
    }
    if (request.createDesktopShortcut) {
        shortcut.shortcutPath = request.desktopShortcutPath;
        message.clear();
        result.desktopShortcutCreated =
            !Core::ReachStep(InstallStep::CreateDesktopEntry) &&
            WriteShortcutInto(creator, plan.install.ancestors, plan.entries.desktop, shortcut, message);
        if (!result.desktopShortcutCreated) {
            std::error_code ignored;
            Os::RemoveEntryAt(plan.entries.menu.folder.get(), request.startMenuShortcutPath.filename().string(),
                              ignored);
            return InstallFailure{InstallStatus::ShortcutFailed, message};
        }
    }
    return std::nullopt;
}

// The install is complete and stays: its unfinished mark goes, then its lock
// file while still held (a run that waited on it takes a new one), and the
// launcher started next runs its game update under a lock of its own.
void KeepInstall(FirstInstallPlan& plan) {
    std::error_code ignored;
    if (!Core::ReachStep(InstallStep::RemoveUnfinishedMark)) {
        Os::RemoveFileAt(plan.staging.fd.get(), std::string(Core::InstallFolderNames::kUnfinishedInstall), ignored);
        ::fsync(plan.staging.fd.get());
    }
    if (!Core::ReachStep(InstallStep::RemoveLockFile)) {
        Os::RemoveHeldLockFile(plan.staging.lock);
    }
    plan.staging.lock = {};
    plan.staging.discardAt.reset();
}

InstallOutcome StartInstalledLauncher(const SetupInstallRequest& request, const FirstInstallPlan& plan,
                                      const Handoff::BootstrapperProcessLauncher& processLauncher, SetupInstallResult& result) {
    if (!request.launchAfterInstall) {
        return std::nullopt;
    }
    Handoff::BootstrapperProcessRequest start;
    start.executable = plan.resolvedRoot / kPayloadExecutables[0];
    start.workingDirectory = plan.resolvedRoot;
    start.arguments = {request.launcherHeadless ? "--launcher-gui-headless" : "--launcher-gui"};
    result.launcherProcess = processLauncher ? processLauncher(start) : Handoff::LaunchProcess(start);
    result.launcherStarted = result.launcherProcess.started;
    if (!result.launcherStarted) {
        return InstallFailure{InstallStatus::InstalledLaunchFailed,
                              "Install completed, but the launcher did not start."};
    }
    return std::nullopt;
}

SetupInstallResult FinishInstalled(SetupInstallResult& result) {
    result.ok = true;
    result.status = InstallStatus::Installed;
    result.message = "Gloamvale launcher foundation installed and verified.";
    result.validationToken = std::string(kInstallValidationToken);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    return result;
}

}  // namespace

SetupInstallResult SetupFirstInstall(const SetupInstallRequest& request,
                                     const Handoff::BootstrapperProcessLauncher& processLauncher,
                                     const ShortcutCreator& shortcutCreator) {
    SetupInstallResult result;
    FirstInstallPlan plan;
    if (const InstallOutcome failed = ValidateInstallRequest(request)) {
        return Core::FinishStatus(result, *failed);
    }
    // Every folder from "/" down, and the install folder's owner, before
    // anything is written; no root in or below a folder shared with other
    // accounts, whose name any account may take once it is gone. The one
    // walk also holds the folder that holds the root (when it is there):
    // nobody but the caller and root may add, rename or remove entries in
    // it, as another account that could would swap its own folder in for
    // the staging folder while it fills.
    if (const InstallOutcome failed =
            OpenSetupInstallRoot(request.installRoot, "First install", InstallStatus::StagingFailed,
                                 {.refuseSharedFolders = true, .holdAncestors = true}, plan.install)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const InstallOutcome failed = CheckInstallEntryFolders(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const InstallOutcome failed = FindFreeInstallRoot(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const InstallOutcome failed = CollectSetupPayload(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const InstallOutcome failed = CreateStaging(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const InstallOutcome failed = CopyPayloadIntoStaging(plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const InstallOutcome failed = WriteStagedConfig(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const InstallOutcome failed = WriteStagedManifest(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const InstallOutcome failed = MoveStagingIntoPlace(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const InstallOutcome failed = CreateInstallShortcuts(request, plan, shortcutCreator, result)) {
        return Core::FinishStatus(result, *failed);
    }
    KeepInstall(plan);
    if (const InstallOutcome failed = StartInstalledLauncher(request, plan, processLauncher, result)) {
        return Core::FinishStatus(result, *failed);
    }
    return FinishInstalled(result);
}

}  // namespace Gloamvale::Setup
