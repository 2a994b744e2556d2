/*
 * Exercises the package download stage from pure helpers to real transfers: path safety and URL
 * resolution first, then planning from a manifest and decision, staging-root resolution from the
 * environment, and finally DownloadPackageToStaging with injected transfers and against a local
 * HTTPS file server. Every download test builds its plan through PlanPackageDownload, so it relies
 * on the planning rules checked earlier. The file-server fixture shares one server and web root
 * across its suite, while each test gets its own staging folder. A scripted HTTPS server plays a
 * host that ends a response early, which leaves a partial file for the resume tests.
 */
#include "update/package_download.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/env_guard.h"
#include "tests/support/held_folder.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Update {
namespace {

using Testing::EnvGuard;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;
namespace fs = std::filesystem;

constexpr std::string_view kManifestUrl = "https://content.example/gloamvale/manifests/dev/launcher_manifest_v1.json";

// Only id, path and size vary. Digest and signature are fixed strings of 64 and 128 characters, so
// tests can check that they reach the plan unchanged.
ManifestPackage DownloadablePackage(std::string id, std::string relativePath, std::uint64_t size) {
    ManifestPackage package;
    package.packageId = std::move(id);
    package.artifactType = "game";
    package.platform = "linux-x86_64";
    package.configuration = "Dev";
    package.channel = "dev";
    package.version = "0.1.0-dev";
    package.buildNumber = "180";
    package.relativePath = std::move(relativePath);
    package.sizeBytes = size;
    package.sha256 = std::string(64, 'a');
    package.signature = std::string(128, 'b');
    return package;
}

// A minimal schema-1 manifest on the dev channel. The packages keep the order given, and that
// order is what a plan's packageIndex reports.
ManifestDocument ManifestWithPackages(std::vector<ManifestPackage> packages) {
    ManifestDocument document;
    document.schemaVersion = 1;
    document.manifestVersion = 1;
    document.channel = "dev";
    document.packages = std::move(packages);
    return document;
}

// Decisions default to valid, so the refused cases can vary the action, the empty id or the
// invalid flag one at a time.
UpdateDecision Decision(UpdateAction action, std::string packageId, bool valid = true) {
    UpdateDecision decision;
    decision.valid = valid;
    decision.action = action;
    decision.packageId = std::move(packageId);
    return decision;
}

// Each case checks one rule. Backslashes count as separators. A root, a drive letter (with or
// without a slash), a "." or ".." element, an empty element from a doubled slash, or any extension
// but lowercase .vdp makes the path unsafe. So do a bare ".vdp" name, a control character, and
// URL-significant characters such as '#', '?' and '%'.
TEST(PackagePathTest, SafeRelativeVdpPaths) {
    struct Case {
        std::string path;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"Packages/client.vdp", true},
        {"Packages\\client.vdp", true},
        {"client.vdp", true},
        {"a/b/c.d.vdp", true},
        {"", false},
        {"/Packages/client.vdp", false},
        {"\\Packages\\client.vdp", false},
        {"C:/Packages/client.vdp", false},
        {"C:Packages/client.vdp", false},
        {"c:\\client.vdp", false},
        {"./client.vdp", false},
        {"Packages/../client.vdp", false},
        {"Packages/./client.vdp", false},
        {"Packages//client.vdp", false},
        {"Packages/client.VDP", false},
        {"Packages/client.zip", false},
        {"Packages/client", false},
        {".vdp", false},
        {"Packages/.vdp", false},
        {std::string("Packages/cli\nent.vdp"), false},
        {"Packages/gloamvale_client.vdp#.vdp", false},
        {"Packages/gloamvale_client.vdp?.vdp", false},
        {"Packages/%67loamvale_client.vdp", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeRelativeVdpPath(c.path), c.safe) << c.path;
    }
}

// Traced on the second case: the query and fragment are dropped, the path
// /a/b/manifests/dev/m.json is cut before "manifests", and the backslash becomes a slash, giving
// /a/b/Packages/c.vdp on the same host and port. With no manifests folder in the path, or one only
// inside the query, the package sits at the host root. An upper-case or plain-http scheme, user
// info, an empty host or a truncated URL yields an empty string.
TEST(PackagePathTest, PackageUrlsSitBesideTheManifestsFolder) {
    struct Case {
        std::string manifestUrl;
        std::string relativePath;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::string(kManifestUrl), "Packages/gloamvale_client.vdp",
         "https://content.example/gloamvale/Packages/gloamvale_client.vdp"},
        {"https://cdn.example:8443/a/b/manifests/dev/m.json?sig=1#x", "Packages\\c.vdp",
         "https://cdn.example:8443/a/b/Packages/c.vdp"},
        {"https://cdn.example/other/m.json", "p.vdp", "https://cdn.example/p.vdp"},
        {"https://cdn.example", "p.vdp", "https://cdn.example/p.vdp"},
        {"https://cdn.example/manifests/", "p.vdp", "https://cdn.example/p.vdp"},
        {"https://cdn.example/m?x=/manifests/a/b", "p.vdp", "https://cdn.example/p.vdp"},
        {"HTTPS://cdn.example/gloamvale/manifests/dev/m.json", "p.vdp", ""},
        {"http://cdn.example/gloamvale/manifests/dev/m.json", "p.vdp", ""},
        {"https://user@cdn.example/gloamvale/manifests/dev/m.json", "p.vdp", ""},
        {"https:///gloamvale/manifests/dev/m.json", "p.vdp", ""},
        {"https:/", "p.vdp", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolvePackageUrl(c.manifestUrl, c.relativePath), c.expected) << c.manifestUrl;
    }
}

// Only the two update-available actions are planned. Other actions, an empty package id and an
// invalid decision are all reported as NoUpdateSelected, and the plan still carries the staging
// root it was given.
TEST(PackagePlanTest, OnlyADownloadableDecisionWithAPackageIsPlanned) {
    const ManifestDocument document =
        ManifestWithPackages({DownloadablePackage("game-180", "Packages/gloamvale_client.vdp", 1000)});
    const std::vector<UpdateDecision> refused = {
        Decision(UpdateAction::UpToDate, "game-180"),
        Decision(UpdateAction::CandidateIncompatible, "game-180"),
        Decision(UpdateAction::ChannelMismatch, "game-180"),
        Decision(UpdateAction::GameUpdateAvailable, ""),
        Decision(UpdateAction::GameUpdateAvailable, "game-180", false),
    };
    for (const UpdateDecision& decision : refused) {
        const PackageDownloadPlan plan = PlanPackageDownload(document, decision, kManifestUrl, "/stage");
        EXPECT_FALSE(plan.ok);
        EXPECT_EQ(plan.status, PackageDownloadStatus::NoUpdateSelected) << UpdateActionName(decision.action);
        EXPECT_EQ(plan.message, "No downloadable update package is selected.");
        EXPECT_EQ(plan.stagingRoot, fs::path("/stage"));
    }
    for (const UpdateAction action : {UpdateAction::GameUpdateAvailable, UpdateAction::LauncherUpdateAvailable}) {
        EXPECT_TRUE(PlanPackageDownload(document, Decision(action, "game-180"), kManifestUrl, "/stage").ok);
    }
    // The plan knows where its entry stands, to name its fields.
    const ManifestDocument two = ManifestWithPackages(
        {DownloadablePackage("launcher", "Packages/l.vdp", 10), DownloadablePackage("game-180", "Packages/g.vdp", 20)});
    // With the game entry second in packages, packageIndex is 1; DescribeOversizedDownload relies
    // on this index to name packages[<index>].sizeBytes.
    EXPECT_EQ(PlanPackageDownload(two, Decision(UpdateAction::GameUpdateAvailable, "game-180"), kManifestUrl, "/stage")
                  .packageIndex,
              1u);
}

// Each case carries a single fault, except "missing id before empty root". That case shows a
// missing package is reported ahead of an empty staging root. The first case shows ids are matched
// case-sensitively, and every refusal leaves packageId and stagedPath empty.
TEST(PackagePlanTest, RefusalsInTheirOrder) {
    struct Case {
        std::string name;
        ManifestDocument document;
        std::string packageId;
        std::string manifestUrl;
        fs::path stagingRoot;
        PackageDownloadStatus expected;
        std::string message;
    };
    const ManifestDocument good = ManifestWithPackages(
        {DownloadablePackage("other", "Packages/o.vdp", 5), DownloadablePackage("game", "P/g.vdp", 10)});
    const std::vector<Case> cases = {
        {"id differs in case", good, "GAME", std::string(kManifestUrl), "/stage",
         PackageDownloadStatus::PackageNotFound, "The selected package does not exist in the validated manifest."},
        {"missing id before empty root", good, "absent", std::string(kManifestUrl), "",
         PackageDownloadStatus::PackageNotFound, "The selected package does not exist in the validated manifest."},
        {"empty root", good, "game", std::string(kManifestUrl), "", PackageDownloadStatus::UnsafeStagingRoot,
         "The package staging root is empty."},
        {"unsafe path", ManifestWithPackages({DownloadablePackage("game", "../g.vdp", 10)}), "game",
         std::string(kManifestUrl), "/stage", PackageDownloadStatus::UnsafePackagePath,
         "The selected package path is not a safe relative .vdp path."},
        {"not a vdp", ManifestWithPackages({DownloadablePackage("game", "P/g.exe", 10)}), "game",
         std::string(kManifestUrl), "/stage", PackageDownloadStatus::UnsafePackagePath,
         "The selected package path is not a safe relative .vdp path."},
        {"insecure manifest url", good, "game", "http://content.example/gloamvale/manifests/dev/m.json", "/stage",
         PackageDownloadStatus::InvalidManifestSource,
         "The manifest source cannot be used to resolve an HTTPS package URL."},
        {"size zero", ManifestWithPackages({DownloadablePackage("game", "P/g.vdp", 0)}), "game",
         std::string(kManifestUrl), "/stage", PackageDownloadStatus::SizeMismatch,
         "The selected package has no valid expected size."},
    };
    for (const Case& c : cases) {
        const PackageDownloadPlan plan = PlanPackageDownload(
            c.document, Decision(UpdateAction::GameUpdateAvailable, c.packageId), c.manifestUrl, c.stagingRoot);
        EXPECT_FALSE(plan.ok) << c.name;
        EXPECT_EQ(plan.status, c.expected) << c.name;
        EXPECT_EQ(plan.message, c.message) << c.name;
        EXPECT_TRUE(plan.packageId.empty()) << c.name;
        EXPECT_TRUE(plan.stagedPath.empty()) << c.name;
    }

    // The accepted plan joins the staging root with the relative path, so /stage and P/g.vdp give
    // /stage/P/g.vdp. Its status is already Downloaded, although nothing has been transferred yet.
    const PackageDownloadPlan plan =
        PlanPackageDownload(good, Decision(UpdateAction::GameUpdateAvailable, "game"), kManifestUrl, "/stage");
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.status, PackageDownloadStatus::Downloaded);
    EXPECT_EQ(plan.packageId, "game");
    EXPECT_EQ(plan.packageUrl, "https://content.example/gloamvale/P/g.vdp");
    EXPECT_EQ(plan.stagedPath, fs::path("/stage/P/g.vdp"));
    EXPECT_EQ(plan.expectedSize, 10u);
    EXPECT_EQ(plan.sha256, std::string(64, 'a'));
    EXPECT_EQ(plan.signature, std::string(128, 'b'));
    EXPECT_EQ(plan.message, "Package download plan is valid and confined to staging.");
}

// Each case first unsets the three variables, so values from the host cannot decide the result.
// The first case shows the override is returned as given, even when relative. The later cases walk
// the fallbacks down to HOME's .local/share.
TEST(PackageStagingRootTest, Resolution) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> set;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {{{"GLOAMVALE_UPDATE_STAGING_DIR", "rel/stage"}, {"LOCALAPPDATA", "/lad"}}, "rel/stage"},
        {{{"LOCALAPPDATA", "/lad"}, {"XDG_DATA_HOME", "/xdg"}}, "/lad/Gloamvale/Updates/Staging"},
        {{{"XDG_DATA_HOME", "/xdg"}}, "/xdg/Gloamvale/Updates/Staging"},
        {{{"HOME", "/home/player"}}, "/home/player/.local/share/Gloamvale/Updates/Staging"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        for (const char* name : {"GLOAMVALE_UPDATE_STAGING_DIR", "LOCALAPPDATA", "XDG_DATA_HOME"}) {
            env.Unset(name);
        }
        for (const auto& [name, value] : c.set) {
            env.Set(name, value);
        }
        EXPECT_EQ(ResolveUpdateStagingRoot(), c.expected);
    }
}

// Plans target a temporary staging folder per test, and transfers are injected lambdas. These
// tests check how DownloadPackageToStaging handles a transfer's outcome without any network.
class PackageTransferTest : public ::testing::Test {
protected:
    PackageDownloadPlan Plan(std::uint64_t size) const {
        const ManifestDocument document =
            ManifestWithPackages({DownloadablePackage("game", "Packages/gloamvale_client.vdp", size)});
        return PlanPackageDownload(document, Decision(UpdateAction::GameUpdateAvailable, "game"), kManifestUrl,
                                   stage_.path());
    }
    // A transfer that writes `bytes` to the staged path and reports success.
    static PackageTransferFunction Writing(std::string bytes) {
        // The lambda holds its own copy of `bytes`, so it stays valid after Writing returns. It
        // reports success with the written length whatever the plan expected, and leaves the size
        // check to the download.
        return [bytes](std::string_view, const fs::path& stagedPath, const fs::path&, std::uint64_t,
                       const DownloadProgressCallback&) {
            WriteFile(stagedPath, bytes);
            return PackageTransferResult{true, 200, bytes.size(), false, ""};
        };
    }

    TempDir stage_{"gloamvale-stage"};
};

TEST_F(PackageTransferTest, SizeIsComparedWithTheManifest) {
    // 9 and 11 miss the expected 10 on either side. In both, the wrong-size file is removed, so it
    // never stays at the staged path.
    for (const std::size_t size : {9u, 11u}) {
        const PackageDownloadPlan plan = Plan(10);
        const PackageDownloadResult result = DownloadPackageToStaging(plan, {}, Writing(std::string(size, 'x')));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, PackageDownloadStatus::SizeMismatch);
        EXPECT_EQ(result.observedSize, size);
        EXPECT_EQ(result.message, "Downloaded package size does not match the validated manifest.");
        EXPECT_FALSE(fs::exists(plan.stagedPath));
    }
    const PackageDownloadPlan plan = Plan(10);
    const PackageDownloadResult result = DownloadPackageToStaging(plan, {}, Writing(std::string(10, 'x')));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, PackageDownloadStatus::Downloaded);
    EXPECT_EQ(result.observedSize, 10u);
    EXPECT_EQ(result.stagedPath, plan.stagedPath.string());
    EXPECT_EQ(result.message, "Package downloaded to staging; bytes remain untrusted and inactive.");
    // Both verification flags stay false because this stage only compares sizes. The evidence
    // string is what the summary appends when the result is ok.
    EXPECT_EQ(result.evidence, "Real package download validated");
    EXPECT_FALSE(result.hashVerified);
    EXPECT_FALSE(result.signatureVerified);
    EXPECT_FALSE(result.activeInstallTouched);
    EXPECT_EQ(FormatPackageDownloadSummary(result),
              "Package download: downloaded (package=game, expected=10, observed=10, resumed=false, "
              "active-install-touched=false, hash-verified=false, signature-verified=false). Real package "
              "download validated");
}

TEST_F(PackageTransferTest, TransferOutcomes) {
    // Reports success without writing anything. The size read after the transfer then fails, so
    // the outcome is FilesystemFailure rather than SizeMismatch.
    const auto reportsSuccessOnly = [](std::string_view, const fs::path&, const fs::path&, std::uint64_t,
                                       const DownloadProgressCallback&) {
        return PackageTransferResult{true, 200, 10, false, ""};
    };
    const PackageDownloadResult missing = DownloadPackageToStaging(Plan(10), {}, reportsSuccessOnly);
    EXPECT_EQ(missing.status, PackageDownloadStatus::FilesystemFailure);
    EXPECT_EQ(missing.message, "Downloaded package size could not be read.");

    const auto failsQuietly = [](std::string_view, const fs::path&, const fs::path&, std::uint64_t,
                                 const DownloadProgressCallback&) {
        // A failure with an empty message. The result still carries the transfer's byte count and
        // resumed flag, and its message reads "Package transfer failed.".
        return PackageTransferResult{false, 0, 123, true, ""};
    };
    const PackageDownloadResult failed = DownloadPackageToStaging(Plan(10), {}, failsQuietly);
    EXPECT_EQ(failed.status, PackageDownloadStatus::TransferFailed);
    EXPECT_EQ(failed.observedSize, 123u);
    EXPECT_TRUE(failed.resumed);
    EXPECT_EQ(failed.message, "Package transfer failed.");

    int calls = 0;
    const auto counting = [&](std::string_view, const fs::path&, const fs::path&, std::uint64_t,
                              const DownloadProgressCallback&) {
        ++calls;
        return PackageTransferResult{};
    };
    // A size of zero makes the plan not ok. The download must return the plan's status and message
    // without calling the transfer, which `calls` staying 0 confirms.
    const PackageDownloadPlan notOk = Plan(0);
    const PackageDownloadResult refused = DownloadPackageToStaging(notOk, {}, counting);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(refused.status, PackageDownloadStatus::SizeMismatch);
    EXPECT_EQ(refused.message, "The selected package has no valid expected size.");
    // A default result formats with package=none and no evidence suffix, since ok is false and
    // packageId is empty.
    EXPECT_EQ(FormatPackageDownloadSummary(PackageDownloadResult{}),
              "Package download: package-not-found (package=none, expected=0, observed=0, resumed=false, "
              "active-install-touched=false, hash-verified=false, signature-verified=false).");
}

// With no total time limit, a slow but steady transfer ends only when it stays below 1024 bytes
// per second for 30 seconds. maxDownloadBytes equals the expected size, so a longer body is cut
// off at 12345 bytes here.
TEST(PackageTransferOptionsTest, BoundedByStallAndSizeNotByTotalTime) {
    const HttpDownloadOptions options = PackageTransferOptions(12345);
    EXPECT_EQ(options.timeoutMs, 0u);
    EXPECT_EQ(options.connectTimeoutMs, 8000u);
    EXPECT_EQ(options.stallMinBytesPerSecond, 1024u);
    EXPECT_EQ(options.stallSeconds, 30u);
    EXPECT_EQ(options.maxDownloadBytes, 12345u);
    EXPECT_TRUE(options.requireHttps);
    EXPECT_TRUE(options.allowResume);
    EXPECT_TRUE(options.failOnError);
}

// The server and web root are static members shared by every test in the suite. stage_ is per
// test, so each test starts with an empty staging folder.
class PackageDownloadNginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<TempDir>("gloamvale-www");
        // The payload goes under gloamvale/Packages/, which is where ResolvePackageUrl points
        // Packages/gloamvale_client.vdp for a manifest under /gloamvale/manifests/.
        WriteFile(*root_ / "gloamvale" / "Packages" / "gloamvale_client.vdp", Payload());
        server_ = std::make_unique<Testing::NginxServer>(root_->path());
    }
    static void TearDownTestSuite() {
        server_.reset();
        root_.reset();
    }
    // Each test stops at once if the server is not running, instead of reporting misleading
    // transfer failures.
    void SetUp() override { ASSERT_TRUE(server_->running()); }

    static const std::string& Payload() {
        // 200000 bytes from a fixed formula, built once. Every test compares against the same
        // bytes, so a spliced or misplaced range would show as a mismatch, and the payload is far
        // longer than the 4096- and 5000-byte prefixes cut off below.
        static const std::string payload = [] {
            std::string bytes(200000, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<char>((i * 131 + 7) % 251);
            }
            return bytes;
        }();
        return payload;
    }

    PackageDownloadPlan Plan(std::uint64_t size) const {
        const ManifestDocument document =
            ManifestWithPackages({DownloadablePackage("game", "Packages/gloamvale_client.vdp", size)});
        return PlanPackageDownload(document, Decision(UpdateAction::GameUpdateAvailable, "game"),
                                   server_->Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"), stage_.path());
    }

    // Runs `plan` against a host that breaks the connection after `bytes`
    // bytes of the payload, leaving the partial file such an attempt leaves.
    static void LeaveInterruptedDownload(PackageDownloadPlan plan, std::size_t bytes) {
        // The scripted host announces the full Content-Length but sends only `bytes` of the
        // payload and closes. The built-in transfer therefore ends short and keeps the prefix as
        // the ".part" file beside the staged path.
        Testing::ScriptedHttpsServer broken([&](Testing::ScriptedConnection& connection) {
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Payload().size()) + "\r\n\r\n" +
                            Payload().substr(0, bytes));  // then an orderly close, short of the length
        });
        // Only the URL changes. The plan's digest and expected size are kept, because they decide
        // whether a later download may continue this .part file, and the plan is taken by value so
        // callers can pass an altered copy.
        plan.packageUrl = broken.Url("/gloamvale/Packages/gloamvale_client.vdp");
        const PackageDownloadResult result = DownloadPackageToStaging(plan, {}, {});
        EXPECT_EQ(result.status, PackageDownloadStatus::TransferFailed);
    }

    TempDir stage_{"gloamvale-stage"};
    static inline std::unique_ptr<TempDir> root_;
    static inline std::unique_ptr<Testing::NginxServer> server_;
};

// After the interrupted attempt, the second download must ask for bytes=4096- and append. Progress
// and the final size then count the whole payload, including the 4096 resumed bytes.
TEST_F(PackageDownloadNginxTest, DownloadsAndResumesIntoStaging) {
    const PackageDownloadPlan plan = Plan(Payload().size());
    ASSERT_TRUE(plan.ok) << plan.message;
    EXPECT_EQ(plan.packageUrl, server_->Url("/gloamvale/Packages/gloamvale_client.vdp"));

    // An earlier attempt of the same package broke off after 4096 bytes.
    LeaveInterruptedDownload(plan, 4096);
    ASSERT_EQ(ReadFile(plan.stagedPath.string() + ".part"), Payload().substr(0, 4096));
    std::uint64_t lastDone = 0;
    std::uint64_t lastTotal = 0;
    const PackageDownloadResult result = DownloadPackageToStaging(plan,
                                                                  [&](std::uint64_t done, std::uint64_t total) {
                                                                      lastDone = done;
                                                                      lastTotal = total;
                                                                  },
                                                                  {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.resumed);
    EXPECT_EQ(result.observedSize, Payload().size());
    EXPECT_EQ(ReadFile(plan.stagedPath), Payload());
    EXPECT_EQ(lastDone, Payload().size());
    EXPECT_EQ(lastTotal, Payload().size());
    // The logged range shows the second download was a ranged request, not a full refetch that
    // happened to produce the same bytes.
    EXPECT_NE(server_->AccessLogWith("range=bytes=4096-").find("range=bytes=4096-"), std::string::npos);
}

// A partial file is continued only for the very package it was started
// for: after the content host published another build, or when nobody
// knows what it holds, the download starts from the first byte.
TEST_F(PackageDownloadNginxTest, APartialFileOfAnotherPackageIsNotContinued) {
    // Each case leaves a 5000-byte .part that the current plan must not continue. One was started
    // for another digest at the same size, one for another expected size, and one was written
    // directly rather than by a download.
    struct Case {
        std::string name;
        std::function<void(const PackageDownloadPlan&)> leave;
    };
    const std::vector<Case> cases = {
        {"another digest, same size",
         [&](const PackageDownloadPlan& plan) {
             PackageDownloadPlan other = plan;
             other.sha256 = std::string(64, 'c');
             LeaveInterruptedDownload(other, 5000);
         }},
        {"another size",
         [&](const PackageDownloadPlan& plan) {
             PackageDownloadPlan other = plan;
             other.expectedSize = plan.expectedSize + 100;
             LeaveInterruptedDownload(other, 5000);
         }},
        {"of unknown origin",
         [&](const PackageDownloadPlan& plan) {
             WriteFile(plan.stagedPath.string() + ".part", std::string(5000, 'x'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PackageDownloadPlan plan = Plan(Payload().size());
        // Removes the complete file left by the previous case, so each case starts from its .part
        // file alone.
        fs::remove(plan.stagedPath);
        c.leave(plan);
        ASSERT_EQ(fs::file_size(plan.stagedPath.string() + ".part"), 5000u);
        const std::string logBefore = server_->AccessLog();
        const PackageDownloadResult result = DownloadPackageToStaging(plan, {}, {});
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_FALSE(result.resumed);
        EXPECT_EQ(ReadFile(plan.stagedPath), Payload());
        // The only new request is an unranged GET answered 200 ("range=-"), so the download
        // started from the first byte instead of continuing the foreign .part.
        EXPECT_EQ(server_->AccessLogSince(logBefore.size(), 1),
                  "GET /gloamvale/Packages/gloamvale_client.vdp 200 range=-\n");
    }
}

// The game update's form: the package goes into the staging folders as
// they are held, whatever is at their names by then, and a file of the
// wrong size is removed from the held folder only.
TEST_F(PackageDownloadNginxTest, TheHeldFormWorksInTheFoldersHeld) {
    // Both folders are held open before Packages is renamed to "moved" and a new empty Packages is
    // made at its name. From then on, the held descriptor and the path point at different folders.
    fs::create_directories(stage_ / "Packages");
    const Core::Os::UniqueFd root = Testing::HoldFolder(stage_.path());
    const Core::Os::UniqueFd packages = Testing::HoldFolder(stage_ / "Packages");
    fs::rename(stage_ / "Packages", stage_ / "moved");
    fs::create_directories(stage_ / "Packages");

    const PackageDownloadPlan plan = Plan(Payload().size());
    // HeldStaging takes the staged file's folder first and the staging root second. The file lands
    // in the held folder, now named "moved", while the new Packages stays empty, even though the
    // result still reports the planned path.
    const PackageDownloadResult result = DownloadPackageToStagingAt(plan, {packages.get(), root.get()}, {}, {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.stagedPath, plan.stagedPath.string());
    EXPECT_EQ(ReadFile(stage_ / "moved" / "gloamvale_client.vdp"), Payload());
    EXPECT_TRUE(fs::is_empty(stage_ / "Packages"));

    // A file planted at the path must survive. The next plan expects one byte more than is served,
    // so it fails the size check, and the removal happens only in the held folder, deleting the
    // earlier download in "moved".
    WriteFile(stage_ / "Packages" / "gloamvale_client.vdp", "planted");
    const PackageDownloadResult larger =
        DownloadPackageToStagingAt(Plan(Payload().size() + 1), {packages.get(), root.get()}, {}, {});
    EXPECT_EQ(larger.status, PackageDownloadStatus::SizeMismatch);
    EXPECT_FALSE(fs::exists(stage_ / "moved" / "gloamvale_client.vdp"));
    EXPECT_EQ(ReadFile(stage_ / "Packages" / "gloamvale_client.vdp"), "planted");
}

// The transfer by path makes and opens the staging folders by their names.
TEST_F(PackageDownloadNginxTest, TheTransferByPathFetchesIntoTheNamedStaging) {
    // The path form creates and opens the staging folders itself; the plan's digest is passed as
    // in DownloadPackageToStaging.
    const PackageDownloadPlan plan = Plan(Payload().size());
    ASSERT_TRUE(plan.ok) << plan.message;
    const PackageTransferResult result = TransferPackageToStaging(plan.packageUrl, plan.stagedPath, plan.stagingRoot,
                                                                  plan.expectedSize, {}, plan.sha256);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(result.bytes, Payload().size());
    EXPECT_EQ(ReadFile(plan.stagedPath), Payload());
}

// The two directions fail differently. A short file arrives whole and is caught afterwards as
// SizeMismatch. A long one is stopped during the transfer by maxDownloadBytes as TransferFailed,
// with servedLarger set.
TEST_F(PackageDownloadNginxTest, ServerFileOfTheWrongSize) {
    // Announced larger than served: the whole file arrives, then the size check deletes it.
    const PackageDownloadPlan larger = Plan(Payload().size() + 1);
    const PackageDownloadResult tooSmall = DownloadPackageToStaging(larger, {}, {});
    EXPECT_EQ(tooSmall.status, PackageDownloadStatus::SizeMismatch);
    EXPECT_EQ(tooSmall.observedSize, Payload().size());
    EXPECT_FALSE(tooSmall.servedLarger);
    EXPECT_FALSE(fs::exists(larger.stagedPath));

    // Announced smaller than served: never more bytes than the manifest announced.
    const PackageDownloadPlan smaller = Plan(Payload().size() - 1);
    const PackageDownloadResult tooLarge = DownloadPackageToStaging(smaller, {}, {});
    EXPECT_EQ(tooLarge.status, PackageDownloadStatus::TransferFailed);
    EXPECT_EQ(tooLarge.message, "Download exceeded the maximum allowed size.");
    EXPECT_TRUE(tooLarge.servedLarger) << "a publishing mistake, told apart from any other failed transfer";
    // Traced: the package sits at index 0 with sizeBytes of 199999, so the text names
    // packages[0].sizeBytes, 199999 bytes and the plan's URL.
    EXPECT_EQ(DescribeOversizedDownload(smaller),
              "The served file is larger than the manifest states: packages[0].sizeBytes is " +
                  std::to_string(Payload().size() - 1) + " bytes for " + smaller.packageUrl + ".");
    // A cut-off transfer may report any byte count up to the limit, so only the upper bound is
    // checked, and nothing is left at the staged path.
    EXPECT_LE(tooLarge.observedSize, Payload().size() - 1);
    EXPECT_FALSE(fs::exists(smaller.stagedPath));
}

}  // namespace
}  // namespace Gloamvale::Update
