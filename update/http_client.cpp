#include "update/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/build_settings.h"
#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/file_tag.h"
#include "core/os/held_entries.h"
#include "core/os/lock_file.h"
#include "core/os/root_folder.h"

namespace Gloamvale::Update {
namespace {

constexpr std::size_t kMaxUrlBytes = 2048;
constexpr std::size_t kHttpErrorCount = 15;
constexpr std::array<std::string_view, kHttpErrorCount> kHttpErrorNames = {
    "ok",
    "invalid-url",
    "insecure-url-blocked",
    "credential-in-url-blocked",
    "unsafe-destination-blocked",
    "connection-failed",
    "tls-failed",
    "timeout",
    "too-many-redirects",
    "http-error-status",
    "response-too-large",
    "resume-rejected",
    "write-failed",
    "aborted",
    "internal-error",
};

// libcurl's download buffer; larger chunks mean fewer write calls on big packages.
constexpr long kDownloadBufferBytes = 512 * 1024;

void EnsureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

struct CurlHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        if (handle != nullptr) {
            curl_easy_cleanup(handle);
        }
        curl_slist_free_all(headers);
    }
    CurlHandle() = default;
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
};

// `transparentDecoding` is off for downloads: a range of a compressed body is
// not a range of the file, so those ask for (and store) the identity encoding.
void ApplyCommonCurlOptions(CURL* handle, const HttpOptions& options, bool transparentDecoding) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeoutMs));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, options.failOnError ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str());
    if (transparentDecoding) {
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    }
    // An HTTPS-only request may not be redirected to plain HTTP, where a POSTed
    // password would be re-sent in clear; no request ever speaks a non-HTTP
    // protocol.
    const char* protocols = options.requireHttps ? "https" : "http,https";
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (!BuildSettings::kExtraCaBundle.empty()) {
        static const std::string caBundle(BuildSettings::kExtraCaBundle);
        curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
    }
}

struct BodySink {
    std::string* body;
    std::uint64_t limit;
    bool overflow = false;
};

std::size_t AppendResponseChunk(char* data, std::size_t size, std::size_t count, void* context) {
    auto* sink = static_cast<BodySink*>(context);
    const std::size_t n = size * count;
    if (sink->body->size() + n > sink->limit) {
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, n);
    return n;
}

struct DownloadSink {
    std::FILE* file;
    std::uint64_t counter;
    std::uint64_t limit;
    bool overflow = false;
};

std::size_t WriteDownloadChunk(char* data, std::size_t size, std::size_t count, void* context) {
    auto* sink = static_cast<DownloadSink*>(context);
    const std::size_t n = size * count;
    if (sink->counter + n > sink->limit) {
        sink->overflow = true;
        return 0;
    }
    if (std::fwrite(data, 1, n, sink->file) != n || std::ferror(sink->file) != 0) {
        return 0;
    }
    sink->counter += n;
    return n;
}

struct ProgressContext {
    const DownloadProgressCallback* callback;
    std::uint64_t offset;
};

int ForwardDownloadProgress(void* context, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    const auto* progress = static_cast<const ProgressContext*>(context);
    if (progress->callback != nullptr && *progress->callback) {
        const std::uint64_t done = progress->offset + static_cast<std::uint64_t>(now > 0 ? now : 0);
        const std::uint64_t all = total > 0 ? progress->offset + static_cast<std::uint64_t>(total) : 0;
        (*progress->callback)(done, all);
    }
    return 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void ReadResponseInfo(CURL* handle, HttpResult& result) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    result.httpStatus = static_cast<std::int32_t>(status);
    const char* contentType = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType != nullptr) {
        result.contentType = contentType;
    }
    const char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        result.effectiveUrl = RedactUrl(effective);
    }
}

// Scheme, host and port of an absolute URL, lower-cased, with the scheme's
// default port filled in; none when libcurl cannot parse it.
std::optional<std::string> UrlOrigin(const char* url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> origin;
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
        char* parts[3] = {nullptr, nullptr, nullptr};
        const bool complete = curl_url_get(parsed, CURLUPART_SCHEME, &parts[0], 0) == CURLUE_OK &&
                              curl_url_get(parsed, CURLUPART_HOST, &parts[1], 0) == CURLUE_OK &&
                              curl_url_get(parsed, CURLUPART_PORT, &parts[2], CURLU_DEFAULT_PORT) == CURLUE_OK;
        if (complete) {
            std::string text = std::string(parts[0]) + "://" + parts[1] + ":" + parts[2];
            for (char& c : text) {
                c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
            origin = std::move(text);
        }
        for (char* part : parts) {
            curl_free(part);
        }
    }
    curl_url_cleanup(parsed);
    return origin;
}

bool IsFollowedRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr std::string_view kCrossOriginMessage = "Redirect to another origin refused; nothing was sent there.";
constexpr std::string_view kCredentialRedirectMessage =
    "Redirect with credentials in its address refused; nothing was sent there.";

using Clock = std::chrono::steady_clock;

// Gives the next hop of a transfer only what is left of its time-out (its
// connect phase no more than that either); false once nothing is left.
bool LimitHopToDeadline(CURL* handle, const HttpOptions& options, Clock::time_point deadline) {
    if (options.timeoutMs == 0) {
        return true;
    }
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return false;
    }
    const long long connect =
        options.connectTimeoutMs == 0 ? left : std::min<long long>(left, options.connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect));
    return true;
}

// The request as libcurl sends it: the URL, the body collected in memory up
// to the size limit, a JSON POST when there is a body, and the common
// options. A request bound to its origin has libcurl's own redirect
// following turned off: it follows them itself, one at a time, after
// checking where they go.
void PrepareInMemoryRequest(CurlHandle& curl, const std::string& urlText, const std::string_view* postBody,
                            const HttpOptions& options, BodySink& sink) {
    curl_easy_setopt(curl.handle, CURLOPT_URL, urlText.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, &AppendResponseChunk);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &sink);
    if (postBody != nullptr) {
        curl.headers = curl_slist_append(curl.headers, "Content-Type: application/json");
        curl.headers = curl_slist_append(curl.headers, "Accept: application/json");
        curl_easy_setopt(curl.handle, CURLOPT_HTTPHEADER, curl.headers);
        curl_easy_setopt(curl.handle, CURLOPT_POST, 1L);
        curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }
    ApplyCommonCurlOptions(curl.handle, options, true);
    if (options.followRedirects && options.sameOriginRedirectsOnly) {
        curl_easy_setopt(curl.handle, CURLOPT_FOLLOWLOCATION, 0L);
    }
}

// Follows the redirects of a request bound to its origin, each only to the
// same origin, with no credentials in its address, and within what is left
// of the call's time-out. The refusal when one was not followed (empty when
// none was refused); `code` is the outcome of the last transfer.
std::string_view FollowSameOriginRedirects(CURL* handle, const HttpOptions& options, Clock::time_point deadline,
                                           CURLcode& code, HttpResult& result) {
    for (std::uint32_t followed = 0; code == CURLE_OK; ++followed) {
        long status = 0;
        const char* location = nullptr;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (!IsFollowedRedirectStatus(status) ||
            curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
            break;
        }
        // Credentials the host put in the address would go out with the
        // next request as an Authorization header.
        if (UrlHasCredentials(location)) {
            return kCredentialRedirectMessage;
        }
        const char* current = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current);
        const std::optional<std::string> from = current != nullptr ? UrlOrigin(current) : std::nullopt;
        const std::optional<std::string> to = UrlOrigin(location);
        if (!from || !to || *from != *to) {
            return kCrossOriginMessage;
        }
        if (followed >= options.maxRedirects) {
            code = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        if (!LimitHopToDeadline(handle, options, deadline)) {
            code = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        const std::string next(location);
        result.body.clear();
        curl_easy_setopt(handle, CURLOPT_URL, next.c_str());
        // As libcurl does on its own: 307 and 308 repeat the method and body,
        // the others continue with GET.
        if (status != 307 && status != 308) {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        }
        code = curl_easy_perform(handle);
    }
    return {};
}

// Success is a completed transfer with a 2xx status; a refused redirect
// returns no body at all.
HttpResult ReportInMemoryOutcome(CURLcode code, std::string_view refusal, const BodySink& sink, HttpResult& result) {
    if (!refusal.empty()) {
        result.body.clear();
        result.bytes = 0;
        result.error = HttpError::ConnectionFailed;
        result.message = std::string(refusal);
        return result;
    }
    result.bytes = result.body.size();
    if (code == CURLE_OK && result.httpStatus >= 200 && result.httpStatus <= 299) {
        result.success = true;
        result.error = HttpError::Ok;
    } else if (code == CURLE_OK) {
        result.error = HttpError::HttpErrorStatus;
        result.message = "HTTP status outside the success range.";
    } else if (sink.overflow) {
        result.error = HttpError::ResponseTooLarge;
        result.message = "Response exceeded the maximum allowed size.";
    } else {
        result.error = MapCurlCodeToHttpError(code);
        result.message = curl_easy_strerror(code);
    }
    return result;
}

HttpResult PerformInMemory(std::string_view url, const std::string_view* postBody, const HttpOptions& options) {
    HttpResult result;
    if (const HttpError policy = CheckUrlPolicy(url, options); policy != HttpError::Ok) {
        result.error = policy;
        result.message = "URL policy rejected request: " + std::string(HttpErrorName(policy));
        return result;
    }
    EnsureCurlGlobalInit();
    CurlHandle curl;
    if (curl.handle == nullptr) {
        result.error = HttpError::InternalError;
        result.message = "Failed to initialize HTTP handle.";
        return result;
    }
    const std::string urlText(url);
    BodySink sink{&result.body, options.maxBytes};
    PrepareInMemoryRequest(curl, urlText, postBody, options, sink);
    // The time-out covers the whole call, every hop of it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    CURLcode code = curl_easy_perform(curl.handle);
    std::string_view refusal;
    if (options.followRedirects && options.sameOriginRedirectsOnly) {
        refusal = FollowSameOriginRedirects(curl.handle, options, deadline, code, result);
    }
    ReadResponseInfo(curl.handle, result);
    return ReportInMemoryOutcome(code, refusal, sink, result);
}

constexpr std::string_view kResumeTag = "resume";

// The download's two entries in the destination folder, which is held open
// from the moment it was judged: the partial file is made, continued,
// removed and moved into place by name in that descriptor, never through a
// path looked up again.
struct HeldDownload {
    int folder = -1;
    std::string placed;   // the destination's name
    std::string partial;  // the destination's name and the partial suffix
};

// Opens the partial file for writing without following a link at its name
// (a link there would send package bytes into the file it names) and refuses
// anything but a regular file. O_NONBLOCK keeps a FIFO from hanging the open.
std::FILE* OpenPartialFile(const HeldDownload& held, bool append, std::string_view identity) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    const int fd = ::openat(held.folder, held.partial.c_str(), flags, 0644);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // 0644 whatever the umask: the download becomes an install's file.
    if ((info.st_mode & 07777) != 0644 && ::fchmod(fd, 0644) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (!append && !identity.empty()) {
        // Without the tag (a file system that keeps no user attributes) the
        // next attempt starts over instead of resuming.
        Core::Os::SetFileTag(fd, kResumeTag, identity);
    }
    std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

// True when the existing partial file may be continued for `identity`: any
// partial file when no identity is asked for, else only one tagged with it.
bool PartialFileMatches(const HeldDownload& held, std::string_view identity) {
    if (identity.empty()) {
        return true;
    }
    const int fd = ::openat(held.folder, held.partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool matches = Core::Os::ReadFileTag(fd, kResumeTag) == identity;
    ::close(fd);
    return matches;
}

// A host that ignores the range header answers a resume with the whole file:
// libcurl refuses that as a range error, or completes it with 200 when the
// file is exactly as long as the partial one.
// The host would not continue the partial file: it sent the whole file
// instead, or refused the range (416: the offset is at or past its end).
bool HostRefusedRange(CURLcode code, std::int32_t httpStatus) {
    return code == CURLE_RANGE_ERROR || (code == CURLE_OK && httpStatus == 200) || httpStatus == 416;
}

// The complete partial file becomes the destination: the download's end.
HttpDownloadResult MovePartialIntoPlace(const HeldDownload& held, HttpDownloadResult& result) {
    if (Core::Os::MoveEntryAt(held.folder, held.partial, held.folder, held.placed)) {
        result.error = HttpError::WriteFailed;
        result.message = "Downloaded file could not be moved into place.";
        return result;
    }
    result.success = true;
    result.error = HttpError::Ok;
    return result;
}

constexpr std::string_view kResumeRejectedMessage =
    "Server did not honor the resume request with HTTP 206; partial file was discarded to avoid corruption.";

}  // namespace

HttpOptions DefaultHttpOptions() { return HttpOptions{}; }

std::string_view HttpErrorName(HttpError error) {
    const auto index = static_cast<std::size_t>(error);
    return index < kHttpErrorCount ? kHttpErrorNames[index] : kHttpErrorNames[kHttpErrorCount - 1];
}

HttpError MapCurlCodeToHttpError(int curlCode) {
    switch (curlCode) {
        case CURLE_OK:
            return HttpError::Ok;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return HttpError::TlsFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Timeout;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpError::TooManyRedirects;
        case CURLE_HTTP_RETURNED_ERROR:
            return HttpError::HttpErrorStatus;
        case CURLE_RANGE_ERROR:
            return HttpError::ResumeRejected;
        case CURLE_WRITE_ERROR:
            return HttpError::WriteFailed;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpError::Aborted;
        default:
            return HttpError::ConnectionFailed;
    }
}

bool IsHttpsUrl(std::string_view url) {
    if (url.size() < 8) {
        return false;
    }
    constexpr std::string_view kScheme = "https://";
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kScheme[i]) {
            return false;
        }
    }
    return true;
}

bool UrlHasCredentials(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t begin = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t slash = url.find('/', begin);
    const std::string_view authority =
        url.substr(begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
    return !authority.empty() && authority.find('@') != std::string_view::npos;
}

HttpError CheckUrlPolicy(std::string_view url, const HttpOptions& options) {
    if (url.empty() || url.size() > kMaxUrlBytes) {
        return HttpError::InvalidUrl;
    }
    if (UrlHasCredentials(url)) {
        return HttpError::CredentialInUrlBlocked;
    }
    if (!options.requireHttps || IsHttpsUrl(url)) {
        return HttpError::Ok;
    }
    return HttpError::InsecureUrlBlocked;
}

std::string RedactUrl(std::string_view url) {
    const bool hasQuery = url.find('?') != std::string_view::npos;
    const bool hasFragment = url.find('#') != std::string_view::npos;
    std::string redacted(url.substr(0, url.find_first_of("?#")));
    if (hasQuery) {
        redacted += "?<redacted>";
    }
    if (hasFragment) {
        redacted += "#<redacted>";
    }
    return redacted;
}

HttpResult HttpGet(std::string_view url, const HttpOptions& options) { return PerformInMemory(url, nullptr, options); }

HttpResult HttpPostJson(std::string_view url, std::string_view body, const HttpOptions& options) {
    return PerformInMemory(url, &body, options);
}

namespace {

// What a failed step of a download reports.
struct DownloadFailure {
    HttpError error;
    std::string message;
};

using DownloadOutcome = std::optional<DownloadFailure>;

constexpr std::string_view kUnsafeDestinationMessage =
    "Download destination is outside the approved staging root or is otherwise unsafe.";

HttpDownloadResult FailDownload(HttpDownloadResult& result, const DownloadFailure& failure) {
    result.error = failure.error;
    result.message = failure.message;
    return result;
}

void DiscardPartial(const HeldDownload& held) {
    std::error_code ignored;
    Core::Os::RemoveFileAt(held.folder, held.partial, ignored);
}

// A name the download may use: not empty, ".", ".." or a partial file's.
bool IsDownloadName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && !EndsWith(name, Core::InstallFolderNames::kPartialSuffix);
}

// The URL must pass the HTTPS gate, and the destination's name must be one a
// download may use, before anything is made or fetched.
DownloadOutcome CheckDownloadRequest(std::string_view url, std::string_view name, const HttpDownloadOptions& options) {
    if (const HttpError policy = CheckUrlPolicy(url, options); policy != HttpError::Ok) {
        return DownloadFailure{policy, "URL policy rejected download: " + std::string(HttpErrorName(policy))};
    }
    if (!IsDownloadName(name)) {
        return DownloadFailure{HttpError::UnsafeDestinationBlocked, std::string(kUnsafeDestinationMessage)};
    }
    return std::nullopt;
}

// One download per folder at a time: two would write into one partial file
// and spoil both.
DownloadOutcome LockDownloadFolder(const HeldDownloadDestination& destination, const HttpDownloadOptions& options,
                                   Core::Os::LockFile& lock) {
    lock = Core::Os::TakeLockFileAt(destination.lockFolderFd, destination.lockFolderPath,
                                    Core::InstallFolderNames::kDownloadLock,
                                    std::chrono::milliseconds(options.folderLockWaitMs));
    if (!lock.held()) {
        return DownloadFailure{HttpError::WriteFailed,
                               lock.busy ? lock.refusal + " Try again when it has finished."
                                         : "Could not lock the download staging folder. " + lock.refusal};
    }
    return std::nullopt;
}

// Where the download continues: the length of a partial file it may
// continue, else 0 (and the partial file is gone). A partial file of another
// build (or of unknown origin) would be spliced with this one, and one longer
// than the limit cannot be this file either: both start over.
DownloadOutcome FindResumeOffset(const HeldDownload& partial, const HttpDownloadOptions& options,
                                 std::uint64_t& offset) {
    offset = 0;
    struct stat info {};
    if (::fstatat(partial.folder, partial.partial.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        return DownloadFailure{HttpError::WriteFailed, "Download staging file is not a regular file."};
    }
    if (options.allowResume && PartialFileMatches(partial, options.resumeIdentity) &&
        static_cast<std::uint64_t>(info.st_size) <= options.maxDownloadBytes) {
        offset = static_cast<std::uint64_t>(info.st_size);
    } else {
        DiscardPartial(partial);
    }
    return std::nullopt;
}

// How one transfer into the partial file ended.
struct TransferOutcome {
    CURLcode code = CURLE_OK;
    std::uint64_t written = 0;  // bytes in the partial file, the ones it had included
    bool overflow = false;
    bool flushed = false;  // false: bytes the counter holds never reached the disk
    bool closed = false;
};

// One transfer from `offset` on, into the partial file opened for it:
// identity encoding (a range of a compressed body is not a range of the
// file), the stall limit, and progress counted from the offset.
DownloadOutcome TransferOnce(const std::string& urlText, const HeldDownload& partial, std::uint64_t offset,
                             const HttpDownloadOptions& options, const DownloadProgressCallback& progress,
                             TransferOutcome& transfer, HttpDownloadResult& result) {
    std::FILE* file = OpenPartialFile(partial, offset > 0, options.resumeIdentity);
    if (file == nullptr) {
        return DownloadFailure{HttpError::WriteFailed, "Could not open download staging file."};
    }
    CurlHandle curl;
    if (curl.handle == nullptr) {
        std::fclose(file);
        return DownloadFailure{HttpError::InternalError, "Failed to initialize HTTP handle."};
    }
    DownloadSink sink{file, offset, options.maxDownloadBytes};
    ProgressContext progressContext{&progress, offset};
    curl_easy_setopt(curl.handle, CURLOPT_URL, urlText.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, &WriteDownloadChunk);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.handle, CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
    ApplyCommonCurlOptions(curl.handle, options, false);
    curl.headers = curl_slist_append(curl.headers, "Accept-Encoding: identity");
    curl_easy_setopt(curl.handle, CURLOPT_HTTPHEADER, curl.headers);
    if (options.stallMinBytesPerSecond > 0 && options.stallSeconds > 0) {
        curl_easy_setopt(curl.handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.stallMinBytesPerSecond));
        curl_easy_setopt(curl.handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallSeconds));
    }
    result.resumed = offset > 0;
    if (offset > 0) {
        curl_easy_setopt(curl.handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    }
    curl_easy_setopt(curl.handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.handle, CURLOPT_XFERINFOFUNCTION, &ForwardDownloadProgress);
    curl_easy_setopt(curl.handle, CURLOPT_XFERINFODATA, &progressContext);
    transfer.code = curl_easy_perform(curl.handle);

    long status = 0;
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
    result.httpStatus = static_cast<std::int32_t>(status);
    transfer.flushed = std::fflush(file) == 0;
    transfer.closed = std::fclose(file) == 0;
    transfer.written = sink.counter;
    transfer.overflow = sink.overflow;
    return std::nullopt;
}

// The transfer, once more from the first byte when the host would not
// continue the partial file: kept, such a file would fail every later
// attempt the same way. `offset` is where the last transfer began.
DownloadOutcome Transfer(std::string_view url, const HeldDownload& partial, std::uint64_t& offset,
                         const HttpDownloadOptions& options, const DownloadProgressCallback& progress,
                         TransferOutcome& transfer, HttpDownloadResult& result) {
    EnsureCurlGlobalInit();
    const std::string urlText(url);
    for (bool restarted = false;; restarted = true) {
        if (DownloadOutcome failed = TransferOnce(urlText, partial, offset, options, progress, transfer, result)) {
            return failed;
        }
        if (offset > 0 && !restarted && HostRefusedRange(transfer.code, result.httpStatus)) {
            DiscardPartial(partial);
            offset = 0;
            continue;
        }
        return std::nullopt;
    }
}

// Only a complete transfer that wrote the file counts: a resume the host
// answered without 206, or a fresh download without a success status, wrote
// something else, and goes. A failed transfer keeps what it wrote for the
// next attempt to continue.
DownloadOutcome CheckTransfer(const TransferOutcome& transfer, std::uint64_t offset, const HeldDownload& partial,
                              const HttpDownloadResult& result) {
    if (transfer.code != CURLE_OK) {
        // Nothing to resume from (an error status, a refused connection).
        if (transfer.written == 0) {
            DiscardPartial(partial);
        }
        if (transfer.overflow) {
            return DownloadFailure{HttpError::ResponseTooLarge, "Download exceeded the maximum allowed size."};
        }
        return DownloadFailure{MapCurlCodeToHttpError(transfer.code), curl_easy_strerror(transfer.code)};
    }
    if (offset > 0 && result.httpStatus != 206) {
        DiscardPartial(partial);
        return DownloadFailure{HttpError::ResumeRejected, std::string(kResumeRejectedMessage)};
    }
    if (offset == 0 && (result.httpStatus < 200 || result.httpStatus > 299)) {
        DiscardPartial(partial);
        return DownloadFailure{HttpError::HttpErrorStatus, "HTTP status outside the success range."};
    }
    if (!transfer.flushed || !transfer.closed) {
        return DownloadFailure{HttpError::WriteFailed, "Could not write download staging file."};
    }
    return std::nullopt;
}

}  // namespace

HttpDownloadResult DownloadFileResumable(std::string_view url, const std::filesystem::path& destination,
                                         const HttpDownloadOptions& options, const DownloadProgressCallback& progress) {
    HttpDownloadResult result;
    result.destinationPath = destination.string();
    // A refused request makes no folder.
    if (const DownloadOutcome failed = CheckDownloadRequest(url, destination.filename().string(), options)) {
        return FailDownload(result, *failed);
    }
    // The destination's folder, made when missing and opened once, holds the
    // files and the download's lock.
    const std::filesystem::path folder = Core::Os::ParentOrCurrent(destination);
    std::error_code error;
    const Core::Os::UniqueFd held = Core::Os::OpenFolder(folder, Core::Os::FolderRule::MadeIfMissing, error);
    if (!held) {
        return FailDownload(result, {HttpError::WriteFailed, "Could not create download staging directory."});
    }
    return DownloadFileResumableAt(url, {held.get(), destination, held.get(), folder}, options, progress);
}

HttpDownloadResult DownloadFileResumableAt(std::string_view url, const HeldDownloadDestination& destination,
                                           const HttpDownloadOptions& options,
                                           const DownloadProgressCallback& progress) {
    HttpDownloadResult result;
    result.destinationPath = destination.path.string();
    const std::string name = destination.path.filename().string();
    if (const DownloadOutcome failed = CheckDownloadRequest(url, name, options)) {
        return FailDownload(result, *failed);
    }
    struct stat existing {};
    if (::fstatat(destination.folderFd, name.c_str(), &existing, 0) == 0 && S_ISDIR(existing.st_mode)) {
        return FailDownload(result, {HttpError::UnsafeDestinationBlocked, std::string(kUnsafeDestinationMessage)});
    }
    Core::Os::LockFile lock;
    if (const DownloadOutcome failed = LockDownloadFolder(destination, options, lock)) {
        return FailDownload(result, *failed);
    }
    // The files are named in the folder held open, never through its path again.
    const HeldDownload partial{destination.folderFd, name,
                               name + std::string(Core::InstallFolderNames::kPartialSuffix)};
    std::uint64_t offset = 0;
    if (const DownloadOutcome failed = FindResumeOffset(partial, options, offset)) {
        return FailDownload(result, *failed);
    }
    // A partial file that already holds every byte the limit allows (a run
    // cut off just after the last byte arrived) is complete as far as this
    // download can tell: asking for more would only be refused. It moves into
    // place, and whoever checks its bytes decides.
    if (offset > 0 && offset == options.maxDownloadBytes) {
        result.resumed = true;
        result.bytesTransferred = offset;
        result.bytesOnDisk = offset;
        if (progress) {
            progress(offset, offset);
        }
        return MovePartialIntoPlace(partial, result);
    }
    TransferOutcome transfer;
    if (const DownloadOutcome failed = Transfer(url, partial, offset, options, progress, transfer, result)) {
        return FailDownload(result, *failed);
    }
    result.bytesTransferred = transfer.written;
    result.bytesOnDisk = transfer.written;
    if (const DownloadOutcome failed = CheckTransfer(transfer, offset, partial, result)) {
        return FailDownload(result, *failed);
    }
    return MovePartialIntoPlace(partial, result);
}

std::string_view DescribeHttpsClient() {
    return "Gloamvale HTTPS client enforces TLS verification and HTTPS-only, credential-free URLs.";
}

}  // namespace Gloamvale::Update
