#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trust/trust_key.h"
#include "update/manifest_fetch.h"

// The launcher manifest together with its detached signature, checked against
// the trust key before anything reads it. Nothing downstream (the update
// decision, a download, an install) may act on a manifest text that this step
// did not verify: the text it returns is exactly the bytes that were verified,
// and it is only returned when the signature holds.
namespace Gloamvale::Trust {

enum class VerifiedManifestStatus : std::uint32_t {
    Verified = 0,
    ManifestUnavailable = 1,  // no manifest text from the network or the cache
    SignatureUnavailable = 2,
    InvalidPublicKey = 3,
    InvalidSignature = 4,  // the signature text is not 128 hex characters
    SignatureMismatch = 5,
    CryptoInitializationFailed = 6,
};

struct VerifiedManifestResult {
    bool verified = false;
    VerifiedManifestStatus status = VerifiedManifestStatus::CryptoInitializationFailed;
    // The verified manifest bytes; empty unless `verified`.
    std::string manifestText;
    // The signature text as used: trailing line ends, blanks and tabs cut.
    std::string signatureText;
    // Which text came from the cache rather than the network in this call.
    bool manifestFromCache = false;
    bool signatureFromCache = false;
    // Why the network's pair was refused when the last verified (cached)
    // pair was served in its place; `Verified` otherwise.
    VerifiedManifestStatus networkPairStatus = VerifiedManifestStatus::Verified;
    // Lowercase hex SHA-256 of the manifest bytes that were checked.
    std::string manifestSha256;
    std::string publicKeyFingerprint;  // once the key parsed
    // The two fetches as they ended. `manifestFetch.url` is the redacted
    // manifest URL and `manifestFetch.cachePath` names the cache file only
    // when it holds exactly the manifest text.
    Update::ManifestFetchResult manifestFetch;
    Update::ManifestFetchResult signatureFetch;
    // Why no signature came for the manifest, when `status` (or
    // `networkPairStatus`) is SignatureUnavailable: "HTTP <status>" for a
    // host's refusal, else the network error word ("timeout", ...). A
    // signature that came and does not verify is another status.
    std::string signatureFetchFailure;
    std::string message;
};

// The signature's fetch request for a manifest request: the same request with
// ".sig" appended to the URL and the signature's own cache file name.
Update::ManifestFetchRequest ManifestSignatureFetchRequest(const Update::ManifestFetchRequest& manifestRequest);

// Fetches the manifest with `request` and then its signature. A manifest from
// the network is checked against the signature from the network only; a
// manifest served from the cache only against the cached signature, so both
// halves of a pair were received together. When the network's pair does not
// verify, the cached pair is served instead if it verifies (as without a
// network), with `networkPairStatus` saying why. The signature must verify
// over the exact manifest bytes with `publicKeyHex`; a bad key fails before
// any request. Trust failures log one Security error line. Never throws.
VerifiedManifestResult FetchVerifiedManifest(const Update::ManifestFetchRequest& request,
                                             std::string_view publicKeyHex = EmbeddedPublicTrustKey);

// The status word; "crypto-initialization-failed" for values outside the table.
std::string_view VerifiedManifestStatusName(VerifiedManifestStatus status);

// "Manifest signature: <status> (manifest-source=network|cache|none,
// signature-source=network|cache|none, key-fingerprint=<hex>|none)." plus
// " Manifest signature verification validated" when verified.
std::string FormatVerifiedManifestSummary(const VerifiedManifestResult& result);

}  // namespace Gloamvale::Trust
