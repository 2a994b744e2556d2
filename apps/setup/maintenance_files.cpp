#include "apps/setup/maintenance_files.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>

#include "apps/setup/setup_paths.h"
#include "core/os/atomic_file.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;

bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

void RemoveQuietly(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
}

}  // namespace

bool CollectRepairPayload(const fs::path& sourceRoot, std::vector<fs::path>& payload) {
    std::vector<fs::path> executables;
    for (const std::string_view name : kPayloadExecutables) {
        executables.push_back(sourceRoot / name);
        if (!IsRegularFile(executables.back())) {
            return false;
        }
    }
    payload = executables;
    std::error_code error;
    fs::directory_iterator entries(sourceRoot, error);
    if (error) {
        return false;
    }
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (IsRegularFile(entries->path()) && IsDllPayloadFile(entries->path())) {
            payload.push_back(entries->path());
        }
    }
    if (error) {
        return false;
    }
    for (const fs::path& executable : executables) {
        if (const fs::path signature = WithSuffix(executable, kSignatureSuffix); IsRegularFile(signature)) {
            payload.push_back(signature);
        }
    }
    return true;
}

bool RestorePayloadFile(const fs::path& source, const fs::path& target) {
    const std::string sourceDigest = ComputeFileSha256(source);
    if (sourceDigest.empty()) {
        return false;
    }
    if (ComputeFileSha256(target) == sourceDigest) {
        return true;
    }
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if ((error && status.type() != fs::file_type::not_found) ||
        (fs::exists(status) && !fs::is_regular_file(status))) {
        return false;
    }
    fs::create_directories(target.parent_path(), error);
    if (error) {
        return false;
    }
    const fs::path pending = WithSuffix(target, ".repair.pending");
    const fs::path backup = WithSuffix(target, ".repair.backup");
    RemoveQuietly(pending);
    RemoveQuietly(backup);

    if (Core::Os::CopyFileSynced(source, pending) || ComputeFileSha256(pending) != sourceDigest) {
        RemoveQuietly(pending);
        return false;
    }
    const bool hadTarget = IsRegularFile(target);
    if (hadTarget && ::rename(target.c_str(), backup.c_str()) != 0) {
        RemoveQuietly(pending);
        return false;
    }
    if (::rename(pending.c_str(), target.c_str()) == 0 && ComputeFileSha256(target) == sourceDigest) {
        Core::Os::SyncDirectory(target.parent_path());
        RemoveQuietly(backup);
        return true;
    }
    RemoveQuietly(target);
    if (hadTarget) {
        ::rename(backup.c_str(), target.c_str());
    }
    RemoveQuietly(pending);
    return false;
}

bool MakeSetupFileRecord(const fs::path& file, std::string_view relativePath, SetupFileRecord& record) {
    record.path = std::string(relativePath);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    record.size = error ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(size);
    record.sha256 = ComputeFileSha256(file);
    return !error && !record.sha256.empty();
}

bool WriteSetupTextFileAtomically(const fs::path& path, std::string_view text) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        return false;
    }
    const fs::path pending = WithSuffix(path, ".pending");
    RemoveQuietly(pending);
    return !Core::Os::WriteFileAtomic(path, text, pending);
}

}  // namespace Gloamvale::Launcher
