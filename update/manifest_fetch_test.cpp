/*
 * Tests the manifest fetch against a content server started once for the suite, scripted HTTPS
 * servers and a refusing port, and tests the cache file helpers against temporary folders. The
 * settings tests pin down the default request, the order of cache-folder sources and which file
 * names pass the gate, with EnvGuard restoring environment variables after each case. The fetch
 * tests share one served tree and get a fresh cache folder per test, and they check results field
 * by field, including the summary lines callers print. The retry tests count requests on the
 * server side to prove how many attempts ran, and that gates and deadlines start none.
 */
#include "update/manifest_fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/build_settings.h"
#include "tests/support/enum_words.h"
#include "tests/support/env_guard.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Update {
namespace {

using Testing::EnvGuard;
using Testing::HttpResponseText;
using Testing::ReadFile;
using Testing::ScriptedConnection;
using Testing::ScriptedHttpsServer;
using Testing::TempDir;
using Testing::WriteFile;
namespace fs = std::filesystem;

// The path below the content origin that DefaultManifestFetchRequest uses; SetUpTestSuite also
// serves the manifest there.
constexpr std::string_view kManifestPath = "/gloamvale/manifests/dev/launcher_manifest_v1.json";

// File names in one folder, in the iterator's order; a missing folder gives an empty list because
// the error_code overload does not throw.
std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(ManifestFetchSettingsTest, DefaultRequest) {
    EnvGuard env;
    // Unsetting the test URL variable keeps a test-build override from replacing the default URL.
    env.Unset("GLOAMVALE_TEST_MANIFEST_URL");
    // Pinning the cache folder makes cacheDirectory predictable on any host.
    env.Set("GLOAMVALE_CACHE_DIR", "/pinned/cache");
    const ManifestFetchRequest request = DefaultManifestFetchRequest();
    EXPECT_EQ(request.url, std::string(BuildSettings::kContentOrigin) + std::string(kManifestPath));
    EXPECT_EQ(request.cacheDirectory, "/pinned/cache");
    EXPECT_EQ(request.cacheFileName, "launcher_manifest_v1.cache.json");
    EXPECT_EQ(request.maxAttempts, 3);
    EXPECT_EQ(request.timeoutMs, 15000);
    EXPECT_EQ(request.maxBytes, 1048576u);
    EXPECT_TRUE(request.allowCacheFallback);
    EXPECT_FALSE(request.offlineOnly);
    EXPECT_EQ(DescribeManifestFetch(),
              "Launcher manifest fetch retrieves 127.0.0.1 manifest text over verified "
              "HTTPS with cache fallback.");
}

TEST(ManifestFetchSettingsTest, CacheDirectoryResolution) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> set;
        std::string expected;
    };
    // Each case removes the source that won in the case above and expects the next one in
    // precedence.
    const std::vector<Case> cases = {
        {{{"GLOAMVALE_CACHE_DIR", "relative/cache"}, {"LOCALAPPDATA", "/lad"}}, "relative/cache"},
        {{{"LOCALAPPDATA", "/lad"}, {"XDG_CACHE_HOME", "/xdg"}}, "/lad/Gloamvale/Cache"},
        {{{"XDG_CACHE_HOME", "/xdg"}}, "/xdg/Gloamvale"},
        {{{"HOME", "/home/player"}}, "/home/player/.cache/Gloamvale"},
        // A relative XDG_CACHE_HOME is ignored, as the base-directory rules say.
        {{{"XDG_CACHE_HOME", "xdg"}, {"HOME", "/home/player"}}, "/home/player/.cache/Gloamvale"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        // HOME is not cleared, so only the cases that set it depend on it.
        for (const char* name : {"GLOAMVALE_CACHE_DIR", "LOCALAPPDATA", "XDG_CACHE_HOME"}) {
            env.Unset(name);
        }
        for (const auto& [name, value] : c.set) {
            env.Set(name, value);
        }
        EXPECT_EQ(ResolveCacheDirectory(), c.expected);
    }
}

TEST(ManifestFetchSettingsTest, SafeCacheFileNames) {
    struct Case {
        std::string name;
        bool safe;
    };
    // The refused names cover each check in IsSafeCacheFileName: empty, the two dot names, a
    // slash, a backslash, an absolute path and a trailing separator.
    const std::vector<Case> cases = {
        {"launcher_manifest_v1.cache.json", true},
        {"launcher_manifest_v1.sig.cache.txt", true},
        {"..cache", true},
        {"", false},
        {".", false},
        {"..", false},
        {"sub/launcher_manifest_v1.cache.json", false},
        {"sub\\cache.json", false},
        {"/abs/cache.json", false},
        {"cache/", false},
    };
    for (const Case& c : cases) {
        // Streaming the name shows which case failed.
        EXPECT_EQ(IsSafeCacheFileName(c.name), c.safe) << c.name;
    }
}

TEST(ManifestCacheFileTest, WriteReplacesAtomicallyAndLeavesNoTemporaryFiles) {
    TempDir temp;
    const fs::path path = temp / "a" / "b" / "cache.json";
    // The missing parent folders a and b are created by the writer.
    ASSERT_TRUE(WriteManifestCacheAtomically(path, "first"));
    // WriteManifestCache returns an error code, so ASSERT_FALSE means the write succeeded.
    ASSERT_FALSE(WriteManifestCache(path, "second text"));
    EXPECT_EQ(ReadFile(path), "second text");
    // Only the cache file remains: neither write left its temporary behind.
    EXPECT_EQ(FilesIn(temp / "a" / "b"), std::vector<std::string>{"cache.json"});
    std::string text;
    ASSERT_TRUE(ReadManifestCache(path, text));
    EXPECT_EQ(text, "second text");

    // A folder in the way of the parent folder or of the file itself fails without damage.
    WriteFile(temp / "file", "x");
    // A regular file standing where a parent folder should be makes the write return an error.
    EXPECT_TRUE(WriteManifestCache(temp / "file" / "cache.json", "t"));
    fs::create_directories(temp / "dir-target");
    // A folder at the target path is not replaced by the file; both entry points report the
    // failure.
    EXPECT_TRUE(WriteManifestCache(temp / "dir-target", "t"));
    EXPECT_FALSE(WriteManifestCacheAtomically(temp / "dir-target", "t"));
    // The folder in the way is left as it was.
    EXPECT_EQ(FilesIn(temp / "dir-target").size(), 0u);
    EXPECT_EQ(FilesIn(temp.path()).size(), 3u);  // a, file, dir-target: no temporary left over
}

TEST(ManifestCacheFileTest, ConcurrentWritersNeverMixTheirTexts) {
    TempDir temp;
    const fs::path path = temp / "cache.json";
    // Different lengths and letters mean that any mix of the two texts equals neither string.
    const std::string first(200000, 'a');
    const std::string second(100000, 'b');
    std::atomic<bool> allWritten{true};
    const auto writer = [&](const std::string& text) {
        for (int i = 0; i < 40; ++i) {
            if (WriteManifestCache(path, text)) {
                // Atomic because both threads may clear it.
                allWritten = false;
            }
            const std::string seen = ReadFile(path);
            // Every read must find one complete text, which depends on each writer having a
            // temporary file of its own.
            if (seen != first && seen != second) {
                allWritten = false;
            }
        }
    };
    std::thread a(writer, first);
    std::thread b(writer, second);
    a.join();
    b.join();
    EXPECT_TRUE(allWritten);
    // Eighty writes leave only the cache file, with no temporaries.
    EXPECT_EQ(FilesIn(temp.path()), std::vector<std::string>{"cache.json"});
}

TEST(ManifestCacheFileTest, ReadRefusesWhatIsNotAUsableCache) {
    TempDir temp;
    std::string text = "unchanged";
    // `text` must still read "unchanged" after every refusal below.
    EXPECT_FALSE(ReadManifestCache(temp / "missing", text));
    WriteFile(temp / "empty", "");
    EXPECT_FALSE(ReadManifestCache(temp / "empty", text));
    // A folder is not a regular file.
    EXPECT_FALSE(ReadManifestCache(temp.path(), text));
    // A FIFO with no writer would block an ordinary open; the read has to refuse it at once.
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadManifestCache(temp / "fifo", text));  // returns at once, no writer needed
    // One byte over the 8388608 cap is refused, while a file of exactly the cap is read in full.
    WriteFile(temp / "huge", std::string(8388609, 'x'));
    EXPECT_FALSE(ReadManifestCache(temp / "huge", text));
    EXPECT_EQ(text, "unchanged");
    WriteFile(temp / "limit", std::string(8388608, 'y'));
    EXPECT_TRUE(ReadManifestCache(temp / "limit", text));
    EXPECT_EQ(text.size(), 8388608u);
}

class ManifestFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One content root and server for the whole suite; each test still gets its own cache
        // folder through cache_.
        root_ = std::make_unique<TempDir>("gloamvale-www");
        WriteFile(*root_ / "gloamvale" / "manifests" / "dev" / "launcher_manifest_v1.json", Manifest());
        // Bodies at the 1 MiB default and the 8 MiB cap, and one byte past each, for
        // BodyLimitClamps.
        WriteFile(*root_ / "mib.json", std::string(1048576, 'm'));
        WriteFile(*root_ / "mib-plus-one.json", std::string(1048577, 'm'));
        WriteFile(*root_ / "eight-mib.json", std::string(8388608, 'e'));
        WriteFile(*root_ / "eight-mib-plus-one.json", std::string(8388609, 'e'));
        server_ = std::make_unique<Testing::NginxServer>(root_->path());
    }
    static void TearDownTestSuite() {
        server_.reset();
        root_.reset();
    }
    // A server that failed to start fails each test at setup instead of showing up as network
    // errors.
    void SetUp() override { ASSERT_TRUE(server_->running()); }

    static std::string Manifest() { return "{\"schemaVersion\":1,\"channel\":\"dev\"}\n"; }

    ManifestFetchRequest Request(std::string url) const {
        ManifestFetchRequest request;
        request.url = std::move(url);
        // The Cache subfolder does not exist until the first write creates it.
        request.cacheDirectory = (cache_ / "Cache").string();
        request.cacheFileName = std::string(kManifestCacheFileName);
        return request;
    }
    fs::path CacheFile() const { return cache_ / "Cache" / std::string(kManifestCacheFileName); }

    // Not static, so each test starts with an empty cache folder.
    TempDir cache_{"gloamvale-cache"};
    static inline std::unique_ptr<TempDir> root_;
    static inline std::unique_ptr<Testing::NginxServer> server_;
};

// One cache file carries three phases: a fetch that writes it, a 404 served from it, then the same
// 404 with fallback off.
TEST_F(ManifestFetchTest, FetchWritesCacheThatLaterFallsBack) {
    const ManifestFetchResult fetched = FetchLauncherManifest(Request(server_->Url(kManifestPath)));
    ASSERT_TRUE(fetched.ok) << fetched.message;
    EXPECT_TRUE(fetched.fetchedFromNetwork);
    EXPECT_EQ(fetched.status, ManifestFetchStatus::Fetched);
    EXPECT_EQ(fetched.httpStatus, 200);
    EXPECT_EQ(fetched.attempts, 1);
    EXPECT_EQ(fetched.netError, "ok");
    EXPECT_EQ(fetched.text, Manifest());
    EXPECT_TRUE(fetched.cacheWritten);
    EXPECT_EQ(fetched.cachePath, CacheFile().string());
    EXPECT_EQ(ReadFile(CacheFile()), Manifest());
    EXPECT_EQ(fetched.message, "Manifest fetched and cached.");
    // A URL with no credentials and no query comes back unchanged after redaction.
    EXPECT_EQ(fetched.url, server_->Url(kManifestPath));
    EXPECT_EQ(FormatManifestFetchSummary(fetched),
              "Manifest fetch: fetched (attempts=1, http=200, net=ok, bytes=" + std::to_string(Manifest().size()) +
                  ", cache-write=ok). Real manifest fetch validated");

    // The query carries a token so the recorded URL shows the redaction.
    ManifestFetchRequest missing = Request(server_->Url("/gone.json?token=abc"));
    missing.maxAttempts = 2;
    const ManifestFetchResult served = FetchLauncherManifest(missing);
    ASSERT_TRUE(served.ok);
    EXPECT_FALSE(served.fetchedFromNetwork);
    EXPECT_EQ(served.status, ManifestFetchStatus::ServedFromCache);
    // Both attempts ran: a 404 is retried, unlike the URL errors.
    EXPECT_EQ(served.attempts, 2);
    EXPECT_EQ(served.httpStatus, 404);
    EXPECT_EQ(served.netError, "http-error-status");
    EXPECT_EQ(served.text, Manifest());
    EXPECT_EQ(served.cachePath, CacheFile().string());
    // Serving from the cache writes nothing.
    EXPECT_FALSE(served.cacheWritten);
    EXPECT_EQ(served.url, server_->Url("/gone.json?<redacted>"));
    EXPECT_EQ(served.message, "Network manifest unavailable; using last fetched cached manifest text.");
    EXPECT_EQ(FormatManifestFetchSummary(served),
              "Manifest fetch: served-from-cache (attempts=2, http=404, net=http-error-status, bytes=" +
                  std::to_string(Manifest().size()) + ", cache-write=not-written). Real manifest fetch validated");

    // Copying `missing` keeps the same 404 URL; only fallback and attempts change.
    ManifestFetchRequest noFallback = missing;
    noFallback.allowCacheFallback = false;
    noFallback.maxAttempts = 1;
    const ManifestFetchResult unavailable = FetchLauncherManifest(noFallback);
    EXPECT_FALSE(unavailable.ok);
    EXPECT_EQ(unavailable.status, ManifestFetchStatus::Unavailable);
    // No source gave any text, so cachePath stays empty.
    EXPECT_TRUE(unavailable.cachePath.empty());
    EXPECT_EQ(unavailable.message, "Manifest unavailable and no cached manifest exists.");
}

// A caller that writes the cache itself once it trusts the text gets the
// text alone; the cached text stays what it was.
TEST_F(ManifestFetchTest, AFetchWithoutCacheWritingLeavesTheCache) {
    // A text already in the cache that this fetch must not overwrite.
    WriteFile(CacheFile(), "the last trusted text");
    ManifestFetchRequest request = Request(server_->Url(kManifestPath));
    request.writeCache = false;
    const ManifestFetchResult fetched = FetchLauncherManifest(request);
    ASSERT_TRUE(fetched.ok) << fetched.message;
    EXPECT_EQ(fetched.text, Manifest());
    EXPECT_FALSE(fetched.cacheWritten);
    EXPECT_TRUE(fetched.cachePath.empty());
    EXPECT_EQ(ReadFile(CacheFile()), "the last trusted text");
}

TEST_F(ManifestFetchTest, OfflineOnlyUsesTheCacheWithoutRequests) {
    ManifestFetchRequest request = Request(server_->Url("/never-requested.json"));
    request.offlineOnly = true;
    // With no cache file yet, offline-only gives Unavailable and zero attempts.
    const ManifestFetchResult none = FetchLauncherManifest(request);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.status, ManifestFetchStatus::Unavailable);
    EXPECT_EQ(none.netError, "offline-only");
    EXPECT_EQ(none.attempts, 0);

    WriteFile(CacheFile(), "cached text");
    const ManifestFetchResult served = FetchLauncherManifest(request);
    EXPECT_TRUE(served.ok);
    EXPECT_EQ(served.status, ManifestFetchStatus::ServedFromCache);
    EXPECT_EQ(served.text, "cached text");
    EXPECT_EQ(served.attempts, 0);
    // netError still reports offline-only when the cache answers.
    EXPECT_EQ(served.netError, "offline-only");
    // The access log proves no request reached the server.
    EXPECT_EQ(server_->AccessLog().find("never-requested"), std::string::npos);

    WriteFile(CacheFile(), "");  // an empty cache file is no cache
    EXPECT_EQ(FetchLauncherManifest(request).status, ManifestFetchStatus::Unavailable);
}

TEST_F(ManifestFetchTest, BodyLimitClamps) {
    struct Case {
        std::string path;
        std::uint64_t maxBytes;
        bool ok;
    };
    // A limit of 0 means 1 MiB, so 1048576 bytes pass and one more fails; 100000000 is cut to
    // 8388608 with the same boundary; an explicit 1048575 is kept, so the 1 MiB body fails.
    const std::vector<Case> cases = {
        {"/mib.json", 0, true},
        {"/mib-plus-one.json", 0, false},
        {"/eight-mib.json", 100000000, true},
        {"/eight-mib-plus-one.json", 100000000, false},
        {"/mib.json", 1048575, false},
    };
    for (const Case& c : cases) {
        ManifestFetchRequest request = Request(server_->Url(c.path));
        request.maxBytes = c.maxBytes;
        // One attempt and no fallback, so only the body limit decides the outcome.
        request.maxAttempts = 1;
        request.allowCacheFallback = false;
        const ManifestFetchResult result = FetchLauncherManifest(request);
        EXPECT_EQ(result.ok, c.ok) << c.path << " " << c.maxBytes;
        if (!c.ok) {
            EXPECT_EQ(result.netError, "response-too-large") << c.path;
        }
    }
}

TEST_F(ManifestFetchTest, GatesStopBeforeAnyRequestAndLeaveTheCache) {
    // A cache file already present must survive every refused request.
    WriteFile(CacheFile(), "cached text");
    // Plain http is refused by the gate before any connection, so the port is never dialed.
    const ManifestFetchResult insecure = FetchLauncherManifest(Request("http://127.0.0.1:1/launcher_manifest_v1.json"));
    EXPECT_FALSE(insecure.ok);
    EXPECT_EQ(insecure.status, ManifestFetchStatus::InvalidUrl);
    EXPECT_EQ(insecure.url, "<rejected>");
    EXPECT_EQ(insecure.netError, "insecure-url-blocked");
    EXPECT_EQ(insecure.attempts, 0);
    EXPECT_TRUE(insecure.text.empty());
    EXPECT_EQ(insecure.message, "Manifest URL rejected by the HTTPS safety gate.");
    EXPECT_EQ(ReadFile(CacheFile()), "cached text");

    const ManifestFetchResult credentials =
        FetchLauncherManifest(Request("https://user:pw@127.0.0.1:1/launcher_manifest_v1.json"));
    EXPECT_EQ(credentials.netError, "credential-in-url-blocked");

    // Each bad name is refused before the URL is checked, so url stays empty.
    for (const std::string name : {"sub/launcher_manifest_v1.cache.json", "..", ".", "/abs.json"}) {
        ManifestFetchRequest request = Request(server_->Url("/gate-check.json"));
        request.cacheFileName = name;
        const ManifestFetchResult result = FetchLauncherManifest(request);
        EXPECT_EQ(result.status, ManifestFetchStatus::InvalidCachePath) << name;
        EXPECT_EQ(result.netError, "not-attempted");
        EXPECT_TRUE(result.url.empty());
        EXPECT_TRUE(result.cachePath.empty());
        EXPECT_EQ(result.message, "Manifest cache path rejected by the cache safety gate.");
    }
    ManifestFetchRequest noFolder = Request(server_->Url("/gate-check.json"));
    // An empty cacheDirectory is refused the same way as a bad name.
    noFolder.cacheDirectory.clear();
    EXPECT_EQ(FetchLauncherManifest(noFolder).status, ManifestFetchStatus::InvalidCachePath);
    // None of the gated requests reached the server.
    EXPECT_EQ(server_->AccessLog().find("gate-check"), std::string::npos);
}

TEST_F(ManifestFetchTest, FailedCacheWriteDoesNotFailTheFetch) {
    ManifestFetchRequest request = Request(server_->Url(kManifestPath));
    // A regular file where the cache folder should be makes the write fail, while the fetch itself
    // still succeeds.
    WriteFile(cache_ / "blocked", "a file where the cache folder should be");
    request.cacheDirectory = (cache_ / "blocked").string();
    const ManifestFetchResult result = FetchLauncherManifest(request);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, ManifestFetchStatus::Fetched);
    EXPECT_FALSE(result.cacheWritten);
    EXPECT_TRUE(result.cacheWriteError) << "the writer's reason travels with the result";
    EXPECT_TRUE(result.cachePath.empty());  // no file holds the text
    EXPECT_EQ(result.message, "Manifest fetched; cache write failed.");
}

TEST(ManifestFetchRetryTest, AttemptsAreClampedAndCounted) {
    // Every connection answers 503, so each case runs all of its clamped attempts.
    ScriptedHttpsServer server(
        [](ScriptedConnection& c) { c.Send(HttpResponseText(503, "Service Unavailable", "busy")); });
    TempDir cache;
    struct Case {
        std::int32_t maxAttempts;
        std::int32_t expected;
    };
    std::size_t seen = 0;
    // 0 and -4 are raised to 1, 9 is cut to 5, and 2 stays.
    for (const Case& c : std::vector<Case>{{0, 1}, {-4, 1}, {2, 2}, {9, 5}}) {
        ManifestFetchRequest request;
        request.url = server.Url("/m.json");
        request.cacheDirectory = cache.path().string();
        request.cacheFileName = "m.cache.json";
        request.maxAttempts = c.maxAttempts;
        const ManifestFetchResult result = FetchLauncherManifest(request);
        EXPECT_EQ(result.attempts, c.expected);
        EXPECT_EQ(result.httpStatus, 503);
        EXPECT_EQ(result.netError, "http-error-status");
        // Requests counted on the server as the difference from the previous case.
        EXPECT_EQ(server.requests().size() - seen, static_cast<std::size_t>(c.expected));
        seen = server.requests().size();
    }
}

// With the defaults, all three attempts hit a refusing port and no cache exists, so the summary
// shows http=0 and lacks the validation phrase.
TEST(ManifestFetchRetryTest, RefusedConnectionsThenNoCache) {
    Testing::RefusingPort refusing;
    TempDir cache;
    ManifestFetchRequest request;
    request.url = refusing.Url("/m.json");
    request.cacheDirectory = cache.path().string();
    request.cacheFileName = "m.cache.json";
    const ManifestFetchResult result = FetchLauncherManifest(request);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(FormatManifestFetchSummary(result),
              "Manifest fetch: unavailable (attempts=3, http=0, net=connection-failed, bytes=0, "
              "cache-write=not-written).");
}

// A 200 with an empty body is not retried, even with three attempts allowed.
TEST(ManifestFetchRetryTest, EmptyBodyEndsTheLoop) {
    ScriptedHttpsServer server([](ScriptedConnection& c) { c.Send(HttpResponseText(200, "OK", "")); });
    TempDir cache;
    ManifestFetchRequest request;
    request.url = server.Url("/m.json");
    request.cacheDirectory = cache.path().string();
    request.cacheFileName = "m.cache.json";
    const ManifestFetchResult empty = FetchLauncherManifest(request);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.status, ManifestFetchStatus::EmptyResponse);
    EXPECT_EQ(empty.attempts, 1);
    EXPECT_EQ(empty.netError, "ok");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(cache / "m.cache.json"));  // an empty body is never cached

    // With an older cache in place, the same empty answer is served from it, after one more
    // request to the server.
    WriteFile(cache / "m.cache.json", "older text");
    const ManifestFetchResult served = FetchLauncherManifest(request);
    EXPECT_TRUE(served.ok);
    EXPECT_EQ(served.status, ManifestFetchStatus::ServedFromCache);
    EXPECT_EQ(served.text, "older text");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ManifestFetchRetryTest, TinyTimeoutIsRaisedToOneSecond) {
    // The answer takes a few hundred milliseconds: far above 10 ms, well
    // below the one-second floor.
    ScriptedHttpsServer server([](ScriptedConnection& c) {
        // The headers arrive at once; the body drips in, taking longer than 10 ms.
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 8\r\n\r\n");
        c.Drip("slowbody", 2, std::chrono::milliseconds(60));
    });
    TempDir cache;
    ManifestFetchRequest request;
    request.url = server.Url("/m.json");
    request.cacheDirectory = cache.path().string();
    request.cacheFileName = "m.cache.json";
    // 10 ms is raised to the 1000 ms floor, so the slow body still arrives.
    request.timeoutMs = 10;
    request.maxAttempts = 1;
    const ManifestFetchResult result = FetchLauncherManifest(request);
    EXPECT_TRUE(result.ok) << result.netError;
    EXPECT_EQ(result.text, "slowbody");
}

TEST(ManifestFetchRetryTest, NoAttemptRunsPastTheDeadlineAndTheCacheStillServes) {
    // A host that accepts and then says nothing: without a deadline each of
    // the three attempts would wait its whole fifteen seconds.
    ScriptedHttpsServer server([](ScriptedConnection& c) { c.Stall(); });
    TempDir cache;
    WriteFile(cache / "m.cache.json", "last verified text");
    ManifestFetchRequest request;
    request.url = server.Url("/m.json");
    request.cacheDirectory = cache.path().string();
    request.cacheFileName = "m.cache.json";
    // 1500 ms limits the first attempt to that much instead of its 15000 ms timeout; once it ends
    // the deadline is gone, so no second attempt starts.
    request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    const ManifestFetchResult result = FetchLauncherManifest(request);
    EXPECT_EQ(result.attempts, 1);
    // Either the stalled attempt or the deadline check that ended the loop leaves the word
    // timeout.
    EXPECT_EQ(result.netError, "timeout");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, ManifestFetchStatus::ServedFromCache);
    EXPECT_EQ(result.text, "last verified text");

    // A deadline already gone starts no request at all.
    const std::size_t seen = server.requests().size();
    // A deadline of now has already passed at the first check, so attempts stays 0 and the cache
    // answers.
    request.deadline = std::chrono::steady_clock::now();
    const ManifestFetchResult late = FetchLauncherManifest(request);
    EXPECT_EQ(late.attempts, 0);
    EXPECT_EQ(late.status, ManifestFetchStatus::ServedFromCache);
    EXPECT_EQ(server.requests().size(), seen);
}

TEST(ManifestFetchSummaryTest, StatusWords) {
    // The summary line prints the word, and callers read it: each is pinned.
    using Status = ManifestFetchStatus;
    // Each enum value is paired with its word, and "unavailable" is the word expected for values
    // outside the table.
    Testing::ExpectOneWordPerValue(Status::EmptyResponse, &ManifestFetchStatusName,
                                   {{Status::Fetched, "fetched"},
                                    {Status::ServedFromCache, "served-from-cache"},
                                    {Status::Unavailable, "unavailable"},
                                    {Status::InvalidUrl, "invalid-url"},
                                    {Status::InvalidCachePath, "invalid-cache-path"},
                                    {Status::EmptyResponse, "empty-response"}},
                                   "unavailable");
}

}  // namespace
}  // namespace Gloamvale::Update
