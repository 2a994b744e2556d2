#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/os/unique_fd.h"

// Fetches the launcher manifest (or, with another URL and cache file name,
// its detached signature) over HTTPS with a bounded number of attempts, keeps
// the last text received in a cache file and serves that file when the
// network gives nothing usable. The text is neither parsed nor trusted here.
namespace Gloamvale::Update {

struct ManifestFetchRequest {
    std::string url;
    std::string cacheDirectory;
    std::string cacheFileName;
    std::int32_t maxAttempts = 3;      // clamped to 1 .. 5
    std::int32_t timeoutMs = 15000;    // per attempt; clamped to 1000 .. 120000
    std::uint64_t maxBytes = 1048576;  // 0 means 1 MiB; cut to 8 MiB
    bool allowCacheFallback = true;
    bool offlineOnly = false;
    // Off: a fetched text is only returned, and the caller writes the cache
    // once it trusts the text (a manifest with its signature: both together,
    // after they verified).
    bool writeCache = true;
    // When set, no attempt starts after it and no attempt runs past it; what
    // the network did not give by then comes from the cache as usual.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // A folder the caller holds, judged by the owner rule, that
    // `cacheDirectory` may lie in (`cacheBase` names it): the cache folder is
    // then opened below it rather than walked from "/" again. -1: none.
    int cacheBaseFd = -1;
    std::filesystem::path cacheBase;
};

enum class ManifestFetchStatus : std::uint32_t {
    Fetched = 0,
    ServedFromCache = 1,
    Unavailable = 2,
    InvalidUrl = 3,
    InvalidCachePath = 4,
    EmptyResponse = 5,
};

struct ManifestFetchResult {
    bool ok = false;
    bool fetchedFromNetwork = false;
    ManifestFetchStatus status = ManifestFetchStatus::Unavailable;
    std::int32_t httpStatus = 0;
    std::int32_t attempts = 0;
    std::string url;
    std::string text;
    // Names the cache file only when that file holds exactly `text`.
    std::string cachePath;
    std::string netError;
    std::string message;
    std::string evidence;
    bool cacheWritten = false;
    // One line when the cache folder was refused (another account's, open
    // to others, a link): nothing was written there.
    std::string cacheRefusal;
    // Why the cache was not written, as the writer reported it.
    std::error_code cacheWriteError;
};

// What the launcher says when it has no manifest from the update server or
// its cache: its own update check and the game update both show it.
inline constexpr std::string_view kUpdateServerUnreachableMessage = "Could not reach the update server.";

inline constexpr std::string_view kManifestCacheFileName = "launcher_manifest_v1.cache.json";
inline constexpr std::string_view kManifestSignatureCacheFileName = "launcher_manifest_v1.sig.cache.txt";

// The default manifest URL, the cache folder (resolved on each call), the
// manifest's cache file name, 3 attempts, 15000 ms, 1 MiB, cache fallback on.
ManifestFetchRequest DefaultManifestFetchRequest();

// Never throws.
ManifestFetchResult FetchLauncherManifest(const ManifestFetchRequest& request);

// The status word; "unavailable" for values outside the table.
std::string_view ManifestFetchStatusName(ManifestFetchStatus status);

// "Manifest fetch: <status> (attempts=.., http=.., net=.., bytes=..,
// cache-write=ok|not-written)." plus " Real manifest fetch validated" when ok.
std::string FormatManifestFetchSummary(const ManifestFetchResult& result);

// "Launcher manifest fetch retrieves <content host> manifest text over
// verified HTTPS with cache fallback."
std::string DescribeManifestFetch();

// GLOAMVALE_CACHE_DIR, else LOCALAPPDATA/Gloamvale/Cache, else the per-user
// cache folder (XDG_CACHE_HOME or ~/.cache)/Gloamvale, else the private
// temporary folder/Gloamvale/Cache.
std::string ResolveCacheDirectory();

// True for a bare file name: no folder part, no separator, not "." or "..".
bool IsSafeCacheFileName(const std::filesystem::path& name);

// True when `path` is a regular file of at most 8 MiB that gave a non-empty
// text.
bool ReadManifestCache(const std::filesystem::path& path, std::string& text);

// Adapter over WriteFileAtomically: true when the cache file now holds
// `text`; written through a temporary file of this writer's own (two
// processes rewriting the cache never share one), in the cache folder
// opened once by the owner rule. A refused folder, another account's above
// all, leaves one line in `refusal` naming the "Manifest cache folder" and
// why.
bool WriteManifestCacheAtomically(const std::filesystem::path& path, std::string_view text,
                                  std::string* refusal = nullptr);
// The cache folder (`cacheDirectory` of the request) opened once by the
// owner rule (below the request's held `cacheBase` when it lies there), for a
// verified pair written into it together; a refused folder leaves the
// "Manifest cache folder" line in `refusal`.
Core::Os::UniqueFd OpenManifestCacheFolder(const ManifestFetchRequest& request, std::error_code& error,
                                           std::string* refusal = nullptr);
// The cache file `name` written into that held folder, through a temporary
// file of this writer's own; empty when it now holds `text`.
std::error_code WriteManifestCacheAt(int folderFd, std::string_view name, std::string_view text);
// The same write, empty when the cache file now holds `text`, else why not.
std::error_code WriteManifestCache(const std::filesystem::path& path, std::string_view text,
                                   std::string* refusal = nullptr);

}  // namespace Gloamvale::Update
