#include "trust/verified_manifest.h"

#include <sodium.h>

#include <array>
#include <string>

#include "core/logging.h"
#include "trust/manifest_cache_steps.h"
#include "trust/file_signature.h"
#include "trust/hex_text.h"

namespace Gloamvale::Trust {
namespace {

struct ManifestStatusText {
    std::string_view word;
    std::string_view message;
};

constexpr std::array<ManifestStatusText, 7> kManifestStatusTexts = {{
    {"verified", "Manifest signature verified against the trust key."},
    {"manifest-unavailable", "Manifest unavailable from the network and the cache."},
    {"signature-unavailable", "Manifest signature unavailable from the network and the cache."},
    {"invalid-public-key", "Manifest verification public key must be exactly 64 hexadecimal characters."},
    {"invalid-signature", "Manifest signature must be exactly 128 hexadecimal characters."},
    {"signature-mismatch", "Manifest signature does not match the embedded public trust key."},
    {"crypto-initialization-failed", "libsodium initialization failed."},
}};

constexpr std::string_view kManifestValidationToken = "Manifest signature verification validated";

VerifiedManifestResult& FinishVerifiedManifest(VerifiedManifestResult& result, VerifiedManifestStatus status) {
    result.status = status;
    result.message = std::string(kManifestStatusTexts[static_cast<std::size_t>(status)].message);
    result.verified = status == VerifiedManifestStatus::Verified;
    if (!result.verified) {
        result.manifestText.clear();
    }
    if (status != VerifiedManifestStatus::Verified && status != VerifiedManifestStatus::ManifestUnavailable &&
        status != VerifiedManifestStatus::CryptoInitializationFailed) {
        Core::LogError(Core::LogCategory::Security,
                       "Launcher manifest trust verification failed: " + std::string(VerifiedManifestStatusName(status)) +
                           ".");
    }
    return result;
}

// Signature files end with a line feed, and hosts may add a carriage return.
std::string WithoutTrailingBlanks(std::string text) {
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

std::string_view SourceWord(bool have, bool fromCache) {
    if (!have) {
        return "none";
    }
    return fromCache ? "cache" : "network";
}

// Why a fetch gave no text: the host's HTTP status when it refused, else the
// network error word.
std::string FetchFailure(const Update::ManifestFetchResult& fetch) {
    if (fetch.httpStatus >= 300) {
        return "HTTP " + std::to_string(fetch.httpStatus);
    }
    if (fetch.status == Update::ManifestFetchStatus::EmptyResponse) {
        return "HTTP " + std::to_string(fetch.httpStatus) + ", empty";
    }
    return fetch.netError.empty() ? std::string(Update::ManifestFetchStatusName(fetch.status)) : fetch.netError;
}

// Writes a text that came from the network into its cache file in the
// cache folder held open as `folderFd` (-1 when it could not be opened;
// `refusal` then says why when the owner rule refused it); a text served
// from the cache is there already. `cachePath` then names the file only when
// it holds exactly the text.
void CacheFetchedText(Update::ManifestFetchResult& fetch, const Update::ManifestFetchRequest& request, int folderFd,
                      const std::string& refusal, ManifestCacheStep step) {
    if (!fetch.fetchedFromNetwork) {
        return;
    }
    fetch.cacheRefusal = refusal;
    fetch.cacheWritten = !Core::ReachStep(step) && folderFd >= 0 &&
                         !Update::WriteManifestCacheAt(folderFd, request.cacheFileName, fetch.text);
    fetch.cachePath =
        fetch.cacheWritten ? (std::filesystem::path(request.cacheDirectory) / request.cacheFileName).string() : "";
}

// The verified pair replaces the cached one, each file through its atomic
// writer, both into the one cache folder opened once by the owner rule.
void CacheVerifiedPair(VerifiedManifestResult& result, const Update::ManifestFetchRequest& manifestRequest,
                       const Update::ManifestFetchRequest& signatureRequest) {
    if (!result.signatureFetch.fetchedFromNetwork && !result.manifestFetch.fetchedFromNetwork) {
        return;
    }
    std::error_code error;
    std::string refusal;
    const Core::Os::UniqueFd folder = Update::OpenManifestCacheFolder(manifestRequest, error, &refusal);
    const int folderFd = folder ? folder.get() : -1;
    CacheFetchedText(result.signatureFetch, signatureRequest, folderFd, refusal,
                     ManifestCacheStep::WriteManifestSignatureCache);
    CacheFetchedText(result.manifestFetch, manifestRequest, folderFd, refusal, ManifestCacheStep::WriteManifestCache);
}

// The status of one manifest and signature pair checked with `key`; the
// texts and fetches go into `result`. Logs nothing.
VerifiedManifestStatus CheckPair(const Update::ManifestFetchRequest& manifestRequest,
                                 const std::array<std::uint8_t, 32>& key, VerifiedManifestResult& result) {
    result.manifestFetch = Update::FetchLauncherManifest(manifestRequest);
    if (!result.manifestFetch.ok) {
        return VerifiedManifestStatus::ManifestUnavailable;
    }
    result.manifestFromCache = !result.manifestFetch.fetchedFromNetwork;

    // A manifest is paired with a signature from the same source only: a
    // network signature may belong to a newer manifest than the cached one,
    // and a cached signature to an older manifest than the network's.
    Update::ManifestFetchRequest signatureRequest = ManifestSignatureFetchRequest(manifestRequest);
    if (result.manifestFromCache) {
        signatureRequest.offlineOnly = true;
        signatureRequest.allowCacheFallback = true;
    } else {
        signatureRequest.allowCacheFallback = false;
    }
    result.signatureFetch = FetchLauncherManifest(signatureRequest);
    if (!result.signatureFetch.ok) {
        // A manifest from the cache means the network gave nothing: its
        // fetch says why, the signature's was never sent.
        result.signatureFetchFailure =
            FetchFailure(result.manifestFromCache ? result.manifestFetch : result.signatureFetch);
        return VerifiedManifestStatus::SignatureUnavailable;
    }
    result.signatureFromCache = !result.signatureFetch.fetchedFromNetwork;
    result.signatureText = WithoutTrailingBlanks(result.signatureFetch.text);

    std::array<std::uint8_t, 64> signature{};
    if (!ParseSignatureHex(result.signatureText, signature)) {
        return VerifiedManifestStatus::InvalidSignature;
    }
    // Verified in memory: these are the bytes the caller will parse, whatever
    // the cache file holds by now.
    const FileSignatureCheck check = VerifyBytesEd25519ph(result.manifestFetch.text, signature, key);
    result.manifestSha256 = check.sha256;
    if (check.status != static_cast<std::uint32_t>(FileSignatureStatus::Verified)) {
        return VerifiedManifestStatus::SignatureMismatch;
    }
    result.manifestText = result.manifestFetch.text;
    // A failed fetch above left the last verified pair as it was.
    CacheVerifiedPair(result, manifestRequest, signatureRequest);
    return VerifiedManifestStatus::Verified;
}

VerifiedManifestResult Verify(const Update::ManifestFetchRequest& request, std::string_view publicKeyHex,
                              VerifiedManifestResult& result) {
    if (sodium_init() < 0) {
        return FinishVerifiedManifest(result, VerifiedManifestStatus::CryptoInitializationFailed);
    }
    // A bad key fails before any network use.
    std::array<std::uint8_t, 32> key{};
    if (!ParseHexDigest(publicKeyHex, key)) {
        return FinishVerifiedManifest(result, VerifiedManifestStatus::InvalidPublicKey);
    }
    result.publicKeyFingerprint = PublicKeyFingerprint(key);
    // Neither text goes into the cache before the pair verified: a manifest
    // cached beside a signature that does not hold for it would stop every
    // offline run.
    Update::ManifestFetchRequest manifestRequest = request;
    manifestRequest.writeCache = false;
    const VerifiedManifestStatus status = CheckPair(manifestRequest, key, result);
    if (status == VerifiedManifestStatus::Verified || status == VerifiedManifestStatus::ManifestUnavailable ||
        !result.manifestFetch.fetchedFromNetwork || manifestRequest.offlineOnly || !manifestRequest.allowCacheFallback) {
        return FinishVerifiedManifest(result, status);
    }
    // The network pair did not verify together: go on as without a network,
    // with the last verified pair, when the cache holds one.
    VerifiedManifestResult cached;
    cached.publicKeyFingerprint = result.publicKeyFingerprint;
    Update::ManifestFetchRequest offline = manifestRequest;
    offline.offlineOnly = true;
    if (CheckPair(offline, key, cached) != VerifiedManifestStatus::Verified) {
        return FinishVerifiedManifest(result, status);
    }
    // The refused network pair is still a trust failure worth its line.
    FinishVerifiedManifest(result, status);
    cached.networkPairStatus = status;
    cached.signatureFetchFailure = result.signatureFetchFailure;
    return FinishVerifiedManifest(cached, VerifiedManifestStatus::Verified);
}

}  // namespace

Update::ManifestFetchRequest ManifestSignatureFetchRequest(const Update::ManifestFetchRequest& manifestRequest) {
    Update::ManifestFetchRequest request = manifestRequest;
    request.url += ".sig";
    request.cacheFileName = std::string(Update::kManifestSignatureCacheFileName);
    return request;
}

VerifiedManifestResult FetchVerifiedManifest(const Update::ManifestFetchRequest& request,
                                             std::string_view publicKeyHex) {
    VerifiedManifestResult result;
    try {
        return Verify(request, publicKeyHex, result);
    } catch (...) {
        // Only allocation can throw here; an unverified text is never handed on.
        result.verified = false;
        result.manifestText.clear();
        result.status = VerifiedManifestStatus::CryptoInitializationFailed;
        result.message = "Manifest verification failed safely due to an internal error.";
        return result;
    }
}

std::string_view VerifiedManifestStatusName(VerifiedManifestStatus status) {
    const auto index = static_cast<std::size_t>(status);
    return index < kManifestStatusTexts.size() ? kManifestStatusTexts[index].word : kManifestStatusTexts.back().word;
}

std::string FormatVerifiedManifestSummary(const VerifiedManifestResult& result) {
    std::string line = "Manifest signature: " + std::string(VerifiedManifestStatusName(result.status)) +
                       " (manifest-source=" +
                       std::string(SourceWord(result.manifestFetch.ok, result.manifestFromCache)) +
                       ", signature-source=" +
                       std::string(SourceWord(result.signatureFetch.ok, result.signatureFromCache)) +
                       ", key-fingerprint=" +
                       (result.publicKeyFingerprint.empty() ? std::string("none") : result.publicKeyFingerprint) +
                       ").";
    if (result.verified) {
        line += ' ';
        line += kManifestValidationToken;
    }
    return line;
}

}  // namespace Gloamvale::Trust
