/*
 * Writes very large test packages and random files by streaming pseudo-random blocks straight to
 * disk, so no whole file is held in memory. WriteLargeVdpPackage reserves a 64-byte header and
 * streams each file while hashing it with SHA-256. It then serializes only the small header, index
 * and manifest image and splices it in: the index and manifest go after the data, and the header
 * goes back at offset zero. PublishLargeRelease hard-links the result into the content host's
 * layout and writes a test-key-signed manifest for it.
 */
#include "tests/support/large_release.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>

#include "tests/support/manifest_text.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargeBlock = 1 << 20;
constexpr int kLargeDataFiles = 4;

// The mixing is deterministic, so the same seed always yields the same start state and the same
// byte stream.
std::uint64_t SeedState(std::uint64_t seed) {
    return 0x9e3779b97f4a7c15ULL ^ (seed * 0x100000001b3ULL);
}

// Writes `size` xorshift bytes after `state` in 1 MiB blocks (fast enough to
// fill gigabytes), feeding them to `digest` when there is one.
void WritePseudoRandom(std::ostream& out, std::uint64_t size, std::uint64_t& state, EVP_MD_CTX* digest) {
    std::vector<std::uint64_t> block(kLargeBlock / sizeof(std::uint64_t));
    // Each round refills the whole block even for a short tail, so the state always advances by
    // full blocks: for 1.5 MiB the loop writes 1 MiB, then 0.5 MiB of a second full block.
    for (std::uint64_t written = 0; written < size;) {
        for (std::uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, kLargeBlock));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        if (digest != nullptr) {
            EVP_DigestUpdate(digest, block.data(), n);
        }
        written += n;
    }
}

}  // namespace

bool WriteRandomFile(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t state = SeedState(seed);
    WritePseudoRandom(out, size, state, nullptr);
    return static_cast<bool>(out);
}

bool WriteLargeVdpPackage(const fs::path& package, std::uint64_t dataBytes, std::uint64_t seed,
                          std::vector<VdpIndexRecord>& records) {
    records.clear();
    std::vector<std::pair<std::string, std::uint64_t>> files = {{"GloamvaleClient.exe", 4096}};
    for (int i = 0; i < kLargeDataFiles; ++i) {
        // Integer division drops any remainder: a dataBytes of 10 gives four files of 2 bytes, 8
        // bytes of data in all, plus the 4096-byte client file.
        files.emplace_back("data/region" + std::to_string(i) + ".bin", dataBytes / kLargeDataFiles);
    }
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    // Reserving the header's 64 bytes makes file data start at offset 64, the first offset
    // recorded below.
    out.write(std::string(64, '\0').data(), 64);  // header, written last
    std::uint64_t offset = 64;
    // One state runs through all files, so each file continues the previous file's stream instead
    // of repeating it.
    std::uint64_t state = SeedState(seed);
    for (const auto& [name, size] : files) {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
        WritePseudoRandom(out, size, state, digest.get());
        std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(digest.get(), sum.data(), &length);
        std::string hex(length * 2 + 1, '\0');
        sodium_bin2hex(hex.data(), hex.size(), sum.data(), length);
        // sodium_bin2hex writes a terminating NUL, which needs the extra byte reserved above and
        // is then dropped.
        hex.pop_back();
        records.push_back({name, offset, size, "Stored", hex});
        offset += size;
    }
    VdpPackageImage image;
    image.entries = records;
    image.indexText = FormatVdpIndex(records);
    image.manifestText = FormatVdpManifest(records);
    image.header.indexOffset = offset;
    image.header.indexSize = image.indexText->size();
    image.header.manifestOffset = offset + image.indexText->size();
    image.header.manifestSize = image.manifestText->size();
    // The image is built from records and texts alone, without file data; its bytes after the
    // 64-byte header go right after the data, where indexOffset points, and the header itself is
    // then rewritten at offset 0.
    const std::vector<std::uint8_t> small = SerializeVdpPackage(image);  // header + index + manifest
    out.write(reinterpret_cast<const char*>(small.data()) + 64, static_cast<std::streamsize>(small.size() - 64));
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(small.data()), 64);
    return static_cast<bool>(out);
}

void PublishLargeRelease(const fs::path& www, const std::string& platform, const fs::path& package,
                         const std::string& build) {
    TestManifestPackage game;
    game.platform = platform;
    game.buildNumber = build;
    game.sizeBytes = fs::file_size(package);
    game.sha256 = Sha256HexOfFile(package);
    game.signature = SignFile(TestSigningKey(), package);
    const std::string manifest = BuildManifestJson({game}, build);
    fs::create_directories(www / "gloamvale/Packages");
    // Any earlier link is removed first, because create_hard_link fails when the target name
    // already exists.
    fs::remove(www / "gloamvale/Packages/gloamvale_client.vdp");
    fs::create_hard_link(package, www / "gloamvale/Packages/gloamvale_client.vdp");
    WriteFile(www / "gloamvale/manifests/dev/launcher_manifest_v1.json", manifest);
    WriteFile(www / "gloamvale/manifests/dev/launcher_manifest_v1.json.sig",
              SignBytes(TestSigningKey(), manifest) + "\n");
}

}  // namespace Gloamvale::Testing
