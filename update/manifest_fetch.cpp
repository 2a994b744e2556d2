/*
 * Fetches manifest text over HTTPS and keeps a cache file of it. FetchLauncherManifest runs Fetch,
 * which first checks the cache file name and the URL, then tries the network up to a clamped
 * number of attempts, and falls back to reading the cache when no non-empty body arrived. A single
 * ManifestFetchResult is passed by reference through every step, so fields set early (url,
 * attempts, httpStatus, netError, an EmptyResponse status) are still there in the fallback's
 * answer. Cache writes go through a temporary file named per writer and per call, either by path
 * or into a folder opened once by OpenManifestCacheFolder and then written with
 * WriteManifestCacheAt.
 */
#include "update/manifest_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <random>
#include <thread>

#include "core/environment.h"
#include "core/install_folder_names.h"
#include "core/os/folder_rules.h"
#include "core/os/folder_walk.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/os/user_folders.h"
#include "core/status_result.h"
#include "update/atomic_write.h"
#include "update/http_client.h"
#include "update/pipeline_model.h"

namespace Gloamvale::Update {
namespace {

// Words in enum order, one per status value; the second argument names the status whose word
// stands in for values outside the table.
constexpr Core::StatusWords<ManifestFetchStatus, 6> kFetchStatusWords = {
    {
        "fetched",
        "served-from-cache",
        "unavailable",
        "invalid-url",
        "invalid-cache-path",
        "empty-response",
    },
    ManifestFetchStatus::Unavailable,
};

// Used when a request asks for a body limit of 0.
constexpr std::uint64_t kDefaultMaxBytes = 1048576;
// Upper cap for both a requested body limit and a cache read: a requested limit of 100000000 bytes
// becomes 8388608.
constexpr std::uint64_t kMaxCacheBytes = 8388608;
// Names the folder in refusal lines and in the options handed to the file writers.
constexpr std::string_view kManifestCacheFolderWord = "Manifest cache folder";
// Per-user data that no other account needs: owner-only.
constexpr mode_t kManifestCacheMode = 0600;

// Each writer gets a temporary name of its own, so two processes rewriting
// the same cache never write into one temporary file.
std::string UniqueTemporarySuffix() {
    // Shared by all threads in the process; fetch_add gives every call its own number, so two
    // threads writing the same cache in one process still get different names.
    static std::atomic<std::uint64_t> counter{0};
    // Drawn once per process and mixed into every name, alongside the process id and the counter.
    static const std::uint64_t salt = std::random_device{}();
    // Shape: <temporary suffix>.<pid>.<salt modulo 1000000007>.<counter>, where the counter is 0
    // on the process's first write.
    return std::string(Core::InstallFolderNames::kTemporarySuffix) + "." + std::to_string(::getpid()) + "." +
           std::to_string(salt % 1000000007ULL) + "." + std::to_string(counter.fetch_add(1));
}

// Time left before `deadline`; without one, as good as unbounded.
std::int64_t MillisecondsUntil(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    // No deadline gives the largest int64, so the min in FetchFromNetwork always picks the clamped
    // per-attempt timeout and the pause keeps its full 250 ms steps.
    if (!deadline) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Negative once the deadline has passed; callers treat any value <= 0 as no time left.
    return std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
}

// The cache file must be a plain name in a given folder, and the URL must
// pass the HTTPS gate, before anything is fetched or read. False, with the
// refusal in the result, when either fails.
bool PassesSafetyGates(const ManifestFetchRequest& request, const HttpOptions& options, ManifestFetchResult& result) {
    // Checked before the URL: an empty folder or a name with a folder part refuses the fetch,
    // leaving url empty and attempts at 0.
    if (request.cacheDirectory.empty() || !IsSafeCacheFileName(std::filesystem::path(request.cacheFileName))) {
        result.status = ManifestFetchStatus::InvalidCachePath;
        result.netError = "not-attempted";
        result.message = "Manifest cache path rejected by the cache safety gate.";
        return false;
    }
    // The URL check runs with the same HttpOptions the fetch will use, so requireHttps is already
    // on and a plain http URL stops here.
    if (const HttpError policy = CheckUrlPolicy(request.url, options); policy != HttpError::Ok) {
        // A refused URL is not echoed, even in redacted form.
        result.url = "<rejected>";
        result.status = ManifestFetchStatus::InvalidUrl;
        result.netError = std::string(HttpErrorName(policy));
        result.message = "Manifest URL rejected by the HTTPS safety gate.";
        return false;
    }
    // Only a URL that passed is recorded, and only redacted; the tests show a query string
    // replaced by <redacted>.
    result.url = RedactUrl(request.url);
    return true;
}

// A fetched manifest is the answer; it is written to the cache when the
// caller asks for that.
void AcceptFetchedManifest(const ManifestFetchRequest& request, const std::filesystem::path& cachePath,
                           HttpResult& response, ManifestFetchResult& result) {
    // The cache is written before the body is moved into result.text; swapping these two steps
    // would hand the writer an emptied body.
    if (request.writeCache) {
        result.cacheWriteError = WriteManifestCache(cachePath, response.body, &result.cacheRefusal);
    }
    // A failed write still leaves the fetch ok; cacheWritten only says that the file now holds the
    // text.
    result.cacheWritten = request.writeCache && !result.cacheWriteError;
    result.ok = true;
    result.fetchedFromNetwork = true;
    result.status = ManifestFetchStatus::Fetched;
    result.text = std::move(response.body);
    if (result.cacheWritten) {
        // cachePath stays empty unless the cache file holds exactly this text.
        result.cachePath = cachePath.string();
    }
    result.evidence = "Real manifest fetch validated";
    if (!request.writeCache) {
        result.message = "Manifest fetched; the cache is left to the caller.";
    } else {
        result.message = result.cacheWritten ? "Manifest fetched and cached." : "Manifest fetched; cache write failed.";
    }
}

// Up to the request's attempts, each bounded by what is left of the
// deadline, with a growing pause between them. An empty body or a URL the
// client refuses is not tried again. True when a manifest was fetched.
bool FetchFromNetwork(const ManifestFetchRequest& request, HttpOptions options, const std::filesystem::path& cachePath,
                      ManifestFetchResult& result) {
    // No request is made; netError records why, and status keeps its initial Unavailable for the
    // fallback.
    if (request.offlineOnly) {
        result.netError = "offline-only";
        return false;
    }
    // Per-attempt timeout: 10 ms is raised to 1000, and 500000 is cut to 120000.
    const std::int64_t requestTimeoutMs = std::clamp(request.timeoutMs, 1000, 120000);
    // A request of 0 or -4 attempts gets 1, and 9 gets 5.
    const int attempts = std::clamp(request.maxAttempts, 1, 5);
    for (int n = 1; n <= attempts; ++n) {
        // Recomputed before every attempt; with a deadline 1500 ms away and the default 15000 ms
        // timeout, the first attempt gets about 1500 ms.
        const std::int64_t left = MillisecondsUntil(request.deadline);
        if (left <= 0) {
            result.netError = std::string(HttpErrorName(HttpError::Timeout));
            return false;
        }
        // The cast stays in range: the value is at most 120000 and, since left > 0 here, at least
        // 1.
        options.timeoutMs = static_cast<std::uint32_t>(std::min<std::int64_t>(requestTimeoutMs, left));
        // Counted before the call, so attempts includes a request that then failed.
        result.attempts = n;
        HttpResult response = HttpGet(request.url, options);
        result.httpStatus = response.httpStatus;
        result.netError = std::string(HttpErrorName(response.error));
        if (response.success && !response.body.empty()) {
            AcceptFetchedManifest(request, cachePath, response, result);
            return true;
        }
        // A successful but empty body ends retrying and marks EmptyResponse, which FallBackToCache
        // keeps when no cache answers.
        if (response.success) {
            result.status = ManifestFetchStatus::EmptyResponse;
            return false;
        }
        // Errors caused by the URL itself would repeat on every try, so they end the loop without
        // a pause.
        if (response.error == HttpError::InvalidUrl || response.error == HttpError::InsecureUrlBlocked ||
            response.error == HttpError::CredentialInUrlBlocked) {
            return false;
        }
        // The pause is 250 ms after the first failure, 500 ms after the second, and so on, cut to
        // what remains before the deadline and never taken after the last attempt.
        if (n < attempts) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::clamp<std::int64_t>(MillisecondsUntil(request.deadline), 0, 250 * n)));
        }
    }
    // Every attempt failed with a retryable error; netError and httpStatus hold the last one.
    return false;
}

// Without the network, the last fetched text answers when the caller allows
// it; otherwise the fetch reports why there is no manifest.
ManifestFetchResult FallBackToCache(const ManifestFetchRequest& request, const std::filesystem::path& cachePath,
                                    ManifestFetchResult& result) {
    std::string cached;
    // With allowCacheFallback off the file is never read; a missing, empty or non-regular cache
    // file counts as no cache.
    if (request.allowCacheFallback && ReadManifestCache(cachePath, cached)) {
        result.ok = true;
        // Attempts, httpStatus and netError from the network tries stay in the result, so a
        // served-from-cache summary can still show attempts=2, http=404.
        result.fetchedFromNetwork = false;
        result.status = ManifestFetchStatus::ServedFromCache;
        result.text = std::move(cached);
        result.cachePath = cachePath.string();
        result.evidence = "Real manifest fetch validated";
        result.message = "Network manifest unavailable; using last fetched cached manifest text.";
        return result;
    }
    result.ok = false;
    // EmptyResponse survives so a caller can tell an empty answer from no answer; every other
    // failure, offline-only included, becomes Unavailable.
    if (result.status != ManifestFetchStatus::EmptyResponse) {
        result.status = ManifestFetchStatus::Unavailable;
        result.message = "Manifest unavailable and no cached manifest exists.";
    } else {
        result.message = "Manifest server answered with an empty body and no cached manifest exists.";
    }
    return result;
}

ManifestFetchResult Fetch(const ManifestFetchRequest& request, ManifestFetchResult& result) {
    HttpOptions options = DefaultHttpOptions();
    // Forced on whatever the defaults say, so both the gate and HttpGet refuse plain http.
    options.requireHttps = true;
    // A limit of 0 means 1 MiB, and anything above 8 MiB is cut to 8 MiB: 1048575 stays 1048575,
    // 100000000 becomes 8388608.
    options.maxBytes = request.maxBytes == 0 ? kDefaultMaxBytes : std::min(request.maxBytes, kMaxCacheBytes);
    if (!PassesSafetyGates(request, options, result)) {
        return result;
    }
    // Joined only after the name passed the gate, so the file lies directly in cacheDirectory.
    const std::filesystem::path cachePath =
        std::filesystem::path(request.cacheDirectory) / std::filesystem::path(request.cacheFileName);
    if (FetchFromNetwork(request, options, cachePath, result)) {
        return result;
    }
    return FallBackToCache(request, cachePath, result);
}

}  // namespace

// Only the URL, folder and file name are set; attempts, timeout, byte limit and fallback keep the
// struct defaults.
ManifestFetchRequest DefaultManifestFetchRequest() {
    ManifestFetchRequest request;
    request.url = DefaultManifestSource().manifestUrl;
#if defined(GLOAMVALE_TEST_BUILD)
    // Test builds only: tests point the programs at content hosts they start
    // on ephemeral ports.
    if (std::string url = Core::ReadEnvironmentVariable("GLOAMVALE_TEST_MANIFEST_URL"); !url.empty()) {
        request.url = std::move(url);
    }
#endif
    // Read from the environment on every call, so a changed GLOAMVALE_CACHE_DIR takes effect for
    // the next request.
    request.cacheDirectory = ResolveCacheDirectory();
    request.cacheFileName = std::string(kManifestCacheFileName);
    return request;
}

ManifestFetchResult FetchLauncherManifest(const ManifestFetchRequest& request) {
    ManifestFetchResult result;
    // Any exception from the steps becomes Unavailable with netError internal-error; fields
    // already filled in, such as url or attempts, keep their values.
    try {
        return Fetch(request, result);
    } catch (...) {
        result.ok = false;
        result.fetchedFromNetwork = false;
        result.status = ManifestFetchStatus::Unavailable;
        result.netError = "internal-error";
        // Cleared so a failed fetch never carries the validation phrase.
        result.evidence.clear();
        result.message = "Manifest fetch failed safely due to an internal error.";
        return result;
    }
}

std::string_view ManifestFetchStatusName(ManifestFetchStatus status) { return kFetchStatusWords(status); }

std::string FormatManifestFetchSummary(const ManifestFetchResult& result) {
    std::string line = "Manifest fetch: " + std::string(ManifestFetchStatusName(result.status)) +
                       " (attempts=" + std::to_string(result.attempts) + ", http=" + std::to_string(result.httpStatus) +
                       ", net=" + result.netError + ", bytes=" + std::to_string(result.text.size()) +
                       ", cache-write=" + (result.cacheWritten ? "ok" : "not-written") + ").";
    // The phrase appears only when ok, whether the text came from the network or from the cache.
    if (result.ok) {
        line += " Real manifest fetch validated";
    }
    return line;
}

std::string DescribeManifestFetch() {
    return "Launcher manifest fetch retrieves " + ContentHostName() +
           " manifest text over verified HTTPS with cache fallback.";
}

std::string ResolveCacheDirectory() {
    // Any non-empty GLOAMVALE_CACHE_DIR wins as given, even a relative path.
    if (std::string value = Core::ReadEnvironmentVariable("GLOAMVALE_CACHE_DIR"); !value.empty()) {
        return value;
    }
    // The variable being set is enough to choose this branch; the folder itself comes from
    // LocalAppDataFolder.
    if (!Core::ReadEnvironmentVariable("LOCALAPPDATA").empty()) {
        return (Core::Os::LocalAppDataFolder() / "Gloamvale" / Core::InstallFolderNames::kCache).string();
    }
    // An empty path means no per-user cache folder was found; the tests show that a relative
    // XDG_CACHE_HOME gives way to HOME/.cache.
    if (const std::filesystem::path cacheHome = Core::Os::CacheHomeFolder(); !cacheHome.empty()) {
        return (cacheHome / "Gloamvale").string();
    }
    return (Core::Os::PrivateTempFolder() / "Gloamvale" / Core::InstallFolderNames::kCache).string();
}

bool IsSafeCacheFileName(const std::filesystem::path& name) {
    const std::string text = name.string();
    // Comparing with filename() catches any folder part and a trailing separator, since "cache/"
    // has an empty filename.
    if (text.empty() || name.is_absolute() || name != name.filename()) {
        return false;
    }
    // A backslash is checked as text because a POSIX path does not treat it as a separator, so
    // "sub\\cache.json" would otherwise pass as a single name.
    if (text.find_first_of("/\\") != std::string::npos) {
        return false;
    }
    // "..cache" still passes; only the two exact dot names are refused.
    return text != "." && text != "..";
}

bool ReadManifestCache(const std::filesystem::path& path, std::string& text) {
    // A FIFO planted at the path cannot hang the fetch, nor a link lead it
    // elsewhere: anything but a regular file is refused.
    Core::Os::FileRead read = Core::Os::ReadFileAt(AT_FDCWD, path.native(), kMaxCacheBytes);
    // Exactly 8388608 bytes are accepted and one byte more is refused; an empty file counts as no
    // cache, and `text` is left untouched on every refusal.
    if (read.outcome != Core::Os::FileReadOutcome::Read || read.bytes.empty()) {
        return false;
    }
    text = std::move(read.bytes);
    return true;
}

std::error_code WriteManifestCache(const std::filesystem::path& path, std::string_view text, std::string* refusal) {
    // Each call draws a new temporary suffix, so no two writes, whether from threads or processes,
    // share a temporary file.
    return WriteUserFileAtomically(path, text, refusal,
                                   {kManifestCacheFolderWord, UniqueTemporarySuffix(), kManifestCacheMode});
}

Core::Os::UniqueFd OpenManifestCacheFolder(const ManifestFetchRequest& request, std::error_code& error,
                                           std::string* refusal) {
    const std::filesystem::path cacheDirectory(request.cacheDirectory);
    // The folder's path relative to the held base: base /a with folder /a/b/Cache gives b/Cache;
    // whether that lies below the base is decided by SplitBelowRoot.
    const std::filesystem::path below =
        cacheDirectory.lexically_normal().lexically_relative(request.cacheBase.lexically_normal());
    std::vector<std::string> names;
    // All three must hold to open below the held descriptor: a descriptor, an absolute folder, and
    // a relative part that splits into names below the base.
    if (request.cacheBaseFd >= 0 && cacheDirectory.is_absolute() && Core::Os::SplitBelowRoot(below, names)) {
        // Starts at the base and is passed to OpenFolderBelow for the refusal line.
        std::filesystem::path failed = request.cacheBase;
        // Folders missing below the base are created with mode 0755, and each is checked by the
        // WrittenForCaller rule.
        Core::Os::UniqueFd folder = Core::Os::OpenFolderBelow(
            request.cacheBaseFd, below,
            {.check = Core::Os::FolderCheck::WrittenForCaller, .create = true, .createMode = 0755}, error, &failed);
        // Only a refusal of the folder chain fills `refusal`; any other failure is reported in
        // `error` alone.
        if (!folder && refusal != nullptr && Core::Os::IsFolderChainRefusal(error)) {
            *refusal = Core::Os::RefusedFolderLine(kManifestCacheFolderWord, error, failed);
        }
        return folder;
    }
    // The folder of a file in it: OpenUserFileFolder takes a file's path.
    return OpenUserFileFolder(cacheDirectory / kManifestCacheFileName, error, refusal, {kManifestCacheFolderWord});
}

std::error_code WriteManifestCacheAt(int folderFd, std::string_view name, std::string_view text) {
    // A fresh suffix per call, as in WriteManifestCache.
    const std::string suffix = UniqueTemporarySuffix();
    return WriteUserFileAt(folderFd, name, text, {kManifestCacheFolderWord, suffix, kManifestCacheMode});
}

bool WriteManifestCacheAtomically(const std::filesystem::path& path, std::string_view text, std::string* refusal) {
    // Inverts the error code: an empty code (no error) becomes true.
    return !WriteManifestCache(path, text, refusal);
}

}  // namespace Gloamvale::Update
