/*
 * Runs FetchVerifiedManifest against a real static file server, a scripted HTTPS server and a
 * refused port, and checks that only a manifest whose detached signature verifies with the test
 * key is handed on or written to the cache. Each fixture has its own signing key, manifest JSON,
 * served web folder and cache folder. Publish places the manifest and its ".sig" in the web
 * folder, and Request builds a one-attempt request that caches into the fixture's folder. Log
 * records are kept in memory so each test can count the Security error lines the call left behind.
 */
#include "trust/verified_manifest.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/step_hooks.h"
#include "tests/support/held_folder.h"
#include "tests/support/log_records.h"
#include "tests/support/manifest_text.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/manifest_cache_steps.h"

namespace Gloamvale::Trust {
namespace {

using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;
namespace fs = std::filesystem;

// Publish drops the leading slash to place the file below the web folder; with ".sig" appended it
// is also the signature's path.
constexpr std::string_view kManifestPath = "/gloamvale/manifests/dev/launcher_manifest_v1.json";

// Only Security-category errors are counted: FetchVerifiedManifest leaves one such line for each
// trust failure.
std::vector<std::string> SecurityErrorLines() {
    return Testing::LoggedMessages(Core::LogCategory::Security, Core::LogLevel::Error);
}

class VerifiedManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logging is in memory and cleared, so each test sees only the records its own calls made.
        Testing::UseInMemoryLogging();
        Core::ClearInMemoryLogRecords();
    }

    // Publishes a manifest and, unless `signatureText` is null, its ".sig".
    void Publish(const std::string& manifest, const std::string* signatureText) {
        const fs::path file = www_ / fs::path(std::string(kManifestPath.substr(1)));
        WriteFile(file, manifest);
        fs::path sig = file;
        sig += ".sig";
        // The old ".sig" goes first, so a case that publishes no signature gets a 404 and not an
        // earlier case's file.
        fs::remove(sig);
        if (signatureText != nullptr) {
            WriteFile(sig, *signatureText);
        }
    }

    Update::ManifestFetchRequest Request(const std::string& url) const {
        Update::ManifestFetchRequest request;
        request.url = url;
        request.cacheDirectory = cache_.path().string();
        request.cacheFileName = std::string(Update::kManifestCacheFileName);
        // A single attempt, so a host that fails ends the fetch at once, with no retries.
        request.maxAttempts = 1;
        return request;
    }
    fs::path ManifestCache() const { return cache_ / std::string(Update::kManifestCacheFileName); }
    fs::path SignatureCache() const { return cache_ / std::string(Update::kManifestSignatureCacheFileName); }

    // Each fixture makes a fresh key; keyHex_ is passed as publicKeyHex, so the embedded trust key
    // never takes part.
    const Testing::SigningKey key_ = Testing::GenerateSigningKey();
    const std::string keyHex_ = Testing::PublicKeyHex(key_);
    const std::string manifest_ = Testing::BuildManifestJson({Testing::TestManifestPackage{}});
    TempDir www_{"gloamvale-www"};
    TempDir cache_{"gloamvale-cache"};
};

TEST_F(VerifiedManifestTest, ANetworkPairVerifiesOverTheExactBytesAndIsCached) {
    const std::string signature = Testing::SignBytes(key_, manifest_);
    // The signature is served with a CRLF ending: the result's signatureText must be the trimmed
    // form, while the signature cache keeps the exact bytes that were received.
    const std::string withCrLf = signature + "\r\n";
    Publish(manifest_, &withCrLf);
    Testing::NginxServer server(www_.path());
    ASSERT_TRUE(server.running());

    const VerifiedManifestResult result = FetchVerifiedManifest(Request(server.Url(kManifestPath)), keyHex_);
    EXPECT_TRUE(result.verified) << result.message;
    EXPECT_EQ(result.status, VerifiedManifestStatus::Verified);
    EXPECT_EQ(result.manifestText, manifest_);
    EXPECT_EQ(result.signatureText, signature);
    EXPECT_FALSE(result.manifestFromCache);
    EXPECT_FALSE(result.signatureFromCache);
    EXPECT_EQ(result.manifestSha256, Testing::Sha256Hex(manifest_));
    EXPECT_EQ(result.manifestFetch.cachePath, ManifestCache().string());
    EXPECT_EQ(ReadFile(ManifestCache()), manifest_);
    EXPECT_EQ(ReadFile(SignatureCache()), withCrLf);
    // The access log must show the ".sig" fetched from the network with status 200, which proves
    // the signature did not come from the cache.
    const std::string signatureLine = "GET " + std::string(kManifestPath) + ".sig 200";
    EXPECT_NE(server.AccessLogWith(signatureLine).find(signatureLine), std::string::npos);
    EXPECT_EQ(FormatVerifiedManifestSummary(result),
              "Manifest signature: verified (manifest-source=network, signature-source=network, key-fingerprint=" +
                  result.publicKeyFingerprint + "). Manifest signature verification validated");
    EXPECT_TRUE(SecurityErrorLines().empty());
}

// The verified pair goes into the one cache folder opened for it: a folder
// put in its place after it was opened (at the first write) gets neither
// file, and the folder held gets both.
TEST_F(VerifiedManifestTest, ThePairIsWrittenIntoTheCacheFolderOpenedOnce) {
    const std::string signature = Testing::SignBytes(key_, manifest_) + "\n";
    Publish(manifest_, &signature);
    Testing::NginxServer server(www_.path());
    ASSERT_TRUE(server.running());
    // A folder below the fixture's cache, so the test can rename it away without touching the
    // fixture's own folder.
    const fs::path cache = cache_ / "Cache";
    fs::create_directory(cache);
    struct Swap {
        fs::path cache;
        fs::path moved;
        int reached = 0;
    } swap{cache, cache_ / "moved"};
    // The hook runs at each cache step. On the first one it moves the opened folder to "moved" and
    // makes an empty folder at the old name, so a write that looks the path up again would land in
    // the new folder.
    Core::SetStepHook<ManifestCacheStep>(
        [](ManifestCacheStep, void* context) {
            auto* swap = static_cast<Swap*>(context);
            if (swap->reached++ == 0) {
                fs::rename(swap->cache, swap->moved);
                fs::create_directory(swap->cache);
            }
            return false;
        },
        &swap);
    Update::ManifestFetchRequest request = Request(server.Url(kManifestPath));
    request.cacheDirectory = cache.string();
    const VerifiedManifestResult result = FetchVerifiedManifest(request, keyHex_);
    // The hook is cleared straight after the call, so no later fetch in this test binary runs it.
    Core::SetStepHook<ManifestCacheStep>(nullptr, nullptr);
    EXPECT_TRUE(result.verified) << result.message;
    // Two hook calls, one for each cache step reached; the empty folder at the old name shows that
    // both files went through the folder opened before the swap.
    EXPECT_EQ(swap.reached, 2);
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_EQ(ReadFile(swap.moved / std::string(Update::kManifestCacheFileName)), manifest_);
    EXPECT_EQ(ReadFile(swap.moved / std::string(Update::kManifestSignatureCacheFileName)), signature);
}

// A cache folder below a folder the caller holds is opened below it: with
// that folder renamed away and another put at its name, the pair goes into
// the held one's cache, and a link at the cache's name there is refused.
TEST_F(VerifiedManifestTest, ACacheBelowAHeldFolderIsOpenedBelowIt) {
    const std::string signature = Testing::SignBytes(key_, manifest_) + "\n";
    Publish(manifest_, &signature);
    Testing::NginxServer server(www_.path());
    ASSERT_TRUE(server.running());
    // The same setup is run twice: once with a real cache folder made below the held one, and once
    // with a directory link at the cache's name.
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link at the cache's name" : "the cache made below the held folder");
        TempDir base{"gloamvale-product"};
        // The descriptor is taken before the rename, so it stays on the folder now called
        // "<base>.moved".
        const Core::Os::UniqueFd held = Testing::HoldFolder(base.path());
        const fs::path moved = base.path().string() + ".moved";
        fs::rename(base.path(), moved);
        fs::create_directory(base.path());
        const TempDir elsewhere{"gloamvale-elsewhere"};
        if (linked) {
            fs::create_directory_symlink(elsewhere.path(), moved / "Cache");
        }
        Update::ManifestFetchRequest request = Request(server.Url(kManifestPath));
        request.cacheDirectory = (base.path() / "Cache").string();
        request.cacheBaseFd = held.get();
        request.cacheBase = base.path();
        const VerifiedManifestResult result = FetchVerifiedManifest(request, keyHex_);
        // The pair still verifies when caching is refused; the refusal is reported in
        // manifestFetch.cacheRefusal instead.
        EXPECT_TRUE(result.verified) << result.message;
        EXPECT_TRUE(fs::is_empty(base.path()));
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        if (linked) {
            EXPECT_NE(result.manifestFetch.cacheRefusal.find("Manifest cache folder"), std::string::npos)
                << result.manifestFetch.cacheRefusal;
        } else {
            EXPECT_EQ(ReadFile(moved / "Cache" / std::string(Update::kManifestCacheFileName)), manifest_);
            EXPECT_EQ(ReadFile(moved / "Cache" / std::string(Update::kManifestSignatureCacheFileName)), signature);
        }
        // The renamed folder is not the TempDir's path, so it is removed here.
        fs::remove_all(moved);
    }
}

// Every way a published pair can fail to be trusted: no text is handed on,
// and one Security line names the failure.
TEST_F(VerifiedManifestTest, AnUntrustedPairHandsNothingOn) {
    const Testing::SigningKey stranger = Testing::GenerateSigningKey();
    std::string tampered = manifest_;
    // The 5 replaced characters are the quoted token itself, so the served bytes differ from the
    // signed ones while the JSON stays well formed.
    tampered.replace(tampered.find("\"180\""), 5, "\"999\"");
    struct Case {
        std::string name;
        std::string served;               // manifest bytes on the host
        std::optional<std::string> sig;   // ".sig" bytes on the host; none: 404
        VerifiedManifestStatus expected;
    };
    const std::vector<Case> cases = {
        {"signed by another key", manifest_, Testing::SignBytes(stranger, manifest_) + "\n",
         VerifiedManifestStatus::SignatureMismatch},
        {"manifest changed after signing", tampered, Testing::SignBytes(key_, manifest_) + "\n",
         VerifiedManifestStatus::SignatureMismatch},
        {"no signature published", manifest_, std::nullopt, VerifiedManifestStatus::SignatureUnavailable},
        {"signature not hex", manifest_, std::string(128, 'x'), VerifiedManifestStatus::InvalidSignature},
        {"signature with a leading blank", manifest_, " " + Testing::SignBytes(key_, manifest_),
         VerifiedManifestStatus::InvalidSignature},
    };
    Testing::NginxServer server(www_.path());
    ASSERT_TRUE(server.running());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::ClearInMemoryLogRecords();
        // The manifest cache holds a marker but no signature, so the fallback to the cached pair
        // cannot verify, and the result keeps the network pair's own failure status.
        fs::remove(SignatureCache());
        WriteFile(ManifestCache(), "the last verified manifest");
        Publish(c.served, c.sig ? &*c.sig : nullptr);
        const VerifiedManifestResult result = FetchVerifiedManifest(Request(server.Url(kManifestPath)), keyHex_);
        EXPECT_FALSE(result.verified);
        // Nothing untrusted reaches the cache.
        EXPECT_EQ(ReadFile(ManifestCache()), "the last verified manifest");
        EXPECT_FALSE(fs::exists(SignatureCache()));
        EXPECT_TRUE(result.manifestFetch.cachePath.empty());
        // Statuses are compared by name, so a failure prints the status word and not a number.
        EXPECT_EQ(VerifiedManifestStatusName(result.status), VerifiedManifestStatusName(c.expected));
        EXPECT_TRUE(result.manifestText.empty());
        // Exactly one Security line per case, its text built from the status word; logs are
        // cleared at the top of each case so lines do not add up across cases.
        EXPECT_EQ(SecurityErrorLines(), (std::vector<std::string>{"Launcher manifest trust verification failed: " +
                                                             std::string(VerifiedManifestStatusName(c.expected)) +
                                                             "."}));
        EXPECT_EQ(FormatVerifiedManifestSummary(result).find("validated"), std::string::npos);
    }
}

TEST_F(VerifiedManifestTest, ABadKeyFailsBeforeAnyRequest) {
    const std::string signature = Testing::SignBytes(key_, manifest_);
    Publish(manifest_, &signature);
    Testing::NginxServer server(www_.path());
    ASSERT_TRUE(server.running());
    const VerifiedManifestResult result =
        FetchVerifiedManifest(Request(server.Url(kManifestPath)), keyHex_.substr(0, 63));
    EXPECT_EQ(result.status, VerifiedManifestStatus::InvalidPublicKey);
    EXPECT_EQ(server.AccessLog(), "");
    EXPECT_NE(FormatVerifiedManifestSummary(result).find("key-fingerprint=none)."), std::string::npos);
}

TEST_F(VerifiedManifestTest, AnUnreachableHostServesTheCachedPairOnlyWhenItVerifies) {
    // Connections to this port are refused, so every call here takes the path with no network, and
    // the three steps below share one cache.
    Testing::RefusingPort refusing;
    const Update::ManifestFetchRequest request = Request(refusing.Url(kManifestPath));

    // Nothing cached at all.
    EXPECT_EQ(FetchVerifiedManifest(request, keyHex_).status, VerifiedManifestStatus::ManifestUnavailable);

    // A good cached pair.
    WriteFile(ManifestCache(), manifest_);
    WriteFile(SignatureCache(), Testing::SignBytes(key_, manifest_) + "\n");
    const VerifiedManifestResult cached = FetchVerifiedManifest(request, keyHex_);
    EXPECT_TRUE(cached.verified) << cached.message;
    EXPECT_TRUE(cached.manifestFromCache);
    EXPECT_TRUE(cached.signatureFromCache);
    EXPECT_EQ(cached.manifestText, manifest_);

    // A manifest planted in the cache (a forged build number) is not served.
    WriteFile(ManifestCache(), Testing::BuildManifestJson({Testing::TestManifestPackage{}}, "2147483647"));
    const VerifiedManifestResult forged = FetchVerifiedManifest(request, keyHex_);
    EXPECT_EQ(forged.status, VerifiedManifestStatus::SignatureMismatch);
    EXPECT_TRUE(forged.manifestText.empty());

    // A cached manifest without its cached signature is not served either.
    WriteFile(ManifestCache(), manifest_);
    fs::remove(SignatureCache());
    // Without a cached signature, a cached manifest is reported as SignatureUnavailable, not
    // served unchecked.
    EXPECT_EQ(FetchVerifiedManifest(request, keyHex_).status, VerifiedManifestStatus::SignatureUnavailable);
}

// While the host fails the manifest but serves the signature of a newer one,
// the cached manifest is checked against its own cached signature, which
// stays as it was.
TEST_F(VerifiedManifestTest, ACachedManifestIsPairedWithTheCachedSignatureOnly) {
    const std::string newerSignature =
        Testing::SignBytes(key_, Testing::BuildManifestJson({Testing::TestManifestPackage{}}, "181")) + "\n";
    // The host fails the manifest with 500 but would answer any ".sig" with the signature of a
    // different manifest.
    Testing::ScriptedHttpsServer server([&](Testing::ScriptedConnection& connection) {
        if (connection.request().target.ends_with(".sig")) {
            connection.Send(Testing::HttpResponseText(200, "OK", newerSignature));
        } else {
            connection.Send(Testing::HttpResponseText(500, "Internal Server Error", "down"));
        }
    });
    const std::string cachedSignature = Testing::SignBytes(key_, manifest_) + "\n";
    WriteFile(ManifestCache(), manifest_);
    WriteFile(SignatureCache(), cachedSignature);

    const VerifiedManifestResult result = FetchVerifiedManifest(Request(server.Url(kManifestPath)), keyHex_);
    EXPECT_TRUE(result.verified) << result.message;
    EXPECT_TRUE(result.manifestFromCache);
    EXPECT_TRUE(result.signatureFromCache);
    EXPECT_EQ(ReadFile(SignatureCache()), cachedSignature);
    // No ".sig" request may reach the host at all: a manifest taken from the cache is paired only
    // with the cached signature.
    for (const Testing::ScriptedRequest& seen : server.requests()) {
        EXPECT_FALSE(seen.target.ends_with(".sig")) << seen.target;
    }
}

// A network manifest is checked against the network's signature only. When
// that pair does not verify, the run goes on as without a network: with the
// cached pair when it verifies, never with the network manifest and the
// cached signature.
TEST_F(VerifiedManifestTest, ARefusedNetworkPairFallsBackToTheLastVerifiedPair) {
    const std::string newer = Testing::BuildManifestJson({Testing::TestManifestPackage{}}, "181");
    const std::string newerSignature = Testing::SignBytes(key_, newer) + "\n";
    const std::string cachedSignature = Testing::SignBytes(key_, manifest_) + "\n";
    struct Case {
        std::string name;
        std::optional<std::string> sig;  // the network's ".sig" answer; none: HTTP 500
        std::string cachedManifest;
        std::string cachedSig;
        // expected
        VerifiedManifestStatus status;
        std::string manifestText;
        VerifiedManifestStatus networkPairStatus;
    };
    const std::vector<Case> cases = {
        {"signature answered with 500, last pair cached", std::nullopt, manifest_, cachedSignature,
         VerifiedManifestStatus::Verified, manifest_, VerifiedManifestStatus::SignatureUnavailable},
        {"signature of another manifest, last pair cached", cachedSignature, manifest_, cachedSignature,
         VerifiedManifestStatus::Verified, manifest_, VerifiedManifestStatus::SignatureMismatch},
        {"signature answered with 500, the cache holds the newer manifest's signature only", std::nullopt,
         manifest_, newerSignature, VerifiedManifestStatus::SignatureUnavailable, "",
         VerifiedManifestStatus::Verified},
        {"signature answered with 500, nothing cached", std::nullopt, "", "",
         VerifiedManifestStatus::SignatureUnavailable, "", VerifiedManifestStatus::Verified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::ClearInMemoryLogRecords();
        // A new server per case, so its lambda captures this case's answer for the ".sig".
        Testing::ScriptedHttpsServer server([&](Testing::ScriptedConnection& connection) {
            if (!connection.request().target.ends_with(".sig")) {
                connection.Send(Testing::HttpResponseText(200, "OK", newer));
            } else if (c.sig) {
                connection.Send(Testing::HttpResponseText(200, "OK", *c.sig));
            } else {
                connection.Send(Testing::HttpResponseText(500, "Internal Server Error", "down"));
            }
        });
        // The cache is reset for every case, and the cached files are written only for cases that
        // cache a pair.
        fs::remove(ManifestCache());
        fs::remove(SignatureCache());
        if (!c.cachedManifest.empty()) {
            WriteFile(ManifestCache(), c.cachedManifest);
            WriteFile(SignatureCache(), c.cachedSig);
        }

        const VerifiedManifestResult result = FetchVerifiedManifest(Request(server.Url(kManifestPath)), keyHex_);
        EXPECT_EQ(VerifiedManifestStatusName(result.status), VerifiedManifestStatusName(c.status));
        EXPECT_EQ(result.manifestText, c.manifestText);
        EXPECT_EQ(VerifiedManifestStatusName(result.networkPairStatus),
                  VerifiedManifestStatusName(c.networkPairStatus));
        if (result.verified) {
            EXPECT_TRUE(result.manifestFromCache);
            EXPECT_TRUE(result.signatureFromCache);
            // A served cached manifest names the cache file as its cachePath, because that file
            // holds exactly the manifest text.
            EXPECT_EQ(result.manifestFetch.cachePath, ManifestCache().string());
        }
        // The cache keeps what it held; the refused pair leaves one line.
        EXPECT_EQ(fs::exists(ManifestCache()) ? ReadFile(ManifestCache()) : "", c.cachedManifest);
        EXPECT_EQ(SecurityErrorLines().size(), 1u);
    }
}

}  // namespace
}  // namespace Gloamvale::Trust
