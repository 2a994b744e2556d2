/*
 * Writes and checks the JSON proof that a restarted launcher leaves, stamped with its own process
 * id. ReadRestartProof checks only the content. ReadRestartProofOfRunAt and
 * ReadRestartProofWrittenSinceAt also open the file under a folder descriptor and require it
 * closed to others, within the size bound, and modified no earlier than a start time taken from
 * RestartProofClock. Only the first of these two also requires the run's process id.
 */
#include "handoff/restart_proof.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/file_text.h"
#include "core/install_folder_names.h"
#include "core/os/closed_to_others.h"
#include "core/os/output_file.h"
#include "core/os/regular_file.h"
#include "handoff/absolute_path.h"

namespace Gloamvale::Handoff {
namespace {

// A proof is a few lines; anything longer is not one.
constexpr std::size_t kMaxProofBytes = 64 * 1024;

// An integer member, -1 when missing, nothing when of another type or out of
// range.
std::optional<std::int64_t> IntegerMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        // A missing member reads as -1, which the processId check below refuses as negative.
        return -1;
    }
    // An unsigned value above INT64_MAX, such as 2^63, is refused rather than wrapped to a
    // negative int64_t.
    if (!found->is_number_integer() ||
        (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

// The content rules; with `processId`, the proof must also name that process.
bool ProofTextMatches(const std::string& text, std::int32_t expectedBuild, std::optional<std::uint64_t> processId) {
    const nlohmann::json proof =
        nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (!proof.is_object()) {
        return false;
    }
    const auto success = proof.find("success");
    // The value must be the JSON boolean true; a string "true" or the number 1 fails.
    if (success == proof.end() || !success->is_boolean() || !success->get<bool>()) {
        return false;
    }
    const std::optional<std::int64_t> build = IntegerMember(proof, "launcherBuild");
    if (!build || *build != expectedBuild) {
        return false;
    }
    if (processId) {
        const std::optional<std::int64_t> writer = IntegerMember(proof, "processId");
        if (!writer || *writer < 0 || static_cast<std::uint64_t>(*writer) != *processId) {
            return false;
        }
    }
    const auto token = proof.find("validationToken");
    return token != proof.end() && token->is_string() &&
           token->get_ref<const std::string&>() == kRestartProofValidationText;
}

bool NotBefore(const struct timespec& time, const struct timespec& start) {
    // Equal stamps count as not before, since the coarse clock can give a file written just after
    // the start the same time. A start of {100, 500} accepts an mtime of {100, 500} and refuses
    // {99, 999999999}.
    return time.tv_sec > start.tv_sec || (time.tv_sec == start.tv_sec && time.tv_nsec >= start.tv_nsec);
}

}  // namespace

bool WriteRestartProof(const std::filesystem::path& proofPath, std::int32_t expectedBuild,
                       std::int32_t runningBuild, std::string& message) {
    // This one message also covers an empty or relative path and a negative expected build.
    if (!IsNonEmptyAbsolutePath(proofPath) || expectedBuild < 0 || runningBuild != expectedBuild) {
        message = "Restart proof rejected because the active launcher build did not match the expected build.";
        return false;
    }
    const nlohmann::json proof = {
        {"launcherBuild", runningBuild},
        {"processId", static_cast<std::int64_t>(::getpid())},
        {"success", true},
        {"validationToken", kRestartProofValidationText},
    };
    // The proof goes where the command line says, by the owner rule of the
    // folders a program writes for its caller: another account's folder or
    // file there is named, never written.
    const Core::Os::OutputFile file = Core::Os::OpenOutputFile(proofPath);
    if (file.refusedByRule()) {
        message = Core::Os::OutputFileRefusal("Restart proof", file, "--restart-proof");
        return false;
    }
    // A true result from WriteOutputFile means the write failed; the temporary name carries the
    // pending suffix.
    if (Core::Os::WriteOutputFile(file, proof.dump(2) + "\n",
                                  {.tempSuffix = Core::InstallFolderNames::kPendingSuffix})) {
        message = "Restart proof file could not be written atomically.";
        return false;
    }
    message = "Restarted launcher proved Build " + std::to_string(runningBuild) + ".";
    return true;
}

bool ReadRestartProof(const std::filesystem::path& proofPath, std::int32_t expectedBuild) {
    // AT_FDCWD lets proofPath be relative or absolute; this reader checks neither the file's age
    // nor its writer.
    const Core::Os::FileRead read = Core::Os::ReadFileAt(AT_FDCWD, proofPath.native(), kMaxProofBytes);
    return read.outcome == Core::FileReadOutcome::Read && ProofTextMatches(read.bytes, expectedBuild, std::nullopt);
}

struct timespec RestartProofClock() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

namespace {

bool ReadProofWrittenSince(int dirFd, std::string_view name, std::int32_t expectedBuild,
                           const struct timespec& since, std::optional<std::uint64_t> processId) {
    std::error_code error;
    struct stat info {};
    const std::string entry(name);
    // Under an open folder, anything but a plain entry name leaves fd empty and refuses the proof;
    // a path with folders works only with AT_FDCWD.
    const Core::Os::UniqueFd fd =
        dirFd == AT_FDCWD || Core::Os::IsEntryName(entry)
            ? Core::Os::OpenRegularFileAt(dirFd, entry.c_str(), O_RDONLY, error, &info)
            : Core::Os::UniqueFd();
    // The size is checked on the stat taken at open. The read below is bounded again, since the
    // file can change after that stat.
    if (!fd || !Core::Os::ClosedToOthers(fd.get(), info) || !NotBefore(info.st_mtim, since) ||
        info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxProofBytes) {
        return false;
    }
    std::string text;
    return Core::ReadOpenFile(fd.get(), kMaxProofBytes, text) == Core::FileReadOutcome::Read &&
           ProofTextMatches(text, expectedBuild, processId);
}

}  // namespace

bool ReadRestartProofOfRunAt(int dirFd, std::string_view name, std::int32_t expectedBuild, const RestartProofRun& run) {
    return ReadProofWrittenSince(dirFd, name, expectedBuild, run.startedAt, run.processId);
}

bool ReadRestartProofWrittenSinceAt(int dirFd, std::string_view name, std::int32_t expectedBuild,
                                    const struct timespec& since) {
    // With no process id, the processId member is not checked, so a proof from any writer passes.
    return ReadProofWrittenSince(dirFd, name, expectedBuild, since, std::nullopt);
}

}  // namespace Gloamvale::Handoff
