#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

// Incremental SHA-256 through OpenSSL's EVP interface, which uses the CPU's
// SHA instructions; bulk file digests go through here.
namespace Gloamvale::Trust {

class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    // False when the digest could not be set up; Update and Final then fail.
    bool ok() const { return ok_; }
    void Update(std::span<const std::uint8_t> bytes);
    // Writes the digest; false when any step failed.
    bool Final(std::array<std::uint8_t, 32>& digest);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
    bool ok_ = false;
};

// SHA-256 of bytes held in memory (keys, small texts).
std::array<std::uint8_t, 32> Sha256OfBytes(std::span<const std::uint8_t> bytes);

// SHA-256 of a whole file, streamed in chunks, as 64 lowercase hex
// characters; the empty text when the file cannot be read to its end.
std::string Sha256HexOfFile(const std::filesystem::path& path);

// The SHA-256 of a regular file streamed from one descriptor, with the number
// of bytes that went into it. False when the file could not be read to its end.
bool Sha256OfFile(const std::filesystem::path& path, std::array<std::uint8_t, 32>& digest, std::uint64_t& size);

// The same for the regular file open at `fd`, read from its first byte
// (positioned reads: the descriptor's offset stays where it was).
bool Sha256OfDescriptor(int fd, std::array<std::uint8_t, 32>& digest, std::uint64_t& size);

}  // namespace Gloamvale::Trust
