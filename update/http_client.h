#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// The launcher's one way onto the network for HTTP: synchronous GET, JSON POST
// and resumable download over libcurl, plus the URL and destination policy
// every caller shares. Each call uses its own handle, blocks its thread until
// the transfer ends and returns a result record; nothing throws, nothing logs.
namespace Gloamvale::Update {

enum class HttpError : std::uint32_t {
    Ok = 0,
    InvalidUrl = 1,
    InsecureUrlBlocked = 2,
    CredentialInUrlBlocked = 3,
    UnsafeDestinationBlocked = 4,
    ConnectionFailed = 5,
    TlsFailed = 6,
    Timeout = 7,
    TooManyRedirects = 8,
    HttpErrorStatus = 9,
    ResponseTooLarge = 10,
    ResumeRejected = 11,
    WriteFailed = 12,
    Aborted = 13,
    InternalError = 14,
};

struct HttpOptions {
    // Bound on the whole transfer; 0 leaves it unbounded (downloads that are
    // bounded by the stall limit instead).
    std::uint32_t timeoutMs = 15000;
    std::uint32_t connectTimeoutMs = 8000;
    std::uint32_t maxRedirects = 5;
    bool requireHttps = true;
    bool followRedirects = true;
    bool failOnError = true;
    std::uint64_t maxBytes = 8388608;
    std::string userAgent = "GloamvaleLauncher/0.1";
    // For requests that carry credentials (GET and POST): redirects are
    // followed only within the request's origin (scheme, host and port). One
    // that leads elsewhere, or whose address holds credentials, ends the
    // request as "connection-failed" before anything, not even a connection,
    // goes there. The hops share the one time-out.
    bool sameOriginRedirectsOnly = false;
};

struct HttpDownloadOptions : HttpOptions {
    bool allowResume = true;
    std::uint64_t maxDownloadBytes = 4294967296ULL;
    // Stall limit: the transfer fails with "timeout" when it moves fewer than
    // stallMinBytesPerSecond for stallSeconds in a row. 0 turns it off.
    std::uint32_t stallMinBytesPerSecond = 0;
    std::uint32_t stallSeconds = 0;
    // When set, the ".part" file carries this text (what is being downloaded,
    // such as its expected size and digest) and is continued only by a
    // download with the same text; any other partial file is discarded.
    std::string resumeIdentity;
    // A download holds an exclusive lock on its folder (the held form: the
    // lock folder it is given); another one waits this long for it, then fails.
    std::uint32_t folderLockWaitMs = 60000;
};

struct HttpResult {
    bool success = false;
    HttpError error = HttpError::InternalError;
    std::int32_t httpStatus = 0;
    std::uint64_t bytes = 0;
    std::string contentType;
    std::string effectiveUrl;
    std::string body;
    std::string message;
};

struct HttpDownloadResult {
    bool success = false;
    HttpError error = HttpError::InternalError;
    std::int32_t httpStatus = 0;
    std::uint64_t bytesTransferred = 0;
    std::uint64_t bytesOnDisk = 0;
    bool resumed = false;
    std::string destinationPath;
    std::string message;
};

// Bytes done and bytes in total (0 while the total is unknown); runs on the
// downloading thread.
using DownloadProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

HttpOptions DefaultHttpOptions();

HttpResult HttpGet(std::string_view url, const HttpOptions& options);
// POSTs `body` unchanged as application/json.
HttpResult HttpPostJson(std::string_view url, std::string_view body, const HttpOptions& options);
// Downloads into `destination` + ".part" (continuing it with a range request
// when allowed) and moves it into place once complete. The partial file is
// never reached through a symbolic link. A host that ignores the range request gets one fresh download; a
// failure that leaves no byte behind leaves no partial file either. The
// path form of DownloadFileResumableAt: a request the URL policy or the
// name check refuses makes nothing; else the destination's folder is made
// when missing and opened once (FolderRule::MadeIfMissing), and holds both
// the files and the download's lock.
HttpDownloadResult DownloadFileResumable(std::string_view url, const std::filesystem::path& destination,
                                         const HttpDownloadOptions& options, const DownloadProgressCallback& progress);

// A download's destination in folders the caller holds open and has judged:
// the file `path.filename()` in `folderFd`, one download at a time per
// `lockFolderFd` (the staging folder whose lock file every download below it
// shares). `path` and `lockFolderPath` only name them in results and texts.
struct HeldDownloadDestination {
    int folderFd = -1;
    std::filesystem::path path;
    int lockFolderFd = -1;
    std::filesystem::path lockFolderPath;
};

// The same download into held folders: nothing is looked up by path (the
// caller chose and judged the folder).
HttpDownloadResult DownloadFileResumableAt(std::string_view url, const HeldDownloadDestination& destination,
                                           const HttpDownloadOptions& options,
                                           const DownloadProgressCallback& progress);

// Ok, InvalidUrl, InsecureUrlBlocked or CredentialInUrlBlocked.
HttpError CheckUrlPolicy(std::string_view url, const HttpOptions& options);

bool IsHttpsUrl(std::string_view url);
bool UrlHasCredentials(std::string_view url);
// Drops query and fragment so that no key or token in them is ever reported.
std::string RedactUrl(std::string_view url);

std::string_view HttpErrorName(HttpError error);
// libcurl's result code mapped onto HttpError (unlisted codes: ConnectionFailed).
HttpError MapCurlCodeToHttpError(int curlCode);

std::string_view DescribeHttpsClient();

}  // namespace Gloamvale::Update
