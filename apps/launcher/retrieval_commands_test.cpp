/*
 * Tests the launcher's retrieval commands by running the built launcher as a child process against
 * a local HTTPS server, and also checks the two download-destination functions directly. The suite
 * builds one web root once, with a folder per host holding a manifest, its detached signature and
 * package files, each folder set up to produce one outcome. Every test gets its own sandbox
 * folder, and Run points the child's home, runtime, cache and staging folders into it through
 * environment variables. GLOAMVALE_TEST_MANIFEST_URL selects which host's manifest the pipeline
 * commands read. Assertions compare exact output lines, exit codes and the files left behind.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "apps/launcher/retrieval_commands.h"
#include "core/path_output.h"
#include "tests/support/manifest_text.h"
#include "tests/support/nginx_server.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "update/installed_build.h"

namespace Gloamvale::Launcher {
namespace {

using Testing::ProgramRun;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;
namespace fs = std::filesystem;

// This is the manifest's path under a host folder. The "gloamvale" host serves the working release
// here, and the other hosts swap only the first folder.
constexpr std::string_view kManifestPath = "/gloamvale/manifests/dev/launcher_manifest_v1.json";

// Builds deterministic package bytes once, on first use. The function-local static is initialised
// thread-safely, so every reader, the scripted server included, gets the same bytes.
const std::string& Payload() {
    static const std::string payload = [] {
        // The payload is 150000 bytes; the size-mismatch hosts below state sizes 10 bytes above
        // and below this, and the scripted server drips it in tenths.
        std::string bytes(150000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 31 + 3) % 253);
        }
        return bytes;
    }();
    return payload;
}

// Each command runs as the real program in a sandbox of its own: working
// folder, per-user folders and caches all inside one temporary folder.
class RetrievalCommandTest : public ::testing::Test {
protected:
    // Builds the shared web root once for all tests. "gloamvale" is the good release and "foreign"
    // lists only another platform. "wrongsize" and "oversize" state sizes 10 bytes off the served
    // file, "sizeslip" misspells a field and "both" adds a launcher entry. "broken" lacks required
    // fields, and "unsigned" and "forged" carry no trusted signature.
    static void SetUpTestSuite() {
        www_ = std::make_unique<TempDir>("gloamvale-www");
        Testing::TestManifestPackage game;
        game.platform = std::string(Update::CurrentPlatformName());
        game.sizeBytes = Payload().size();
        WriteFile(*www_ / "gloamvale" / "manifests" / "dev" / "launcher_manifest_v1.json",
                  Testing::BuildManifestJson({game}));
        WriteFile(*www_ / "gloamvale" / "Packages" / "gloamvale_client.vdp", Payload());
        // This is the same entry but for another platform, so no package matches this build; no
        // package file is served for this host.
        Testing::TestManifestPackage foreign = game;
        foreign.platform = "another-platform";
        WriteFile(*www_ / "foreign" / "manifests" / "dev" / "launcher_manifest_v1.json",
                  Testing::BuildManifestJson({foreign}));
        Testing::TestManifestPackage wrongSize = game;
        // It states 150010 bytes while 150000 are served, so the download ends with size-mismatch
        // and leaves nothing staged.
        wrongSize.sizeBytes = Payload().size() + 10;
        WriteFile(*www_ / "wrongsize" / "manifests" / "dev" / "launcher_manifest_v1.json",
                  Testing::BuildManifestJson({wrongSize}));
        WriteFile(*www_ / "wrongsize" / "Packages" / "gloamvale_client.vdp", Payload());
        Testing::TestManifestPackage overSize = game;
        // It states 149990 bytes while 150000 are served, which the download reports as a file
        // larger than the manifest states.
        overSize.sizeBytes = Payload().size() - 10;
        WriteFile(*www_ / "oversize" / "manifests" / "dev" / "launcher_manifest_v1.json",
                  Testing::BuildManifestJson({overSize}));
        WriteFile(*www_ / "oversize" / "Packages" / "gloamvale_client.vdp", Payload());
        // A vendor's slip: the entry says "size" where the format has "sizeBytes".
        std::string sizeSlip = Testing::BuildManifestJson({game});
        // 11 is the length of "sizeBytes" with its two quotes (9 + 2), so only the first key is
        // renamed and its value stays.
        sizeSlip.replace(sizeSlip.find("\"sizeBytes\""), 11, "\"size\"");
        WriteFile(*www_ / "sizeslip" / "manifests" / "dev" / "launcher_manifest_v1.json", sizeSlip);
        // A release of both a launcher and the game, the launcher listed first.
        const std::string launcher = "a signed launcher of build 174";
        // The launcher entry carries the SHA-256 of its own bytes and build 174, and the manifest
        // is built for 174 as well; the launcher file is served at the host's top level.
        Testing::TestManifestPackage newerLauncher = Testing::LauncherManifestPackage(
            std::string(Update::CurrentPlatformName()), Testing::Sha256Hex(launcher), "174");
        newerLauncher.relativePath = "GloamvaleLauncher.exe";
        newerLauncher.sizeBytes = launcher.size();
        WriteFile(*www_ / "both" / "manifests" / "dev" / "launcher_manifest_v1.json",
                  Testing::BuildManifestJson({newerLauncher, game}, "174"));
        WriteFile(*www_ / "both" / "Packages" / "gloamvale_client.vdp", Payload());
        WriteFile(*www_ / "both" / "GloamvaleLauncher.exe", launcher);
        // This manifest has only a version and a channel, so the parser reports missing required
        // fields, the first being schemaVersion.
        WriteFile(*www_ / "broken" / "manifests" / "dev" / "launcher_manifest_v1.json",
                  "{\"manifestVersion\": 1, \"channel\": \"dev\"}");
        // The content host publishes each manifest with its detached signature
        // by the test build's trust key.
        for (const char* host : {"gloamvale", "foreign", "wrongsize", "oversize", "sizeslip", "broken", "both"}) {
            // Writes a detached signature by the test key beside each listed manifest; "unsigned"
            // and "forged" are not in this list.
            Testing::WriteSignatureFile(Testing::TestSigningKey(),
                                        *www_ / host / "manifests" / "dev" / "launcher_manifest_v1.json");
        }
        // Untrusted manifests offering a package: one without a signature, one
        // signed by a key that no build trusts.
        for (const char* host : {"unsigned", "forged"}) {
            // These hosts offer a real package, so a command that skipped the signature would go
            // on to download it; the access-log check later shows that no such request is made.
            WriteFile(*www_ / host / "manifests" / "dev" / "launcher_manifest_v1.json",
                      Testing::BuildManifestJson({game}, "2147483647"));
            WriteFile(*www_ / host / "Packages" / "gloamvale_client.vdp", Payload());
        }
        // The forged host's signature is by a freshly generated key, so a signature file exists
        // but fails verification.
        Testing::WriteSignatureFile(Testing::GenerateSigningKey(),
                                    *www_ / "forged" / "manifests" / "dev" / "launcher_manifest_v1.json");
        // The server starts only after every file is in place.
        server_ = std::make_unique<Testing::NginxServer>(www_->path());
    }
    // The server is stopped before the web root it serves is removed.
    static void TearDownTestSuite() {
        server_.reset();
        www_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(server_->running());
        // The runtime folder is created per test and given owner-only permissions. Run points
        // XDG_RUNTIME_DIR at it, and the download smoke's default staging root lies under it.
        fs::create_directories(sandbox_ / "runtime");
        fs::permissions(sandbox_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Each env entry replaces any default with the same name, matched on the text up to and
    // including '='. So "GLOAMVALE_CACHE_DIR=/x" drops the default cache entry, while a name not
    // among the defaults, such as GLOAMVALE_TEST_MANIFEST_URL, is just appended.
    ProgramRun Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
        Testing::ProgramOptions options;
        options.workingDirectory = sandbox_.path();
        options.setEnv = {"HOME=" + (sandbox_ / "home").string(), "XDG_RUNTIME_DIR=" + (sandbox_ / "runtime").string(),
                          "GLOAMVALE_CACHE_DIR=" + (sandbox_ / "cache").string(),
                          "GLOAMVALE_UPDATE_STAGING_DIR=" + (sandbox_ / "staging").string(),
                          "LOCALAPPDATA=" + (sandbox_ / "local").string()};
        // These are unset so that values from the test runner's own environment cannot redirect
        // the child's cache, data or manifest source.
        options.unsetEnv = {"XDG_CACHE_HOME", "XDG_DATA_HOME", "GLOAMVALE_TEST_MANIFEST_URL"};
        for (const std::string& entry : env) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            std::erase_if(options.setEnv, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            options.setEnv.push_back(entry);
        }
        return Testing::RunProgram(Testing::BuiltProgram("GloamvaleLauncher.exe"), args, options);
    }
    static std::string ManifestUrlEnv(std::string_view url) {
        return "GLOAMVALE_TEST_MANIFEST_URL=" + std::string(url);
    }

    // sandbox_ is new for each test, while the web root and the server are shared by the whole
    // suite.
    TempDir sandbox_{"gloamvale-launcher"};
    static inline std::unique_ptr<TempDir> www_;
    static inline std::unique_ptr<Testing::NginxServer> server_;
};

TEST_F(RetrievalCommandTest, NetSmokeSelfTestAndLiveRequest) {
    const std::vector<std::string> selfTest = {
        "Gloamvale HTTPS client enforces TLS verification and HTTPS-only, credential-free URLs.",
        "[pass] url-policy expected=ok actual=ok",
        "[pass] url-policy expected=insecure-url-blocked actual=insecure-url-blocked",
        "[pass] url-policy expected=credential-in-url-blocked actual=credential-in-url-blocked",
        "[pass] url-policy expected=invalid-url actual=invalid-url",
    };
    // With no --url the command runs only the URL policy self-test: the four case lines between a
    // heading and a closing line.
    const ProgramRun plain = Run({"--net-smoke"});
    EXPECT_EQ(plain.exitCode, 0);
    std::vector<std::string> expected = selfTest;
    expected.push_back("Platform HTTP/TLS client boundary validated");
    EXPECT_EQ(Testing::SplitLines(plain.out), expected);

    // "--url" as the last argument reads as empty: no live request.
    EXPECT_EQ(Testing::SplitLines(Run({"--net-smoke", "--url"}).out), expected);

    // Against a port that refuses connections the exit code stays 0 and the output grows to seven
    // lines, with the live request at index 5. The query string is printed as "<redacted>".
    Testing::RefusingPort refusing;
    const ProgramRun refused = Run({"--net-smoke", "--url", refusing.Url("/health?token=abc")});
    EXPECT_EQ(refused.exitCode, 0);
    const std::vector<std::string> lines = Testing::SplitLines(refused.out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5],
              "live-get url=" + refusing.Url("/health?<redacted>") + " result=connection-failed status=0 bytes=0");

    const std::string manifest = ReadFile(*www_ / "gloamvale" / "manifests" / "dev" / "launcher_manifest_v1.json");
    // Options may come before the command name; the reported byte count equals the size of the
    // served manifest file.
    const ProgramRun live = Run({"--url", server_->Url(kManifestPath), "--net-smoke"});
    EXPECT_EQ(live.exitCode, 0);
    EXPECT_EQ(Testing::SplitLines(live.out).at(5),
              "live-get url=" + server_->Url(kManifestPath) +
                  " result=ok status=200 bytes=" + std::to_string(manifest.size()));
}

// Staging-other shares the root's name as a prefix but is a sibling, so it must be blocked. An
// existing folder as the destination and lexical ".." steps are judged by the same table.
TEST(DownloadSmokeDestinationTest, DestinationTable) {
    TempDir temp;
    const fs::path root = temp / "Staging";
    fs::create_directories(root / "folder");
    fs::create_directories(temp / "Staging-other");
    struct Case {
        fs::path destination;
        Update::HttpError expected;
    };
    const std::vector<Case> cases = {
        {root / "Packages" / "client.vdp", Update::HttpError::Ok},
        {root / "a.bin", Update::HttpError::Ok},
        {root / "x" / ".." / "a.bin", Update::HttpError::Ok},
        {"", Update::HttpError::UnsafeDestinationBlocked},
        {root / "dir" / "", Update::HttpError::UnsafeDestinationBlocked},
        {root / ".", Update::HttpError::UnsafeDestinationBlocked},
        {root / "..", Update::HttpError::UnsafeDestinationBlocked},
        {root / "client.vdp.part", Update::HttpError::UnsafeDestinationBlocked},
        {root / "folder", Update::HttpError::UnsafeDestinationBlocked},
        {root, Update::HttpError::UnsafeDestinationBlocked},
        {temp / "Staging-other" / "a.bin", Update::HttpError::UnsafeDestinationBlocked},
        {temp / "a.bin", Update::HttpError::UnsafeDestinationBlocked},
        {root / ".." / "a.bin", Update::HttpError::UnsafeDestinationBlocked},
        {temp / "STAGING" / "a.bin", Update::HttpError::UnsafeDestinationBlocked},  // paths are case-sensitive
        {"/etc/a.bin", Update::HttpError::UnsafeDestinationBlocked},
        // Without confinement only the name and folder rules apply.
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckDownloadDestination(c.destination, root), c.expected) << c.destination;
    }
}

TEST(DownloadSmokeDestinationTest, RootSpellingsAndEmptyRoot) {
    TempDir temp;
    fs::path root;
    // An empty approved root blocks every destination.
    EXPECT_EQ(CheckDownloadDestination(temp / "a.bin", {}), Update::HttpError::UnsafeDestinationBlocked);

    // A trailing separator on the root does not change the result.
    root = temp.path().string() + "/";
    EXPECT_EQ(CheckDownloadDestination(temp / "a.bin", root), Update::HttpError::Ok);

    // The file-system root confines nothing, so it approves nothing.
    root = "/";
    EXPECT_EQ(CheckDownloadDestination(temp / "a.bin", root), Update::HttpError::UnsafeDestinationBlocked);
    EXPECT_EQ(CheckDownloadDestination("/a.bin", root), Update::HttpError::UnsafeDestinationBlocked);

    // A relative root and destination are made absolute against the current folder.
    Testing::ScopedCurrentDirectory cwd(temp.path());
    // With the current folder at temp, the relative root "stage" and "stage/a.bin" are compared as
    // temp/stage and temp/stage/a.bin. So the absolute spelling passes as well, and "other/a.bin"
    // does not.
    root = "stage";
    EXPECT_EQ(CheckDownloadDestination("stage/a.bin", root), Update::HttpError::Ok);
    EXPECT_EQ(CheckDownloadDestination(temp / "stage" / "a.bin", root), Update::HttpError::Ok);
    EXPECT_EQ(CheckDownloadDestination("other/a.bin", root), Update::HttpError::UnsafeDestinationBlocked);
}

// The staging root confines by where files really land, not by how the path
// is spelled.
TEST(DownloadSmokeDestinationTest, LinksCannotLeadTheDownloadOutOfTheStagingRoot) {
    TempDir stage("gloamvale-stage");
    TempDir elsewhere("gloamvale-elsewhere");
    fs::create_directories(stage / "real");
    // Packages is a link out of the staging root, alias is a link to a folder inside it, and
    // linked-root is a link standing in for the root itself.
    fs::create_symlink(elsewhere.path(), stage / "Packages");
    fs::create_symlink(stage / "real", stage / "alias");
    fs::create_symlink(elsewhere.path(), stage / "linked-root");
    const struct {
        std::string name;
        fs::path root;
        fs::path destination;
        bool allowed;
    } cases[] = {
        {"a folder inside links out", stage.path(), stage / "Packages" / "blob.bin", false},
        {"a folder below a link out", stage.path(), stage / "Packages" / "sub" / "blob.bin", false},
        {"the staging root is a link", stage / "linked-root", stage / "linked-root" / "blob.bin", false},
        {"a link that stays inside", stage.path(), stage / "alias" / "blob.bin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the alias case passes, because its resolved folder still lies within the resolved
        // root.
        EXPECT_EQ(ResolvedWithinApprovedRoot(c.destination, c.root), c.allowed);
    }
}

TEST_F(RetrievalCommandTest, DownloadSmokePolicyOnly) {
    // Without --url the smoke only checks its default destination under
    // $XDG_RUNTIME_DIR/Gloamvale/DownloadSmoke, prints usage and exits 0 without creating that
    // root.
    const ProgramRun run = Run({"--download-smoke"});
    EXPECT_EQ(run.exitCode, 0);
    const fs::path root = sandbox_ / "runtime" / "Gloamvale" / "DownloadSmoke";
    EXPECT_EQ(Testing::SplitLines(run.out),
              (std::vector<std::string>{
                  "download-staging-root=" + Core::FormatQuotedPath(root),
                  "download-destination=" + Core::FormatQuotedPath(root / "download-smoke.bin"),
                  "[pass] download-destination-policy actual=ok",
                  "download-smoke usage: --download-smoke --url <https-url> --staging-root <safe-root> --out "
                  "<relative-file>",
                  "HTTP download to file validated",
              }));
    EXPECT_FALSE(fs::exists(root));

    // An absolute --out outside the default root fails the policy line at index 2, and the command
    // exits 1.
    const ProgramRun outside = Run({"--download-smoke", "--out", (sandbox_ / "elsewhere.bin").string()});
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_EQ(Testing::SplitLines(outside.out).at(2),
              "[FAIL] download-destination-policy actual=unsafe-destination-blocked");
}

TEST_F(RetrievalCommandTest, DownloadSmokeDownloadsIntoTheStagingRoot) {
    const std::string url = server_->Url("/gloamvale/Packages/gloamvale_client.vdp");
    // The relative staging root and --out resolve against the sandbox working folder, and the
    // missing sub folder is created for the download.
    const ProgramRun run = Run({"--download-smoke", "--url", url, "--staging-root", "stage", "--out", "sub/c.vdp"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadFile(sandbox_ / "stage" / "sub" / "c.vdp"), Payload());
    // Progress updates end in a carriage return, so the final one is searched in the raw output.
    EXPECT_NE(run.out.find("download progress: " + std::to_string(Payload().size()) + " / " +
                           std::to_string(Payload().size()) + " bytes\r"),
              std::string::npos);
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_GE(lines.size(), 2u);
    // The result line shows the destination as the relative path stage/sub/c.vdp, next to the full
    // byte count and resumed=false.
    EXPECT_EQ(lines[lines.size() - 2], "download url=" + url + " result=ok status=200 bytes=" +
                                           std::to_string(Payload().size()) + " resumed=false path=stage/sub/c.vdp");
    EXPECT_EQ(lines.back(), "HTTP download to file validated");

    // The download's own check refuses a destination outside the root.
    const ProgramRun refused =
        Run({"--download-smoke", "--url", url, "--staging-root", "stage", "--out", (sandbox_ / "x.vdp").string()});
    // The destination check fails before any transfer, so status and byte count are 0 and no file
    // appears.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("result=unsafe-destination-blocked status=0 bytes=0"), std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox_ / "x.vdp"));
}

TEST_F(RetrievalCommandTest, ManifestFetchThenCacheFallback) {
    const std::string manifest = ReadFile(*www_ / "gloamvale" / "manifests" / "dev" / "launcher_manifest_v1.json");
    const std::string cacheFile = (sandbox_ / "cache" / "launcher_manifest_v1.cache.json").string();
    // A successful fetch writes the manifest to launcher_manifest_v1.cache.json under
    // GLOAMVALE_CACHE_DIR, whose bytes are compared below.
    const ProgramRun fetched = Run({"--manifest-fetch"}, {ManifestUrlEnv(server_->Url(kManifestPath))});
    EXPECT_EQ(fetched.exitCode, 0);
    EXPECT_EQ(Testing::SplitLines(fetched.out),
              (std::vector<std::string>{
                  "Launcher manifest fetch retrieves 127.0.0.1 manifest text over verified HTTPS with cache fallback.",
                  "source=" + server_->Url(kManifestPath),
                  "cache=" + cacheFile,
                  "Manifest fetch: fetched (attempts=1, http=200, net=ok, bytes=" + std::to_string(manifest.size()) +
                      ", cache-write=ok). Real manifest fetch validated",
              }));
    EXPECT_EQ(ReadFile(cacheFile), manifest);

    Testing::RefusingPort refusing;
    // With the host refusing, three attempts fail. The copy cached by the first run is then served
    // with exit code 0 and no cache write.
    const ProgramRun served = Run({"--manifest-fetch"}, {ManifestUrlEnv(refusing.Url(kManifestPath))});
    EXPECT_EQ(served.exitCode, 0);
    EXPECT_EQ(Testing::SplitLines(served.out).at(3),
              "Manifest fetch: served-from-cache (attempts=3, http=0, net=connection-failed, "
              "bytes=" +
                  std::to_string(manifest.size()) + ", cache-write=not-written). Real manifest fetch validated");

    // Without a cache file the fetch fails with exit code 1, and the cache line is printed empty.
    fs::remove(cacheFile);
    const ProgramRun none = Run({"--manifest-fetch"}, {ManifestUrlEnv(refusing.Url(kManifestPath))});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(Testing::SplitLines(none.out).at(2), "cache=");
}

TEST_F(RetrievalCommandTest, ManifestParseReportsSummaryAndIssues) {
    // --manifest-parse fetches first, so the fetch summary comes before the parse summary.
    const ProgramRun parsed = Run({"--manifest-parse"}, {ManifestUrlEnv(server_->Url(kManifestPath))});
    EXPECT_EQ(parsed.exitCode, 0) << parsed.out;
    std::vector<std::string> lines = Testing::SplitLines(parsed.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Manifest fetch: fetched (", 0), 0u);
    EXPECT_EQ(lines[1],
              "Manifest parse: parsed (schema=1, manifest=1, channel=dev, build=180, packages=1, "
              "issues=0). Manifest parser and schema validation validated");

    const ProgramRun broken =
        Run({"--manifest-parse"}, {ManifestUrlEnv(server_->Url("/broken/manifests/dev/launcher_manifest_v1.json"))});
    EXPECT_EQ(broken.exitCode, 1);
    lines = Testing::SplitLines(broken.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("Manifest parse: missing-required-field (schema=0, manifest=1, channel=dev", 0), 0u);
    EXPECT_EQ(lines[2],
              "manifest-issue code=missing-required-field field=schemaVersion message=Manifest is missing a "
              "required field.");
    // Every line after the two summaries is one issue.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("manifest-issue code=", 0), 0u) << lines[i];
    }

    // A finding inside an entry is printed with its bare key.
    const ProgramRun slip =
        Run({"--manifest-parse"}, {ManifestUrlEnv(server_->Url("/sizeslip/manifests/dev/launcher_manifest_v1.json"))});
    EXPECT_EQ(slip.exitCode, 1);
    lines = Testing::SplitLines(slip.out);
    ASSERT_EQ(lines.size(), 3u) << slip.out;
    EXPECT_EQ(lines[2],
              "manifest-issue code=missing-required-field field=sizeBytes message=Manifest is missing a required "
              "field.");

    // A failed fetch prints its summary only.
    Testing::RefusingPort refusing;
    // Earlier runs in this test cached the good manifest, so the cache folder is pointed at an
    // empty place to make the fetch fail outright; then only the fetch summary is printed.
    const ProgramRun unavailable = Run({"--manifest-parse"}, {ManifestUrlEnv(refusing.Url(kManifestPath)),
                                                              "GLOAMVALE_CACHE_DIR=" + (sandbox_ / "empty").string()});
    EXPECT_EQ(unavailable.exitCode, 1);
    EXPECT_EQ(Testing::SplitLines(unavailable.out),
              (std::vector<std::string>{"Manifest fetch: unavailable (attempts=3, http=0, net=connection-failed, "
                                        "bytes=0, cache-write=not-written)."}));
}

TEST_F(RetrievalCommandTest, UpdateDecisionFromTheFetchedManifest) {
    // A decision run prints four lines: fetch, parse, installed state and decision. The installed
    // state comes from the compiled build identity.
    const ProgramRun run = Run({"--update-decision"}, {ManifestUrlEnv(server_->Url(kManifestPath))});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0].rfind("Manifest fetch: fetched (", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Manifest parse: parsed (", 0), 0u);
    EXPECT_EQ(lines[2], "installed-state-source=compiled-build-identity channel=dev platform=" +
                            std::string(Update::CurrentPlatformName()) + " configuration=Dev");
    EXPECT_EQ(lines[3].rfind("Update decision: game-update-available (", 0), 0u) << lines[3];

    const ProgramRun broken =
        Run({"--update-decision"}, {ManifestUrlEnv(server_->Url("/broken/manifests/dev/launcher_manifest_v1.json"))});
    EXPECT_EQ(broken.exitCode, 1);
    // Fetch and parse summaries, the findings as --manifest-parse prints them
    // and the first one named with its entry; no decision.
    const std::vector<std::string> brokenLines = Testing::SplitLines(broken.out);
    ASSERT_GE(brokenLines.size(), 4u) << broken.out;
    EXPECT_EQ(brokenLines[1].rfind("Manifest parse: missing-required-field (", 0), 0u) << brokenLines[1];
    // The last line is the detail line, so the loop stops one short of it.
    for (std::size_t i = 2; i + 1 < brokenLines.size(); ++i) {
        EXPECT_EQ(brokenLines[i].rfind("manifest-issue code=", 0), 0u) << brokenLines[i];
    }
    EXPECT_EQ(brokenLines.back().rfind("detail=schemaVersion: Manifest is missing a required field. (", 0), 0u)
        << brokenLines.back();

    const ProgramRun slip =
        Run({"--update-decision"}, {ManifestUrlEnv(server_->Url("/sizeslip/manifests/dev/launcher_manifest_v1.json"))});
    EXPECT_EQ(slip.exitCode, 1);
    const std::vector<std::string> slipLines = Testing::SplitLines(slip.out);
    ASSERT_EQ(slipLines.size(), 4u) << slip.out;
    EXPECT_EQ(slipLines[2],
              "manifest-issue code=missing-required-field field=sizeBytes message=Manifest is missing a required "
              "field.");
    // The detail names the entry path packages[0].sizeBytes, while the issue line above uses the
    // bare key.
    EXPECT_EQ(slipLines[3], "detail=packages[0].sizeBytes: Manifest is missing a required field.");
}

TEST_F(RetrievalCommandTest, PackageDownloadStagesThePackage) {
    // The package is staged as Packages/gloamvale_client.vdp under GLOAMVALE_UPDATE_STAGING_DIR.
    const ProgramRun run = Run({"--package-download"}, {ManifestUrlEnv(server_->Url(kManifestPath))});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const fs::path staged = sandbox_ / "staging" / "Packages" / "gloamvale_client.vdp";
    EXPECT_EQ(ReadFile(staged), Payload());
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_GE(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[2].rfind("Update decision: game-update-available (", 0), 0u) << lines[2];
    // The carriage-return progress updates stay within one split line, whose last update reports
    // the full size.
    EXPECT_EQ(lines[3].rfind("package progress: ", 0), 0u);
    EXPECT_NE(lines[3].find(std::to_string(Payload().size()) + " / " + std::to_string(Payload().size()) + " bytes\r"),
              std::string::npos);
    const std::string size = std::to_string(Payload().size());
    // The download alone runs neither trust gate, so hash-verified and signature-verified are
    // false.
    EXPECT_EQ(lines[4], "Package download: downloaded (package=gloamvale-game, expected=" + size +
                            ", observed=" + size +
                            ", resumed=false, active-install-touched=false, hash-verified=false, "
                            "signature-verified=false). Real package download validated");
    EXPECT_EQ(lines[5], "staged-path=" + staged.string());
}

// A release with a newer launcher beside the game: the update decision judges
// the launcher entry, which a fresh install takes first, while the package
// download judges and downloads the game's, as the game update does.
TEST_F(RetrievalCommandTest, APackageDownloadTakesTheGameEntryBesideANewerLauncher) {
    const std::string url = server_->Url("/both/manifests/dev/launcher_manifest_v1.json");
    // The decision reports the launcher entry, going from installed 172 to target 174.
    const ProgramRun decision = Run({"--update-decision"}, {ManifestUrlEnv(url)});
    EXPECT_EQ(decision.exitCode, 0) << decision.out;
    EXPECT_NE(decision.out.find("\nUpdate decision: launcher-update-available (installed-launcher=172, "
                                "target-launcher=174, "),
              std::string::npos)
        << decision.out;

    const ProgramRun download = Run({"--package-download"}, {ManifestUrlEnv(url)});
    EXPECT_EQ(download.exitCode, 0) << download.out;
    const std::vector<std::string> lines = Testing::SplitLines(download.out);
    ASSERT_GE(lines.size(), 6u) << download.out;
    // The download's own decision picks the game entry, so the game package is staged even though
    // a newer launcher is listed first.
    EXPECT_EQ(lines[2].rfind("Update decision: game-update-available (", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("package=gloamvale-game"), std::string::npos) << lines[2];
    const std::string size = std::to_string(Payload().size());
    EXPECT_EQ(lines[4].rfind("Package download: downloaded (package=gloamvale-game, expected=" + size, 0), 0u)
        << lines[4];
    EXPECT_EQ(ReadFile(sandbox_ / "staging" / "Packages" / "gloamvale_client.vdp"), Payload());
}

TEST_F(RetrievalCommandTest, PackageDownloadWithNothingToDownloadOrTheWrongSize) {
    // With no entry for this platform nothing is selected; that is not a failure, so the exit code
    // is 0.
    const ProgramRun none =
        Run({"--package-download"}, {ManifestUrlEnv(server_->Url("/foreign/manifests/dev/launcher_manifest_v1.json"))});
    EXPECT_EQ(none.exitCode, 0) << none.out;
    EXPECT_EQ(Testing::SplitLines(none.out).back(),
              "Package download: no-update-selected (package=none, expected=0, observed=0, resumed=false, "
              "active-install-touched=false, hash-verified=false, signature-verified=false).");

    const ProgramRun wrong = Run({"--package-download"},
                                 {ManifestUrlEnv(server_->Url("/wrongsize/manifests/dev/launcher_manifest_v1.json"))});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.out.find("Package download: size-mismatch (package=gloamvale-game, expected=" +
                             std::to_string(Payload().size() + 10) + ", observed=" + std::to_string(Payload().size())),
              std::string::npos)
        << wrong.out;
    // A size mismatch leaves nothing under the staged name.
    EXPECT_FALSE(fs::exists(sandbox_ / "staging" / "Packages" / "gloamvale_client.vdp"));

    // Served larger than stated: the line after the summary says so.
    const std::string overUrl = server_->Url("/oversize/manifests/dev/launcher_manifest_v1.json");
    const ProgramRun over = Run({"--package-download"}, {ManifestUrlEnv(overUrl)});
    EXPECT_EQ(over.exitCode, 1);
    const std::vector<std::string> overLines = Testing::SplitLines(over.out);
    ASSERT_GE(overLines.size(), 3u) << over.out;
    // The oversize notice is the line before last, and it names the stated size and the package
    // URL.
    EXPECT_EQ(overLines[overLines.size() - 2],
              "The served file is larger than the manifest states: packages[0].sizeBytes is " +
                  std::to_string(Payload().size() - 10) + " bytes for " +
                  server_->Url("/oversize/Packages/gloamvale_client.vdp") + ".")
        << over.out;
}

// The pipeline commands act only on a manifest whose detached signature the
// trust key verifies: an unsigned or forged manifest ends the command with the
// signature failure, before any decision or download.
TEST_F(RetrievalCommandTest, UntrustedManifestsDecideAndDownloadNothing) {
    struct Case {
        std::string host;
        std::string command;
        std::string signatureLine;
    };
    const std::string refused =
        "Manifest signature: signature-unavailable (manifest-source=network, "
        "signature-source=none, key-fingerprint=";
    // The unsigned host fails with signature-unavailable because there is no signature source, and
    // the forged host fails with signature-mismatch; each is tried with both the decision and the
    // download.
    const std::vector<Case> cases = {
        {"unsigned", "--update-decision", refused},
        {"unsigned", "--package-download", refused},
        {"forged", "--update-decision",
         "Manifest signature: signature-mismatch (manifest-source=network, "
         "signature-source=network, key-fingerprint="},
        {"forged", "--package-download",
         "Manifest signature: signature-mismatch (manifest-source=network, "
         "signature-source=network, key-fingerprint="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.command);
        const std::string url = server_->Url("/" + c.host + "/manifests/dev/launcher_manifest_v1.json");
        const ProgramRun run = Run({c.command}, {ManifestUrlEnv(url)});
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<std::string> lines = Testing::SplitLines(run.out);
        // There are exactly two lines, the fetch summary and the signature failure, so nothing was
        // decided.
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(lines[0].rfind("Manifest fetch: fetched (", 0), 0u);
        EXPECT_EQ(lines[1].rfind(c.signatureLine, 0), 0u) << lines[1];
        // No staging folder is created, and the server log shows no request for this host's
        // package.
        EXPECT_FALSE(fs::exists(sandbox_ / "staging"));
        EXPECT_EQ(server_->AccessLog().find("/" + c.host + "/Packages/"), std::string::npos);
    }

    // Neither the unsigned nor the forged manifest went into the cache: with
    // the host down there is nothing to serve.
    EXPECT_FALSE(fs::exists(sandbox_ / "cache" / "launcher_manifest_v1.cache.json"));
    // With the host down and no cached manifest, the fetch reports unavailable and the command
    // exits 1.
    Testing::RefusingPort down;
    const ProgramRun offline = Run({"--update-decision"}, {ManifestUrlEnv(down.Url(kManifestPath))});
    EXPECT_EQ(offline.exitCode, 1);
    const std::vector<std::string> lines = Testing::SplitLines(offline.out);
    ASSERT_FALSE(lines.empty()) << offline.out;
    EXPECT_EQ(lines[0].rfind("Manifest fetch: unavailable (", 0), 0u) << offline.out;
}

TEST_F(RetrievalCommandTest, ASignedManifestIsDecidedFromTheCacheWhenTheHostIsDown) {
    // A verified fetch fills the cache, and the offline run then decides from it.
    ASSERT_EQ(Run({"--update-decision"}, {ManifestUrlEnv(server_->Url(kManifestPath))}).exitCode, 0);
    Testing::RefusingPort down;
    const ProgramRun offline = Run({"--update-decision"}, {ManifestUrlEnv(down.Url(kManifestPath))});
    EXPECT_EQ(offline.exitCode, 0) << offline.out;
    const std::vector<std::string> lines = Testing::SplitLines(offline.out);
    ASSERT_EQ(lines.size(), 4u) << offline.out;
    EXPECT_EQ(lines[0].rfind("Manifest fetch: served-from-cache (", 0), 0u);
    EXPECT_EQ(lines[3].rfind("Update decision: game-update-available (", 0), 0u) << lines[3];
}

// Two downloads at once into one profile's staging folder take turns: the
// second waits for the first instead of writing into the same partial file,
// and both end with the whole package staged.
TEST_F(RetrievalCommandTest, TwoDownloadsAtOnceTakeTurns) {
    Testing::TestManifestPackage game;
    game.platform = std::string(Update::CurrentPlatformName());
    game.sizeBytes = Payload().size();
    // The scripted host serves a manifest carrying the payload's hash, and the test key's
    // signature of it at the manifest URL plus ".sig".
    game.sha256 = Testing::Sha256Hex(Payload());
    const std::string manifest = Testing::BuildManifestJson({game});
    const std::string signature = Testing::SignBytes(Testing::TestSigningKey(), manifest) + "\n";
    Testing::ScriptedHttpsServer host([&](Testing::ScriptedConnection& connection) {
        const std::string& target = connection.request().target;
        if (target == kManifestPath) {
            connection.Send(Testing::HttpResponseText(200, "OK", manifest));
        } else if (target == std::string(kManifestPath) + ".sig") {
            connection.Send(Testing::HttpResponseText(200, "OK", signature));
        } else {
            // Slow enough that the two downloads overlap.
            connection.Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(Payload().size()) + "\r\n\r\n");
            // The payload goes out in tenths of 15000 bytes with 150 ms pauses, which keeps the
            // two downloads in flight together.
            connection.Drip(Payload(), Payload().size() / 10, std::chrono::milliseconds(150));
        }
    });
    const std::vector<std::string> env = {ManifestUrlEnv(host.Url(kManifestPath))};
    // Both launchers share one sandbox and environment, so they stage into the same folder at the
    // same time.
    auto first = std::async(std::launch::async, [&] { return Run({"--package-download"}, env); });
    auto second = std::async(std::launch::async, [&] { return Run({"--package-download"}, env); });
    for (auto* run : {&first, &second}) {
        const ProgramRun done = run->get();
        EXPECT_EQ(done.exitCode, 0) << done.out;
        EXPECT_NE(done.out.find("Package download: downloaded ("), std::string::npos) << done.out;
    }
    EXPECT_EQ(ReadFile(sandbox_ / "staging" / "Packages" / "gloamvale_client.vdp"), Payload());
    // Neither run leaves the partial file behind.
    EXPECT_FALSE(fs::exists(sandbox_ / "staging" / "Packages" / "gloamvale_client.vdp.part"));
}

}  // namespace
}  // namespace Gloamvale::Launcher
