/*
 * Tests the update HTTP client's URL policy, its error words and default options, then runs
 * HttpGet, HttpPostJson and the two resumable download forms against real and scripted servers.
 * NginxClientTest starts one nginx server for the whole suite. It serves a small JSON file and a
 * generated blob, and gives each test its own staging folder with descriptors held on it. The
 * scripted servers answer each connection with a handler, to stage redirects, bad certificates,
 * resets, stalls, hosts that ignore ranges and slow bodies. A download writes into
 * "<destination>.part" and takes a lock file in a lock folder before any bytes arrive; the held
 * form reaches both folders through descriptors, not by path. Several tests rename or swap folders
 * while a download runs, or compare server logs and request counts before and after a call, to
 * show where bytes went and that no request was sent.
 */
#include "update/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/install_folder_names.h"
#include "core/os/lock_file.h"
#include "tests/support/enum_words.h"
#include "tests/support/held_folder.h"
#include "tests/support/nginx_server.h"
#include "tests/support/process_probe.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Update {
namespace {

using Testing::HttpResponseText;
using Testing::ReadFile;
using Testing::ScriptedConnection;
using Testing::ScriptedHttpsServer;
using Testing::TempDir;
using Testing::WriteFile;
namespace fs = std::filesystem;

// Deterministic, incompressible-looking bytes.
std::string PatternBytes(std::size_t size) {
    // Fills the buffer from a 32-bit xorshift state with a fixed seed, keeping the low byte of
    // each step, so every call with the same size gives the same bytes and a download can be
    // compared with Blob() byte for byte.
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

// The file `name` in `folder`, held open as `held`, which also holds the
// download's lock (as the download smoke holds its one folder).
HeldDownloadDestination InHeldFolder(const Core::Os::UniqueFd& held, const fs::path& folder, std::string_view name) {
    // Only held.get() is passed, once as the folder that receives the file and once as the folder
    // that gets the lock, so `held` has to stay open for as long as the download runs.
    return {held.get(), folder / name, held.get(), folder};
}

// ---------------------------------------------------------------- URL policy

TEST(UrlPolicyTest, CheckUrlPolicyTable) {
    // Rows with requireHttps false use this copy; all other rows use the defaults, which demand
    // HTTPS.
    HttpOptions httpAllowed = DefaultHttpOptions();
    httpAllowed.requireHttps = false;
    const std::string longPrefix = "https://content.example/";
    // The prefix is 24 characters, so 2024 'a's make exactly 2048; url2049 adds one more, which
    // puts the length limit between these two rows.
    const std::string url2048 = longPrefix + std::string(2048 - longPrefix.size(), 'a');
    const std::string url2049 = url2048 + "a";
    struct Case {
        std::string url;
        bool requireHttps;
        HttpError expected;
    };
    // The rows fix the order of checks: empty or over-long is InvalidUrl, the scheme is matched
    // without regard to case, any non-https scheme is insecure when HTTPS is required, and in the
    // last row a user part beats the insecure scheme and yields CredentialInUrlBlocked.
    const std::vector<Case> cases = {
        {"", true, HttpError::InvalidUrl},
        {url2049, true, HttpError::InvalidUrl},
        {url2048, true, HttpError::Ok},
        {"https://content.example/a.json", true, HttpError::Ok},
        {"HTTPS://content.example/a.json", true, HttpError::Ok},
        {"http://content.example/a.json", true, HttpError::InsecureUrlBlocked},
        {"http://content.example/a.json", false, HttpError::Ok},
        {"ftp://content.example/a.json", true, HttpError::InsecureUrlBlocked},
        {"https://user:pw@content.example/secret.json", true, HttpError::CredentialInUrlBlocked},
        {"https://user@content.example/", false, HttpError::CredentialInUrlBlocked},
        {"http://user@content.example/", true, HttpError::CredentialInUrlBlocked},
    };
    for (const Case& c : cases) {
        const HttpError actual = CheckUrlPolicy(c.url, c.requireHttps ? DefaultHttpOptions() : httpAllowed);
        // Only the first 60 characters go into a failure message, which keeps the 2048- and
        // 2049-character rows readable.
        EXPECT_EQ(actual, c.expected) << c.url.substr(0, 60) << " requireHttps=" << c.requireHttps;
    }
}

// UrlHasCredentials looks for '@' only in the authority, from after the scheme's '//' to the first
// '/', so an '@' in the path does not count.
TEST(UrlPolicyTest, CredentialsAreLookedForInTheAuthorityOnly) {
    struct Case {
        std::string_view url;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"https://host/path/user@example", false},
        {"https://host?login=a@b", true},  // no "/" ends the authority before the query
        {"https://host#a@b", true},
        {"https://a@host/", true},
        {"a@host/path", true},  // no scheme: the authority starts at the beginning
        {"https:///@", false},  // empty authority
        {"https://host", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlHasCredentials(c.url), c.expected) << c.url;
    }
}

TEST(UrlPolicyTest, IsHttpsUrlIgnoresSchemeCaseOnly) {
    EXPECT_TRUE(IsHttpsUrl("https://h"));
    EXPECT_TRUE(IsHttpsUrl("HtTpS://h"));
    EXPECT_TRUE(IsHttpsUrl("https://"));
    EXPECT_FALSE(IsHttpsUrl("https:/"));
    EXPECT_FALSE(IsHttpsUrl("http://h"));
    EXPECT_FALSE(IsHttpsUrl(" https://h"));
}

// In these rows RedactUrl keeps everything before the first '?' or '#' and puts '<redacted>' in
// place of the query and of the fragment; the query part comes out before the fragment part even
// when the input has them the other way round.
TEST(UrlPolicyTest, RedactUrlTable) {
    struct Case {
        std::string_view url;
        std::string_view expected;
    };
    // A lone '?' still gets its marker, so even an empty query shows that something was there; an
    // empty URL stays empty.
    const std::vector<Case> cases = {
        {"https://h/p", "https://h/p"},
        {"https://h/p?token=abc", "https://h/p?<redacted>"},
        {"https://h/p#frag", "https://h/p#<redacted>"},
        {"https://h/p?token=abc#frag", "https://h/p?<redacted>#<redacted>"},
        {"https://h/p#frag?token=abc", "https://h/p?<redacted>#<redacted>"},
        {"?", "?<redacted>"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RedactUrl(c.url), c.expected) << c.url;
    }
}

TEST(UrlPolicyTest, ErrorWordsAndCurlCodes) {
    // The word goes into messages, the manifest fetch's network error and the
    // smoke commands' output, which callers read: each is pinned.
    Testing::ExpectOneWordPerValue(HttpError::InternalError, &HttpErrorName,
                                   {{HttpError::Ok, "ok"},
                                    {HttpError::InvalidUrl, "invalid-url"},
                                    {HttpError::InsecureUrlBlocked, "insecure-url-blocked"},
                                    {HttpError::CredentialInUrlBlocked, "credential-in-url-blocked"},
                                    {HttpError::UnsafeDestinationBlocked, "unsafe-destination-blocked"},
                                    {HttpError::ConnectionFailed, "connection-failed"},
                                    {HttpError::TlsFailed, "tls-failed"},
                                    {HttpError::Timeout, "timeout"},
                                    {HttpError::TooManyRedirects, "too-many-redirects"},
                                    {HttpError::HttpErrorStatus, "http-error-status"},
                                    {HttpError::ResponseTooLarge, "response-too-large"},
                                    {HttpError::ResumeRejected, "resume-rejected"},
                                    {HttpError::WriteFailed, "write-failed"},
                                    {HttpError::Aborted, "aborted"},
                                    {HttpError::InternalError, "internal-error"}},
                                   "internal-error");
    // A value outside every enumerator gets the same fallback word as InternalError, so a
    // corrupted value still prints as a known word.
    EXPECT_EQ(HttpErrorName(static_cast<HttpError>(0xffffffffu)), "internal-error");

    // Numeric codes passed to MapCurlCodeToHttpError and the error each maps to; several codes
    // share TlsFailed and ConnectionFailed, so a code added to the mapping needs a row here to be
    // pinned.
    const std::vector<std::pair<int, HttpError>> codes = {
        {0, HttpError::Ok},
        {35, HttpError::TlsFailed},
        {58, HttpError::TlsFailed},
        {60, HttpError::TlsFailed},
        {77, HttpError::TlsFailed},
        {28, HttpError::Timeout},
        {47, HttpError::TooManyRedirects},
        {22, HttpError::HttpErrorStatus},
        {33, HttpError::ResumeRejected},
        {23, HttpError::WriteFailed},
        {42, HttpError::Aborted},
        {7, HttpError::ConnectionFailed},
        {6, HttpError::ConnectionFailed},
        {56, HttpError::ConnectionFailed},
        {1, HttpError::ConnectionFailed},
    };
    for (const auto& [code, expected] : codes) {
        EXPECT_EQ(MapCurlCodeToHttpError(code), expected) << code;
    }
}

// Pins the defaults: 15000 ms in all, 8000 ms to connect, five redirects, an 8 MiB body limit (8 ×
// 1024 × 1024 = 8388608) and, for downloads, a 4 GiB limit (2^32 = 4294967296).
TEST(UrlPolicyTest, DefaultsAndDescription) {
    const HttpOptions options = DefaultHttpOptions();
    EXPECT_EQ(options.timeoutMs, 15000u);
    EXPECT_EQ(options.connectTimeoutMs, 8000u);
    EXPECT_EQ(options.maxRedirects, 5u);
    EXPECT_TRUE(options.requireHttps);
    EXPECT_TRUE(options.followRedirects);
    EXPECT_TRUE(options.failOnError);
    EXPECT_EQ(options.maxBytes, 8388608u);
    EXPECT_EQ(options.userAgent, "GloamvaleLauncher/0.1");
    // Download options are default-constructed, not taken from a factory; their time-out matches
    // HttpOptions' 15000 ms.
    const HttpDownloadOptions download;
    EXPECT_TRUE(download.allowResume);
    EXPECT_EQ(download.maxDownloadBytes, 4294967296ULL);
    EXPECT_EQ(download.timeoutMs, 15000u);
    EXPECT_EQ(DescribeHttpsClient(),
              "Gloamvale HTTPS client enforces TLS verification and HTTPS-only, credential-free URLs.");
}

// ------------------------------------------------------ download destination

TEST(DownloadDestinationTest, RefusedBeforeAnyNetworkUse) {
    // The destination itself ends in ".part", the suffix the download uses for its partial file;
    // it is refused as unsafe and the message reports the path as given.
    TempDir temp;
    HttpDownloadOptions options;
    const HttpDownloadResult result =
        DownloadFileResumable("https://127.0.0.1:1/a.bin", temp / "stage" / "a.bin.part", options, {});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, HttpError::UnsafeDestinationBlocked);
    EXPECT_EQ(result.message, "Download destination is outside the approved staging root or is otherwise unsafe.");
    EXPECT_EQ(result.destinationPath, (temp / "stage" / "a.bin.part").string());
    // The missing "stage" folder is not created, so the refusal comes before the path form makes
    // any folders.
    EXPECT_FALSE(fs::exists(temp / "stage"));

    // With an http URL the URL policy answers first, and its error word is added to the end of the
    // message.
    const HttpDownloadResult insecure =
        DownloadFileResumable("http://127.0.0.1:1/a.bin", temp / "stage" / "a.bin", options, {});
    EXPECT_EQ(insecure.error, HttpError::InsecureUrlBlocked);
    EXPECT_EQ(insecure.message, "URL policy rejected download: insecure-url-blocked");
    EXPECT_FALSE(fs::exists(temp / "stage"));
}

// ------------------------------------------------- against a real content host

class NginxClientTest : public ::testing::Test {
protected:
    // Runs once for the suite, so every test shares the content root and the server, and the
    // access log grows across tests; that is why tests compare against a copy of the log or an
    // offset into it.
    static void SetUpTestSuite() {
        root_ = std::make_unique<TempDir>("gloamvale-www");
        WriteFile(*root_ / "files" / "hello.json", "{\"hello\":true}\n");
        WriteFile(*root_ / "files" / "blob.bin", Blob());
        server_ = std::make_unique<Testing::NginxServer>(root_->path());
    }
    // Stops the server before removing the folder it serves.
    static void TearDownTestSuite() {
        server_.reset();
        root_.reset();
    }
    // The ASSERT skips the test when nginx did not start; then Packages is made and both the
    // staging root and Packages are held, so each test starts with its own folders open.
    void SetUp() override {
        ASSERT_TRUE(server_->running());
        fs::create_directories(Packages());
        heldStage_ = Testing::HoldFolder(stage_.path());
        heldPackages_ = Testing::HoldFolder(Packages());
    }

    // 300 × 1024 + 7 = 307207 bytes, built on first use and kept in a function-local static so
    // every test compares against the same bytes.
    static const std::string& Blob() {
        static const std::string blob = PatternBytes(300 * 1024 + 7);
        return blob;
    }
    static std::string Url(std::string_view path) { return server_->Url(path); }

    // Default download options; tests copy them and change single fields.
    HttpDownloadOptions DownloadOptions() const {
        HttpDownloadOptions options;
        return options;
    }

    fs::path Packages() const { return stage_ / "Packages"; }
    // The download as the game update runs it: `destination` names a file in
    // the held Packages folder, and the lock is the held staging folder's.
    HttpDownloadResult Download(std::string_view path, const fs::path& destination, const HttpDownloadOptions& options,
                                const DownloadProgressCallback& progress = {}) const {
        // The file lands in the held Packages folder, while the lock goes into the staging root,
        // held apart from it.
        return DownloadFileResumableAt(Url(path), {heldPackages_.get(), destination, heldStage_.get(), stage_.path()},
                                       options, progress);
    }

    // Declared before the two descriptors, so it is built first and destroyed last: the
    // descriptors close before the folder is removed.
    TempDir stage_{"gloamvale-stage"};
    Core::Os::UniqueFd heldStage_;
    Core::Os::UniqueFd heldPackages_;
    // Inline static members let the suite set-up and tear-down own the shared root and server
    // without a definition outside the class.
    static inline std::unique_ptr<TempDir> root_;
    static inline std::unique_ptr<Testing::NginxServer> server_;
};

// The query holds a value kept out of results: effectiveUrl comes back with the query replaced by
// '<redacted>', and a success leaves message empty.
TEST_F(NginxClientTest, GetReturnsBodyStatusAndType) {
    const HttpResult result = HttpGet(Url("/files/hello.json?key=secret"), DefaultHttpOptions());
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.error, HttpError::Ok);
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(result.body, "{\"hello\":true}\n");
    EXPECT_EQ(result.bytes, result.body.size());
    EXPECT_EQ(result.contentType, "application/json");
    EXPECT_EQ(result.effectiveUrl, Url("/files/hello.json?<redacted>"));
    EXPECT_TRUE(result.message.empty());
}

// With failOnError on, a 404 comes back with no body.
TEST_F(NginxClientTest, ErrorStatusesAndBodyLimit) {
    const HttpResult missing = HttpGet(Url("/files/missing.json"), DefaultHttpOptions());
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.error, HttpError::HttpErrorStatus);
    EXPECT_EQ(missing.httpStatus, 404);
    EXPECT_TRUE(missing.body.empty());

    HttpOptions keepBody = DefaultHttpOptions();
    // Turning failOnError off keeps the error page as the body but still reports HttpErrorStatus
    // and the status text below.
    keepBody.failOnError = false;
    const HttpResult withBody = HttpGet(Url("/files/missing.json"), keepBody);
    EXPECT_EQ(withBody.error, HttpError::HttpErrorStatus);
    EXPECT_EQ(withBody.message, "HTTP status outside the success range.");
    EXPECT_EQ(withBody.httpStatus, 404);
    EXPECT_FALSE(withBody.body.empty());

    HttpOptions limited = DefaultHttpOptions();
    // A maxBytes equal to the blob's size passes, so the limit is inclusive; one byte less fails
    // with ResponseTooLarge.
    limited.maxBytes = Blob().size();
    EXPECT_TRUE(HttpGet(Url("/files/blob.bin"), limited).success);
    limited.maxBytes = Blob().size() - 1;
    const HttpResult tooLarge = HttpGet(Url("/files/blob.bin"), limited);
    EXPECT_EQ(tooLarge.error, HttpError::ResponseTooLarge);
    EXPECT_EQ(tooLarge.message, "Response exceeded the maximum allowed size.");
    // What arrived before the limit tripped is kept, at most the limit in size and always a prefix
    // of the real body.
    EXPECT_LE(tooLarge.body.size(), limited.maxBytes);
    EXPECT_EQ(tooLarge.body, Blob().substr(0, tooLarge.body.size()));
}

// The held form looks nothing up by path: with the destination's folder
// renamed away before it starts, the file goes into the folder held and the
// lock into the lock folder held; a folder at the destination's name is
// refused before anything is fetched.
TEST_F(NginxClientTest, TheHeldFormDownloadsIntoTheFoldersHeld) {
    // Both folders are held first, then Packages is renamed to "moved", so the path handed to the
    // download no longer exists and only the descriptors lead to the folder.
    fs::create_directories(stage_ / "Packages");
    const Core::Os::UniqueFd root = Testing::HoldFolder(stage_.path());
    const Core::Os::UniqueFd packages = Testing::HoldFolder(stage_ / "Packages");
    fs::rename(stage_ / "Packages", stage_ / "moved");
    const fs::path named = stage_ / "Packages" / "blob.bin";

    const HttpDownloadResult result = DownloadFileResumableAt(
        Url("/files/blob.bin"), {packages.get(), named, root.get(), stage_.path()}, DownloadOptions(), {});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.destinationPath, named.string());
    // Nothing was made again at the old name: the file went through the held descriptor into
    // "moved".
    EXPECT_FALSE(fs::exists(stage_ / "Packages"));
    EXPECT_EQ(ReadFile(stage_ / "moved" / "blob.bin"), Blob());
    // The lock file lies in the held root named by the last two members, not in the folder that
    // receives the file.
    EXPECT_TRUE(fs::is_regular_file(stage_ / Core::InstallFolderNames::kDownloadLock));

    // A folder now sits at the destination's name inside the held folder; the unchanged access log
    // shows the check runs before any request is sent.
    fs::create_directory(stage_ / "moved" / "folder.bin");
    const std::string logBefore = server_->AccessLog();
    const HttpDownloadResult refused = DownloadFileResumableAt(
        Url("/files/blob.bin"), {packages.get(), stage_ / "Packages" / "folder.bin", root.get(), stage_.path()},
        DownloadOptions(), {});
    EXPECT_EQ(refused.error, HttpError::UnsafeDestinationBlocked);
    EXPECT_EQ(server_->AccessLog(), logBefore);
}

TEST_F(NginxClientTest, FreshDownloadMovesFileIntoPlace) {
    const fs::path destination = Packages() / "blob.bin";
    // Every progress report is kept, to check the last one and the range of all of them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const HttpDownloadResult result =
        Download("/files/blob.bin", destination, DownloadOptions(),
                 [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.error, HttpError::Ok);
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_FALSE(result.resumed);
    EXPECT_EQ(result.bytesTransferred, Blob().size());
    EXPECT_EQ(result.bytesOnDisk, Blob().size());
    EXPECT_EQ(result.destinationPath, destination.string());
    EXPECT_EQ(ReadFile(destination), Blob());
    // No ".part" stays beside the destination: a finished partial file becomes the destination.
    EXPECT_FALSE(fs::exists(fs::path(destination.string() + ".part")));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, Blob().size());
    EXPECT_EQ(calls.back().second, Blob().size());
    for (const auto& [done, total] : calls) {
        // A total of 0 means the length was not yet known, as
        // ResumeWithUnknownLengthReportsZeroTotal shows; any other total has to be the blob's full
        // size.
        EXPECT_TRUE(total == 0 || total == Blob().size()) << total;
        EXPECT_LE(done, Blob().size());
    }
}

// The path form makes the destination's missing folder, downloads into it and
// takes its lock there; a folder at the destination's name is refused before
// anything is fetched, and a folder that cannot be made is named.
TEST_F(NginxClientTest, ThePathFormDownloadsIntoTheNamedFolder) {
    // Neither "Named" nor "Inner" exists yet; the path form makes both and puts the lock in
    // "Inner", beside the file.
    const fs::path destination = stage_ / "Named" / "Inner" / "blob.bin";
    const HttpDownloadResult result = DownloadFileResumable(Url("/files/blob.bin"), destination, DownloadOptions(), {});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.destinationPath, destination.string());
    EXPECT_EQ(ReadFile(destination), Blob());
    EXPECT_FALSE(fs::exists(destination.string() + ".part"));
    EXPECT_TRUE(fs::is_regular_file(destination.parent_path() / Core::InstallFolderNames::kDownloadLock));

    // As with the held form, a folder at the destination's name is refused with no request in the
    // access log.
    fs::create_directory(stage_ / "Named" / "folder.bin");
    const std::string logBefore = server_->AccessLog();
    const HttpDownloadResult refused =
        DownloadFileResumable(Url("/files/blob.bin"), stage_ / "Named" / "folder.bin", DownloadOptions(), {});
    EXPECT_EQ(refused.error, HttpError::UnsafeDestinationBlocked);
    EXPECT_EQ(server_->AccessLog(), logBefore);

    // A staging folder that cannot be created.
    WriteFile(stage_ / "plain-file", "x");
    // A regular file stands where a folder of the path is needed, so making the staging folder
    // fails and the result is WriteFailed, not UnsafeDestinationBlocked.
    const HttpDownloadResult blocked =
        DownloadFileResumable(Url("/files/blob.bin"), stage_ / "plain-file" / "a.bin", DownloadOptions(), {});
    EXPECT_EQ(blocked.error, HttpError::WriteFailed);
    EXPECT_EQ(blocked.message, "Could not create download staging directory.");
}

TEST_F(NginxClientTest, ResumeContinuesPartialFileWithRangeRequest) {
    const fs::path destination = Packages() / "blob.bin";
    // The first 100 bytes of the blob are planted as the partial file, so the download asks for
    // "bytes=100-" and the host answers 206.
    WriteFile(destination.string() + ".part", Blob().substr(0, 100));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const HttpDownloadResult result =
        Download("/files/blob.bin", destination, DownloadOptions(),
                 [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_TRUE(result.resumed);
    EXPECT_EQ(result.httpStatus, 206);
    // bytesTransferred counts the whole file, including the 100 resumed bytes, and so equals
    // bytesOnDisk.
    EXPECT_EQ(result.bytesTransferred, Blob().size());
    EXPECT_EQ(result.bytesOnDisk, Blob().size());
    EXPECT_EQ(ReadFile(destination), Blob());
    const std::string log = server_->AccessLogWith("GET /files/blob.bin 206 range=bytes=100-");
    // The log line records the status and the Range header the client sent, which proves a resume
    // from byte 100 rather than a full fetch.
    EXPECT_NE(log.find("GET /files/blob.bin 206 range=bytes=100-"), std::string::npos) << log;
    ASSERT_FALSE(calls.empty());
    for (const auto& [done, total] : calls) {
        // Progress counts from the resumed offset, so no report falls below 100.
        EXPECT_GE(done, 100u);
        EXPECT_TRUE(total == 0 || total == Blob().size()) << total;
    }
    EXPECT_EQ(calls.back().second, Blob().size());
}

TEST_F(NginxClientTest, ResumeOffDiscardsStalePartialFile) {
    const fs::path destination = Packages() / "blob.bin";
    // The 5000 planted bytes are wrong; with resume off they are ignored and a full 200 response
    // replaces them.
    WriteFile(destination.string() + ".part", std::string(5000, 'x'));
    HttpDownloadOptions options = DownloadOptions();
    options.allowResume = false;
    const HttpDownloadResult result = Download("/files/blob.bin", destination, options);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_FALSE(result.resumed);
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(ReadFile(destination), Blob());
}

// A run cut off just after the last byte arrived leaves a complete partial
// file. When the limit says it is complete, no request is made; otherwise the
// host refuses the range past the end (416), and the same call starts once
// more from the first byte. A partial file longer than the limit is dropped.
TEST_F(NginxClientTest, ACompletePartialFileNeverFailsTheNextDownload) {
    const fs::path destination = Packages() / "blob.bin";
    const std::string part = destination.string() + ".part";
    // requests are the expected log lines in order; the newline count of the log since the
    // snapshot has to equal their number, so an extra request fails the case.
    struct Case {
        std::string name;
        std::string partBytes;
        std::uint64_t limit;
        // expected
        std::vector<std::string> requests;  // access log lines, in order
        bool resumed;
    };
    const std::string size = std::to_string(Blob().size());
    // Row one is reported as a resume even though no request is sent; row two shows the 416 for a
    // range that starts at the end, then a 200 with an empty Range; row three is one byte over the
    // limit, so the partial file is dropped and fetched whole.
    const std::vector<Case> cases = {
        {"limit is the file's size", Blob(), Blob().size(), {}, true},
        {"no tighter limit",
         Blob(),
         HttpDownloadOptions{}.maxDownloadBytes,
         {"GET /files/blob.bin 416 range=bytes=" + size + "-", "GET /files/blob.bin 200 range=-"},
         false},
        {"longer than the limit", Blob() + "x", Blob().size(), {"GET /files/blob.bin 200 range=-"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends with the file in place, so the previous case's destination is removed
        // first.
        fs::remove(destination);
        WriteFile(part, c.partBytes);
        // The log length before the call marks where this case's lines begin.
        const std::size_t logged = server_->AccessLog().size();
        HttpDownloadOptions options = DownloadOptions();
        options.maxDownloadBytes = c.limit;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
        const HttpDownloadResult result =
            Download("/files/blob.bin", destination, options,
                     [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
        ASSERT_TRUE(result.success) << result.message;
        EXPECT_EQ(result.resumed, c.resumed);
        EXPECT_EQ(result.bytesOnDisk, Blob().size());
        EXPECT_EQ(ReadFile(destination), Blob());
        EXPECT_FALSE(fs::exists(part));
        ASSERT_FALSE(calls.empty());
        // Even the case with no request gives a final report of (size, size).
        EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{Blob().size()}, std::uint64_t{Blob().size()}));
        const std::string log = server_->AccessLogSince(logged, c.requests.size());
        std::size_t at = 0;
        for (const std::string& line : c.requests) {
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << log;
        }
        EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), c.requests.size()) << log;
    }
}

TEST_F(NginxClientTest, SizeLimitKeepsBytesUpToTheLimit) {
    const fs::path destination = Packages() / "blob.bin";
    const std::string part = destination.string() + ".part";
    HttpDownloadOptions options = DownloadOptions();
    // One byte under the blob's size: the call fails, and what arrived is kept in ".part" for a
    // later resume, with bytesOnDisk equal to its length.
    options.maxDownloadBytes = Blob().size() - 1;
    const HttpDownloadResult result = Download("/files/blob.bin", destination, options);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, HttpError::ResponseTooLarge);
    EXPECT_EQ(result.message, "Download exceeded the maximum allowed size.");
    EXPECT_FALSE(fs::exists(destination));
    const std::string kept = ReadFile(part);
    EXPECT_LE(kept.size(), options.maxDownloadBytes);
    EXPECT_EQ(result.bytesOnDisk, kept.size());
    EXPECT_EQ(kept, Blob().substr(0, kept.size()));

    // The limit counts resumed bytes too: a resume from the kept bytes still overflows.
    const HttpDownloadResult resumed = Download("/files/blob.bin", destination, options);
    EXPECT_EQ(resumed.error, HttpError::ResponseTooLarge);
    EXPECT_TRUE(resumed.resumed);

    // At the exact size the next call finishes with the whole blob in place.
    options.maxDownloadBytes = Blob().size();
    const HttpDownloadResult exact = Download("/files/blob.bin", destination, options);
    EXPECT_TRUE(exact.success) << exact.message;
    EXPECT_EQ(ReadFile(destination), Blob());
}

TEST_F(NginxClientTest, DownloadFailuresKeepNothingInPlace) {
    // A fresh download answered with an error status leaves no file behind.
    HttpDownloadOptions keepBody = DownloadOptions();
    // With failOnError off the error page arrives as a body, yet neither the destination nor a
    // ".part" is left.
    keepBody.failOnError = false;
    const fs::path destination = Packages() / "missing.bin";
    const HttpDownloadResult missing = Download("/files/missing.bin", destination, keepBody);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.error, HttpError::HttpErrorStatus);
    EXPECT_EQ(missing.httpStatus, 404);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(destination.string() + ".part"));

    // With the default failOnError the call ends the same way.
    const HttpDownloadResult failing = Download("/files/missing.bin", destination, DownloadOptions());
    EXPECT_EQ(failing.error, HttpError::HttpErrorStatus);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(destination.string() + ".part"));
}

// Whatever is planted at the ".part" path, the download writes only into a
// regular file of its own: never through a link into another file.
TEST_F(NginxClientTest, PartialFileMustBeARegularFileOfItsOwn) {
    // Each case plants something at the partial file's path; the victim file outside the staging
    // folder has to keep its contents and no new file may appear beside it.
    TempDir elsewhere("gloamvale-elsewhere");
    const fs::path victim = elsewhere / "victim.txt";
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Case> cases = {
        {"link to a file", [&](const fs::path& part) { fs::create_symlink(victim, part); }},
        {"dangling link", [&](const fs::path& part) { fs::create_symlink(elsewhere / "new.txt", part); }},
        {"fifo", [](const fs::path& part) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& part) { fs::create_directories(part / "inner"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again each case, so a write through a link in an earlier case could not hide.
        WriteFile(victim, "user data\n");
        const fs::path destination = Packages() / "blob.bin";
        const fs::path part = destination.string() + ".part";
        // In the fifo case a failed ASSERT returns only from the lambda, not from the test, and
        // the loop goes on.
        c.plant(part);
        const HttpDownloadResult result = Download("/files/blob.bin", destination, DownloadOptions());
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error, HttpError::WriteFailed);
        EXPECT_EQ(result.message, "Download staging file is not a regular file.");
        EXPECT_EQ(ReadFile(victim), "user data\n");
        EXPECT_FALSE(fs::exists(elsewhere / "new.txt"));
        EXPECT_FALSE(fs::exists(destination));
        // remove_all takes out a link itself, not its target, and a folder with what it holds, so
        // the next case finds the path free.
        fs::remove_all(part);
    }
}

// The folder is held before the transfer: swapped while the bytes arrive
// (for a link, or for a folder of its own that already holds a partial file
// and a file at the destination's name), it still receives the file, and
// what was planted at its name stays as it was.
TEST_F(NginxClientTest, AFolderSwappedDuringTheTransferIsNotWrittenThrough) {
    struct Case {
        std::string_view name;
        bool plantLink;
    };
    // Each case builds its own staging and outside folders, because the swap renames Packages and
    // would spoil the fixture's folders.
    for (const Case c : {Case{"link", true}, Case{"planted folder", false}}) {
        SCOPED_TRACE(c.name);
        TempDir stage("gloamvale-stage");
        TempDir elsewhere("gloamvale-elsewhere");
        fs::create_directories(stage / "Packages");
        bool swapped = false;
        // Runs on the first progress report, while the transfer is under way; later reports return
        // at once.
        const auto swap = [&](std::uint64_t, std::uint64_t) {
            if (swapped) {
                return;
            }
            swapped = true;
            // After the rename the held descriptor still refers to the folder now named "moved"; a
            // link or a fresh folder then takes the name "Packages".
            fs::rename(stage / "Packages", stage / "moved");
            if (c.plantLink) {
                fs::create_symlink(elsewhere.path(), stage / "Packages");
            } else {
                WriteFile(stage / "Packages" / "blob.bin", "planted");
                WriteFile(stage / "Packages" / "blob.bin.part", "planted part");
            }
        };
        // Held before the swap, these descriptors are what the download writes through.
        const Core::Os::UniqueFd root = Testing::HoldFolder(stage.path());
        const Core::Os::UniqueFd packages = Testing::HoldFolder(stage / "Packages");
        HttpDownloadOptions options;
        const HttpDownloadResult result = DownloadFileResumableAt(
            Url("/files/blob.bin"), {packages.get(), stage / "Packages" / "blob.bin", root.get(), stage.path()},
            options, swap);
        ASSERT_TRUE(swapped);
        EXPECT_TRUE(result.success) << result.message;
        // The outside folder staying empty shows nothing went through the link.
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        EXPECT_TRUE(ReadFile(stage / "moved" / "blob.bin") == Blob()) << "the file is not in the folder checked";
        EXPECT_FALSE(fs::exists(stage / "moved" / "blob.bin.part"));
        // In the planted-folder case the files placed there keep their contents, so the move into
        // place used the held folder, not the name.
        if (!c.plantLink) {
            EXPECT_EQ(ReadFile(stage / "Packages" / "blob.bin"), "planted");
            EXPECT_EQ(ReadFile(stage / "Packages" / "blob.bin.part"), "planted part");
        }
    }
}

// ------------------------------------------------------ scripted server faults

TEST(ScriptedClientTest, StatusesWithoutErrorsInsideLibcurl) {
    ScriptedHttpsServer server([](ScriptedConnection& c) {
        const std::string& target = c.request().target;
        if (target == "/204") {
            c.Send(HttpResponseText(204, "No Content", ""));
        } else if (target == "/304") {
            c.Send(HttpResponseText(304, "Not Modified", "", {}, false));
        } else {
            // A body without Content-Length, ended by the close.
            c.Send(HttpResponseText(200, "OK", "streamed body", {"Content-Type: text/plain"}, false));
        }
    });
    // A 204 counts as success with an empty body.
    const HttpResult noContent = HttpGet(server.Url("/204"), DefaultHttpOptions());
    EXPECT_TRUE(noContent.success) << noContent.message;
    EXPECT_EQ(noContent.httpStatus, 204);
    EXPECT_TRUE(noContent.body.empty());

    // A 304 lies outside the success range here, so it is an error even though libcurl itself
    // reports none for it.
    const HttpResult notModified = HttpGet(server.Url("/304"), DefaultHttpOptions());
    EXPECT_FALSE(notModified.success);
    EXPECT_EQ(notModified.error, HttpError::HttpErrorStatus);
    EXPECT_EQ(notModified.httpStatus, 304);

    // The body read up to the close is complete, and the Content-Type header is passed through.
    const HttpResult streamed = HttpGet(server.Url("/stream"), DefaultHttpOptions());
    EXPECT_TRUE(streamed.success) << streamed.message;
    EXPECT_EQ(streamed.body, "streamed body");
    EXPECT_EQ(streamed.contentType, "text/plain");
}

TEST(ScriptedClientTest, PostSendsJsonBodyAndHeaders) {
    ScriptedHttpsServer server([](ScriptedConnection& c) { c.Send(HttpResponseText(200, "OK", "{\"ok\":true}")); });
    const std::string body = "{\"email\":\"a@b.c\",\"password\":\"pw\"}";
    const HttpResult result = HttpPostJson(server.Url("/login"), body, DefaultHttpOptions());
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.body, "{\"ok\":true}");
    // The server's record shows one POST whose body arrived unchanged, with both JSON headers and
    // the default user agent.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/login");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].Header("content-type"), "application/json");
    EXPECT_EQ(requests[0].Header("accept"), "application/json");
    EXPECT_EQ(requests[0].Header("user-agent"), "GloamvaleLauncher/0.1");

    // The URL policy guards POST as well; the message names a request rather than a download.
    const HttpResult refused = HttpPostJson("http://127.0.0.1:1/login", body, DefaultHttpOptions());
    EXPECT_EQ(refused.error, HttpError::InsecureUrlBlocked);
    EXPECT_EQ(refused.message, "URL policy rejected request: insecure-url-blocked");
}

TEST(ScriptedClientTest, RedirectToPlainHttpIsNeverFollowed) {
    // A non-TLS listener is the redirect target; the HTTPS server below sends a 307 to it for
    // every request.
    ScriptedHttpsServer plain([](ScriptedConnection& c) { c.Send(HttpResponseText(200, "OK", "captured")); },
                              {.tls = false});
    const std::string target = plain.Url("/login");
    ScriptedHttpsServer server([&](ScriptedConnection& c) {
        c.Send(HttpResponseText(307, "Temporary Redirect", "", {"Location: " + target}));
    });
    // Default options follow redirects, yet the https-only rule covers the target too, so the
    // POST, the GET and the download all fail.
    const HttpResult post = HttpPostJson(server.Url("/login"), "{\"password\":\"pw\"}", DefaultHttpOptions());
    EXPECT_FALSE(post.success);
    EXPECT_NE(post.error, HttpError::Ok);
    const HttpResult get = HttpGet(server.Url("/manifest.json"), DefaultHttpOptions());
    EXPECT_FALSE(get.success);

    TempDir stage;
    const Core::Os::UniqueFd held = Testing::HoldFolder(stage.path());
    HttpDownloadOptions options;
    const HttpDownloadResult download =
        DownloadFileResumableAt(server.Url("/p.vdp"), InHeldFolder(held, stage.path(), "p.vdp"), options, {});
    EXPECT_FALSE(download.success);
    EXPECT_FALSE(fs::exists(stage / "p.vdp"));

    // No connection on the plain server and exactly three requests on the HTTPS one show that each
    // call stopped at the redirect.
    EXPECT_EQ(plain.connections(), 0u);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ScriptedClientTest, RedirectsFollowedWithinLimit) {
    ScriptedHttpsServer server([](ScriptedConnection& c) {
        const std::string& target = c.request().target;
        if (target == "/loop") {
            c.Send(HttpResponseText(302, "Found", "", {"Location: /loop"}));
        } else if (target == "/moved") {
            c.Send(HttpResponseText(301, "Moved", "", {"Location: /final?sig=1"}));
        } else {
            c.Send(HttpResponseText(200, "OK", "final"));
        }
    });
    // A 301 to a relative Location is followed, and the final URL is reported with its query
    // redacted.
    const HttpResult moved = HttpGet(server.Url("/moved"), DefaultHttpOptions());
    EXPECT_TRUE(moved.success) << moved.message;
    EXPECT_EQ(moved.body, "final");
    EXPECT_EQ(moved.effectiveUrl, server.Url("/final?<redacted>"));

    HttpOptions options = DefaultHttpOptions();
    // /loop redirects to itself, so two allowed redirects run out and the call ends with
    // TooManyRedirects.
    options.maxRedirects = 2;
    const HttpResult loop = HttpGet(server.Url("/loop"), options);
    EXPECT_EQ(loop.error, HttpError::TooManyRedirects);

    // With following off, the 301 comes back as it is and counts as an error status.
    options.followRedirects = false;
    const HttpResult unfollowed = HttpGet(server.Url("/moved"), options);
    EXPECT_EQ(unfollowed.error, HttpError::HttpErrorStatus);
    EXPECT_EQ(unfollowed.httpStatus, 301);
}

// A request that may follow redirects only within its origin: one that
// leads to another scheme, host or port ends as a connection failure, and
// nothing, not even a connection, reaches the other origin.
TEST(ScriptedClientTest, SameOriginRedirectsOnlyStaysWithItsOrigin) {
    ScriptedHttpsServer other([](ScriptedConnection& c) { c.Send(HttpResponseText(200, "OK", "{\"stolen\":1}")); });
    ScriptedHttpsServer plain([](ScriptedConnection& c) { c.Send(HttpResponseText(200, "OK", "{\"stolen\":1}")); },
                              {.tls = false});
    // The handler reads location when a request comes in, so each case sets it before calling.
    std::string location;
    ScriptedHttpsServer server([&](ScriptedConnection& c) {
        const std::string& target = c.request().target;
        if (target == "/away") {
            c.Send(HttpResponseText(307, "Temporary Redirect", "moved", {"Location: " + location}));
        } else if (target == "/keep") {
            c.Send(HttpResponseText(308, "Permanent Redirect", "", {"Location: /final"}));
        } else if (target == "/see-other") {
            c.Send(HttpResponseText(303, "See Other", "", {"Location: /final"}));
        } else if (target == "/loop") {
            c.Send(HttpResponseText(307, "Temporary Redirect", "", {"Location: /loop"}));
        } else {
            c.Send(HttpResponseText(200, "OK", c.request().method + " " + c.request().body));
        }
    });
    HttpOptions options = DefaultHttpOptions();
    options.sameOriginRedirectsOnly = true;
    const std::string body = "{\"password\":\"correct horse battery\"}";

    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        std::string location;
    };
    // Each location differs from the request's origin in one part: the port, the host name
    // "localhost" with the server's own port, the scheme, or the port in a URL with no scheme.
    const Case elsewhere[] = {
        {"another port", other.Url("/api/auth/login")},
        {"another host name", "https://localhost:" + port + "/final"},
        {"another scheme", plain.Url("/api/auth/login")},
        {"no scheme, another port", "//127.0.0.1:" + std::to_string(other.port()) + "/x"},
    };
    for (const Case& c : elsewhere) {
        SCOPED_TRACE(c.name);
        location = c.location;
        const std::size_t before = server.requests().size();
        const HttpResult post = HttpPostJson(server.Url("/away"), body, options);
        EXPECT_FALSE(post.success);
        EXPECT_EQ(post.error, HttpError::ConnectionFailed);
        EXPECT_EQ(post.message, "Redirect to another origin refused; nothing was sent there.");
        // The refusal keeps the 307 status but drops its body, and only the first request reached
        // the server.
        EXPECT_EQ(post.httpStatus, 307);
        EXPECT_TRUE(post.body.empty()) << post.body;
        EXPECT_EQ(server.requests().size(), before + 1) << "the redirect is not followed anywhere";
        // GET is refused the same way as POST.
        const HttpResult get = HttpGet(server.Url("/away"), options);
        EXPECT_EQ(get.error, HttpError::ConnectionFailed);
    }
    EXPECT_EQ(other.connections(), 0u);
    EXPECT_EQ(plain.connections(), 0u);

    // Within the origin a 307 or 308 repeats the POST with its body; a 303
    // asks for the new address with GET, as libcurl does.
    const HttpResult kept = HttpPostJson(server.Url("/keep"), body, options);
    EXPECT_TRUE(kept.success) << kept.message;
    EXPECT_EQ(kept.body, "POST " + body);
    EXPECT_EQ(kept.effectiveUrl, server.Url("/final"));
    const HttpResult seeOther = HttpPostJson(server.Url("/see-other"), body, options);
    EXPECT_TRUE(seeOther.success) << seeOther.message;
    // The 303 turns into a GET with no body, so the echo is the method and a space.
    EXPECT_EQ(seeOther.body, "GET ");

    // With a limit of three on a self-redirect, the first request and three followed ones reach
    // the server, four in all, before TooManyRedirects.
    options.maxRedirects = 3;
    const std::size_t before = server.requests().size();
    const HttpResult loop = HttpPostJson(server.Url("/loop"), body, options);
    EXPECT_EQ(loop.error, HttpError::TooManyRedirects);
    EXPECT_EQ(server.requests().size(), before + 4);

    // With following off, the 308 comes back as an error status.
    options.followRedirects = false;
    const HttpResult unfollowed = HttpPostJson(server.Url("/keep"), body, options);
    EXPECT_EQ(unfollowed.error, HttpError::HttpErrorStatus);
    EXPECT_EQ(unfollowed.httpStatus, 308);

    // Without the option a GET follows a redirect to another origin, as
    // manifests and packages on a content host's mirrors need.
    location = other.Url("/manifest.json");
    // DefaultHttpOptions leaves sameOriginRedirectsOnly off; this mirror fetch is the one
    // connection "other" ever gets.
    const HttpResult mirrored = HttpGet(server.Url("/away"), DefaultHttpOptions());
    EXPECT_TRUE(mirrored.success) << mirrored.message;
    EXPECT_EQ(other.connections(), 1u);
}

// One deadline covers the whole call: a host that answers each hop slowly
// with another redirect cannot stretch the request by giving every hop the
// full time-out.
TEST(ScriptedClientTest, SameOriginRedirectChainEndsWithinTheOneTimeOut) {
    ScriptedHttpsServer server([](ScriptedConnection& c) {
        const std::string& target = c.request().target;
        // Each answer waits 600 ms, so the second answer already passes the one-second limit set
        // below.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        // The hop number is read from the target: "/start" counts as 0 and "/hop3" as 3, and hops
        // below 5 redirect onwards, so a call with no total deadline would end with 200 after six
        // requests.
        const int hop = target.rfind("/hop", 0) == 0 ? std::stoi(target.substr(4)) : 0;
        if (hop < 5) {
            c.Send(HttpResponseText(307, "Temporary Redirect", "", {"Location: /hop" + std::to_string(hop + 1)}));
        } else {
            c.Send(HttpResponseText(200, "OK", "{}"));
        }
    });
    HttpOptions options = DefaultHttpOptions();
    options.sameOriginRedirectsOnly = true;
    options.failOnError = false;
    // 1000 ms for the whole call against 600 ms per answer: the first redirect arrives in time,
    // the second cannot.
    options.timeoutMs = 1000;
    const HttpResult post = HttpPostJson(server.Url("/start"), "{}", options);
    EXPECT_FALSE(post.success);
    EXPECT_EQ(post.error, HttpError::Timeout) << post.message;
    // Six requests (the first and five hops) would mean every hop had its own
    // second.
    EXPECT_LT(server.requests().size(), 6u);
}

// A Location that names a user (and password) would have the next request
// send credentials the host chose: it is refused like one to another origin.
TEST(ScriptedClientTest, SameOriginRedirectWithCredentialsIsRefused) {
    std::string location;
    ScriptedHttpsServer server([&](ScriptedConnection& c) {
        if (c.request().target == "/login") {
            c.Send(HttpResponseText(307, "Temporary Redirect", "", {"Location: " + location}));
        } else {
            c.Send(HttpResponseText(200, "OK", "{\"followed\":1}"));
        }
    });
    HttpOptions options = DefaultHttpOptions();
    options.sameOriginRedirectsOnly = true;
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
    // Three forms of the server's own origin with a user part: user and password, the same with no
    // scheme, and a user alone; host and port match, so only the credentials cause the refusal.
    const std::string locations[] = {
        "https://pilot:hunter2@" + hostPort + "/final",
        "//pilot:hunter2@" + hostPort + "/final",
        "https://pilot@" + hostPort + "/final",
    };
    for (const std::string& c : locations) {
        SCOPED_TRACE(c);
        location = c;
        const std::size_t before = server.requests().size();
        const HttpResult post = HttpPostJson(server.Url("/login"), "{\"password\":\"pw\"}", options);
        EXPECT_FALSE(post.success);
        EXPECT_EQ(post.error, HttpError::ConnectionFailed) << post.message;
        EXPECT_EQ(post.httpStatus, 307);
        EXPECT_EQ(server.requests().size(), before + 1) << "the redirect is not followed";
    }
    // Every recorded request is a first "/login" one, and none carried an Authorization header.
    for (const Testing::ScriptedRequest& request : server.requests()) {
        EXPECT_EQ(request.target, "/login");
        EXPECT_EQ(request.Header("authorization"), "");
    }
}

TEST(ScriptedClientTest, NetworkFailuresMapToTheirWords) {
    // A certificate the client does not trust maps to TlsFailed, with a message filled in.
    ScriptedHttpsServer untrusted([](ScriptedConnection& c) { c.Send(HttpResponseText(200, "OK", "x")); },
                                  {.certificate = Testing::ScriptedCertificate::Untrusted});
    const HttpResult tls = HttpGet(untrusted.Url("/"), DefaultHttpOptions());
    EXPECT_EQ(tls.error, HttpError::TlsFailed) << tls.message;
    EXPECT_FALSE(tls.message.empty());

    Testing::RefusingPort refusing;
    // A port that refuses connections gives ConnectionFailed and no HTTP status.
    const HttpResult refused = HttpGet(refusing.Url("/"), DefaultHttpOptions());
    EXPECT_EQ(refused.error, HttpError::ConnectionFailed);
    EXPECT_EQ(refused.httpStatus, 0);

    ScriptedHttpsServer aborting([](ScriptedConnection& c) {
        // Announces 100000 bytes, sends a few and aborts, so a reset in mid-body is
        // ConnectionFailed, not a short success.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
        c.Abort();
    });
    const HttpResult reset = HttpGet(aborting.Url("/"), DefaultHttpOptions());
    EXPECT_FALSE(reset.success);
    EXPECT_EQ(reset.error, HttpError::ConnectionFailed) << reset.message;

    // A server that never answers is cut off by the 300 ms total time-out and reports Timeout.
    ScriptedHttpsServer stalling([](ScriptedConnection& c) { c.Stall(); });
    HttpOptions quick = DefaultHttpOptions();
    quick.timeoutMs = 300;
    const HttpResult timedOut = HttpGet(stalling.Url("/"), quick);
    EXPECT_EQ(timedOut.error, HttpError::Timeout);
}

TEST(ScriptedClientTest, BodiesAreDecodedButDownloadsStayIdentity) {
    // "hello gloamvale", gzip-compressed.
    const std::string gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xcf\xc9\x4f"
        "\xcc\x2d\x4b\xcc\x49\x05\x00\x78\xad\x19\xf4\x0f\x00\x00\x00",
        35);
    // The handler sends the plain body only when the request asks for identity encoding and the
    // gzip body otherwise, so each result shows which encoding was asked for.
    ScriptedHttpsServer server([&](ScriptedConnection& c) {
        const bool identity = c.request().Header("accept-encoding") == "identity";
        c.Send(identity ? HttpResponseText(200, "OK", "plain bytes")
                        : HttpResponseText(200, "OK", gzipped, {"Content-Encoding: gzip"}));
    });
    // HttpGet advertises gzip and returns the decoded text.
    const HttpResult get = HttpGet(server.Url("/m.json"), DefaultHttpOptions());
    EXPECT_TRUE(get.success) << get.message;
    EXPECT_EQ(get.body, "hello gloamvale");
    EXPECT_NE(server.requests().at(0).Header("accept-encoding").find("gzip"), std::string::npos);

    TempDir stage;
    const Core::Os::UniqueFd held = Testing::HoldFolder(stage.path());
    HttpDownloadOptions options;
    // The download asks for identity, so the file on disk holds the plain bytes as served.
    const HttpDownloadResult download =
        DownloadFileResumableAt(server.Url("/p.vdp"), InHeldFolder(held, stage.path(), "p.vdp"), options, {});
    EXPECT_TRUE(download.success) << download.message;
    EXPECT_EQ(ReadFile(stage / "p.vdp"), "plain bytes");
}

// Downloads from scripted servers into one staging folder held for the test; the file is "p.vdp"
// and its partial file "p.vdp.part".
class ScriptedDownloadTest : public ::testing::Test {
protected:
    HttpDownloadOptions Options() const {
        HttpDownloadOptions options;
        return options;
    }
    fs::path Destination() const { return stage_ / "p.vdp"; }
    std::string Part() const { return Destination().string() + ".part"; }
    // The download into the staging folder held open once, as the programs
    // run it.
    HttpDownloadResult Download(std::string_view url, const HttpDownloadOptions& options,
                                const DownloadProgressCallback& progress = {}) const {
        return DownloadFileResumableAt(url, InHeldFolder(held_, stage_.path(), Destination().filename().string()),
                                       options, progress);
    }

    TempDir stage_{"gloamvale-stage"};
    // Initialised from stage_, declared above it, so the folder already exists when it is held.
    Core::Os::UniqueFd held_ = Testing::HoldFolder(stage_.path());
};

// A host that ignores range requests answers a resume with the whole file.
// Kept, the partial file would fail every later attempt the same way: it is
// discarded and the file downloaded once more from its first byte.
TEST_F(ScriptedDownloadTest, HostIgnoringRangesGetsOneFreshDownload) {
    struct Case {
        std::string name;
        std::string body;
    };
    // The partial file is five bytes, so the first request asks for "bytes=5-"; a 10-byte 200 is
    // longer than the rest, a 5-byte one is the whole file again, and in both cases the second
    // request has no Range.
    const std::vector<Case> cases = {
        {"longer than the partial file (libcurl's range error)", "0123456789"},
        {"as long as the partial file (completed with 200)", "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpsServer server(
            [&](ScriptedConnection& connection) { connection.Send(HttpResponseText(200, "OK", c.body)); });
        // Written again each case, since the previous case ended with the partial file moved into
        // place.
        WriteFile(Part(), "01234");
        const HttpDownloadResult result = Download(server.Url("/p.vdp"), Options());
        EXPECT_TRUE(result.success) << result.message;
        EXPECT_FALSE(result.resumed);
        EXPECT_EQ(result.httpStatus, 200);
        EXPECT_EQ(result.bytesOnDisk, c.body.size());
        EXPECT_EQ(ReadFile(Destination()), c.body);
        EXPECT_FALSE(fs::exists(Part()));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].Header("range"), "bytes=5-");
        // A download asks for identity encoding when resuming too.
        EXPECT_EQ(requests[0].Header("accept-encoding"), "identity");
        EXPECT_EQ(requests[1].Header("range"), "");
        // Removed so the next case starts with no destination file.
        fs::remove(Destination());
    }
}

// A failure that wrote nothing leaves nothing to resume from: no empty
// ".part" stays behind. A partial file from before is kept for the next try.
TEST_F(ScriptedDownloadTest, FailuresLeaveNoEmptyPartialFile) {
    struct Case {
        int status;
        std::string reason;
        std::string partBefore;
    };
    // Two cases start with no partial file and one with five bytes from an earlier run; the error
    // page is not written into either.
    const std::vector<Case> cases = {
        {404, "Not Found", ""},
        {500, "Internal Server Error", ""},
        {500, "Internal Server Error", "01234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " with partial file \"" + c.partBefore + "\"");
        ScriptedHttpsServer server([&](ScriptedConnection& connection) {
            connection.Send(HttpResponseText(c.status, c.reason, "error page"));
        });
        // fs::remove returns false without throwing when Part is absent, so each case starts from
        // a known state.
        fs::remove(Part());
        if (!c.partBefore.empty()) {
            WriteFile(Part(), c.partBefore);
        }
        const HttpDownloadResult result = Download(server.Url("/p.vdp"), Options());
        EXPECT_EQ(result.error, HttpError::HttpErrorStatus) << result.message;
        EXPECT_EQ(result.httpStatus, c.status);
        // A ".part" exists after the call only when one was planted, and then with its old bytes.
        EXPECT_EQ(fs::exists(Part()), !c.partBefore.empty());
        if (!c.partBefore.empty()) {
            EXPECT_EQ(ReadFile(Part()), c.partBefore);
        }
    }
    Testing::RefusingPort refusing;
    fs::remove(Part());
    // A refused connection leaves no partial file either.
    const HttpDownloadResult refused = Download(refusing.Url("/p.vdp"), Options());
    EXPECT_EQ(refused.error, HttpError::ConnectionFailed);
    EXPECT_FALSE(fs::exists(Part()));
}

// A download holds its folder; another one into the same folder waits for
// it a bounded time and then fails with a clear message, touching nothing.
TEST_F(ScriptedDownloadTest, ADownloadWaitsForTheFolderAnotherOneHolds) {
    ScriptedHttpsServer server([](ScriptedConnection& c) { c.Send(HttpResponseText(200, "OK", "0123456789")); });
    WriteFile(Part(), "01234");
    HttpDownloadOptions options = Options();
    // The wait for the lock is cut to 200 ms to keep the test short.
    options.folderLockWaitMs = 200;
    {
        // Taken in the staging folder under the download lock's name, the same file the download
        // tries to take; it is released when the block ends.
        const Core::Os::LockFile other = Testing::TakeLockIn(stage_.path(), Core::InstallFolderNames::kDownloadLock);
        ASSERT_TRUE(other.held()) << other.refusal;
        const HttpDownloadResult result = Download(server.Url("/p.vdp"), options);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error, HttpError::WriteFailed);
        // The message names the lock's path and, through HolderOfThisProgram, the process holding
        // it, here the test itself.
        EXPECT_EQ(result.message, "Another run of this install holds its lock \"" +
                                      (stage_.path() / Core::InstallFolderNames::kDownloadLock).string() + "\"" +
                                      Testing::HolderOfThisProgram(::getpid()) + ". Try again when it has finished.");
        // While the lock is held no connection is made and the partial file keeps its bytes.
        EXPECT_EQ(server.connections(), 0u);
        EXPECT_EQ(ReadFile(Part()), "01234");
    }
    // The lock is free again; with resume off the result does not depend on the partial file left
    // in place.
    options.allowResume = false;
    const HttpDownloadResult after = Download(server.Url("/p.vdp"), options);
    EXPECT_TRUE(after.success) << after.message;
    EXPECT_EQ(ReadFile(Destination()), "0123456789");
}

TEST_F(ScriptedDownloadTest, ResumeWithUnknownLengthReportsZeroTotal) {
    ScriptedHttpsServer server([](ScriptedConnection& c) {
        // The '*' in Content-Range leaves the full length unknown.
        c.Send(HttpResponseText(206, "Partial Content", "56789", {"Content-Range: bytes 5-9/*"}, false));
    });
    WriteFile(Part(), "01234");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const HttpDownloadResult result =
        Download(server.Url("/p.vdp"), Options(),
                 [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(ReadFile(Destination()), "0123456789");
    EXPECT_EQ(result.bytesOnDisk, 10u);
    // Every report has total 0, and done never falls below the five resumed bytes.
    for (const auto& [done, total] : calls) {
        EXPECT_EQ(total, 0u);
        EXPECT_GE(done, 5u);
    }
}

TEST_F(ScriptedDownloadTest, StallLimitEndsATransferThatStopsMoving) {
    ScriptedHttpsServer server([](ScriptedConnection& c) {
        // Sends 2000 of the announced 100000 bytes and then stops.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(2000, 'a'));
        c.Stall();
    });
    HttpDownloadOptions options = Options();
    options.timeoutMs = 0;  // no bound on the whole transfer
    // With the total time-out off, only the stall rule can end the call: under 1024 bytes a second
    // for one second counts as stalled and is reported as Timeout.
    options.stallMinBytesPerSecond = 1024;
    options.stallSeconds = 1;
    const HttpDownloadResult result = Download(server.Url("/p.vdp"), options);
    EXPECT_EQ(result.error, HttpError::Timeout) << result.message;
    // The 2000 bytes received stay in the partial file, and bytesOnDisk reports them.
    EXPECT_EQ(result.bytesOnDisk, 2000u);
    EXPECT_EQ(ReadFile(Part()), std::string(2000, 'a'));  // kept for the next attempt
}

TEST_F(ScriptedDownloadTest, SlowButMovingTransferOutlivesTheStallLimit) {
    const std::string body(6000, 'b');
    ScriptedHttpsServer server([&](ScriptedConnection& c) {
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 6000\r\n\r\n");
        // The body arrives slowly, in pieces, but each second still brings more than the 1024-byte
        // floor, so the stall rule lets it finish.
        c.Drip(body, 1500, std::chrono::milliseconds(300));
    });
    HttpDownloadOptions options = Options();
    // As in the stall test, the total time-out is off, so only the stall rule could end this
    // transfer.
    options.timeoutMs = 0;
    options.stallMinBytesPerSecond = 1024;
    options.stallSeconds = 1;
    const HttpDownloadResult result = Download(server.Url("/p.vdp"), options);
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(ReadFile(Destination()), body);
}

}  // namespace
}  // namespace Gloamvale::Update
