/*
 * Collects the repair payload from the source folder. The folder is opened through OpenClosedPath,
 * then the payload is held in three passes: the programs, then the regular ".dll" files in listing
 * order, then the programs' signatures. Each entry is opened once through the folder descriptor
 * and judged on that descriptor with JudgeClosedToOthers, and each outcome sets the payload's
 * status as it goes. The first failure stops collection, and every file held so far is dropped, so
 * a payload is either whole and Collected or empty with a status (and, when refused, the path and
 * the reason).
 */
#include "apps/setup/payload_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "apps/setup/setup_paths.h"
#include "core/os/closed_to_others.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_tree.h"
#include "core/os/regular_file.h"
#include "core/path_output.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;

// How one entry of the payload folder turned out.
enum class EntryOutcome { Held, Absent, Failed };

// Marks the whole payload refused, naming the entry and the rule's text, and reports a failure so
// that the caller stops.
EntryOutcome RefuseEntry(SetupPayload& payload, const fs::path& entry, std::string why) {
    payload.status = PayloadStatus::Refused;
    payload.refused = entry;
    payload.why = std::move(why);
    return EntryOutcome::Failed;
}

// Opens the entry `name` of the payload folder once and judges the file
// through that descriptor; it is kept in the payload only when it passes.
EntryOutcome HoldPayloadFile(int folderFd, const fs::path& folder, const std::string& name, SetupPayload& payload) {
    // `info` is filled by the same open, so the judgement below applies to the file actually
    // opened and not to whatever the name points at later.
    std::error_code error;
    struct stat info {};
    Os::UniqueFd file = Os::OpenRegularFileAt(folderFd, name.c_str(), O_RDONLY, error, &info);
    if (!file) {
        // A too-many-link-levels error is refused as a link rather than treated as absent, so a
        // link never passes for a missing optional file.
        if (error == std::errc::too_many_symbolic_link_levels) {
            return RefuseEntry(payload, folder / name, Os::RefusalText(Os::Refusal::Link));
        }
        // Both a missing name and a non-regular entry (a folder or a FIFO) count as absent;
        // callers decide whether absence matters.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_supported) {
            return EntryOutcome::Absent;
        }
        // Any other open error leaves the payload Unreadable without naming a refused entry.
        payload.status = PayloadStatus::Unreadable;
        return EntryOutcome::Failed;
    }
    if (const Os::Refusal why = Os::JudgeClosedToOthers(file.get(), info); why != Os::Refusal::None) {
        return RefuseEntry(payload, folder / name, Os::RefusalText(why, info.st_uid));
    }
    // Only a file that passed is kept, with its descriptor moved into the payload.
    payload.files.push_back({name, std::move(file)});
    return EntryOutcome::Held;
}

// Every program is required: an absent one sets Missing, and both absent and failed stop the pass.
// A failed entry has already set its own status.
bool HoldPrograms(int folderFd, const fs::path& folder, SetupPayload& payload) {
    for (const std::string_view program : kPayloadExecutables) {
        const EntryOutcome outcome = HoldPayloadFile(folderFd, folder, std::string(program), payload);
        if (outcome == EntryOutcome::Absent) {
            payload.status = PayloadStatus::Missing;
        }
        if (outcome != EntryOutcome::Held) {
            return false;
        }
    }
    return true;
}

bool HoldLibraries(int folderFd, const fs::path& folder, SetupPayload& payload) {
    std::error_code error;
    const std::vector<std::string> names = Os::ListFolder(folderFd, error);
    if (error) {
        payload.status = PayloadStatus::Unreadable;
        return false;
    }
    for (const std::string& name : names) {
        // Absent entries (non-regular ones) are skipped, and only a failure stops the pass.
        if (IsDllPayloadFile(name) && HoldPayloadFile(folderFd, folder, name, payload) == EntryOutcome::Failed) {
            return false;
        }
    }
    return true;
}

bool HoldSignatures(int folderFd, const fs::path& folder, SetupPayload& payload) {
    for (const std::string_view program : kPayloadExecutables) {
        const std::string name = std::string(program) + std::string(kSignatureSuffix);
        // A signature that is absent is skipped; only a refused or unreadable one stops the pass.
        if (HoldPayloadFile(folderFd, folder, name, payload) == EntryOutcome::Failed) {
            return false;
        }
    }
    return true;
}

}  // namespace

SetupPayload CollectRepairPayload(const fs::path& sourceRoot) {
    SetupPayload payload;
    const Os::ClosedPath opened = Os::OpenClosedPath(sourceRoot);
    const Os::UniqueFd& folder = opened.folder;
    if (!folder) {
        // A refusal on the walk names the folder that failed, which may lie above `sourceRoot`.
        // Any other error is reported as Missing.
        if (Os::IsFolderChainRefusal(opened.error)) {
            payload.status = PayloadStatus::Refused;
            payload.refused = opened.failedFolder;
            payload.refusedFolder = true;
            payload.why = Os::FolderErrorText(opened.error, opened.failedFolder);
        } else {
            payload.status = PayloadStatus::Missing;  // no folder, so no programs either
        }
        return payload;
    }
    if (HoldPrograms(folder.get(), sourceRoot, payload) && HoldLibraries(folder.get(), sourceRoot, payload) &&
        HoldSignatures(folder.get(), sourceRoot, payload)) {
        payload.status = PayloadStatus::Collected;
    } else {
        // Clearing drops every descriptor held before the failure, so a failed payload holds
        // nothing open.
        payload.files.clear();
    }
    return payload;
}

// The refusal message names either the folder or the file, according to `refusedFolder`.
std::string PayloadRefusalMessage(std::string_view action, const SetupPayload& payload) {
    return std::string(action) + (payload.refusedFolder ? " refused the folder " : " refused the file ") +
           Core::FormatQuotedPath(payload.refused) + ": " + payload.why + ".";
}

}  // namespace Gloamvale::Setup
