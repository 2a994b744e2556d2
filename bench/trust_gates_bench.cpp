// The trust gates over a large package (1 GiB by default; set
// GLOAMVALE_BENCH_FILE_MIB to change it), each next to its floor:
//   - the hash gate against `openssl dgst -sha256` of the same file;
//   - the signature checks against a bare libsodium SHA-512 pass over the
//     same bytes (what Ed25519ph verification cannot avoid).
// BM_GatesAgainstOpenssl times each gate and its raw tool on the same file in
// the same iteration and reports the ratios (tool time over gate time):
// "hash_ratio" against `openssl dgst -sha256` (goal: about 1), and
// "signature_ratio", the whole signature gate (package and manifest) against
// `openssl dgst -sha512` of the package alone (goal: at least 0.9).
// "max_rss_mib" is the process's peak resident size: it must stay flat (a
// few MiB), far below the file size, because files are streamed in 1 MiB
// chunks and never held whole.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/detached_signature.h"
#include "trust/hash_gate.h"
#include "trust/signature_gate.h"

namespace {

using namespace Gloamvale;

// Everything the benchmarks share: a temporary directory holding the generated package and a small
// manifest, the package's size and expected SHA-256 hex, one signing key, and detached signatures
// of both files made with that key.
struct Fixture {
    Testing::TempDir dir{"gloamvale-bench"};
    std::filesystem::path package;
    std::filesystem::path manifest;
    std::uint64_t bytes = 0;
    std::string sha256;
    Testing::SigningKey key;
    std::string packageSignature;
    std::string manifestSignature;
};

// Built once, on the first call, as a function-local static, so every benchmark reuses the same
// file. Writing, hashing and signing it stay outside every timed loop, and the file is likely
// still in the page cache when the next benchmark reads it.
const Fixture& SharedFixture() {
    static const std::unique_ptr<Fixture> fixture = [] {
        auto f = std::make_unique<Fixture>();
        const char* mib = std::getenv("GLOAMVALE_BENCH_FILE_MIB");
        // The variable counts 1 MiB chunks. A missing, zero, negative or unparsable value falls
        // back to 1024 chunks; for example, "64" gives a 64 MiB package.
        const std::uint64_t chunks = mib != nullptr && std::atoi(mib) > 0 ? std::atoi(mib) : 1024;
        f->package = f->dir / "gloamvale_client.vdp";
        f->manifest = f->dir / "launcher_manifest_v1.json";
        // The vector starts zero-filled, and each chunk is written whole, so the file is exactly
        // `chunks` MiB.
        std::vector<char> chunk(1 << 20);
        std::ofstream out(f->package, std::ios::binary);
        for (std::uint64_t i = 0; i < chunks; ++i) {
            // Only every eighth byte is rewritten, from the chunk index and the offset, so that no
            // two chunks are identical; the other bytes stay zero. For example, chunk 1 at offset
            // 8 gets 31 + 8 = 39.
            for (std::size_t j = 0; j < chunk.size(); j += 8) {
                chunk[j] = static_cast<char>(i * 31 + j);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        out.close();
        // This matches what the loop wrote: 1024 << 20 = 1073741824 bytes for the default.
        f->bytes = chunks << 20;
        Testing::WriteFile(f->manifest, "{\"manifestVersion\": 1}\n");
        // The expected digest and both signatures are computed here, so the timed loops only
        // verify.
        f->sha256 = Testing::Sha256HexOfFile(f->package);
        f->key = Testing::GenerateSigningKey();
        f->packageSignature = Testing::SignFile(f->key, f->package);
        f->manifestSignature = Testing::SignFile(f->key, f->manifest);
        return f;
    }();
    return *fixture;
}

// Throughput is iterations times file size. The peak RSS is for this process only (RUSAGE_SELF),
// so the openssl child processes are not counted. Dividing ru_maxrss by 1024 turns its kilobyte
// count into MiB. The peak never falls, so it also covers the fixture build and every benchmark
// that ran earlier.
void Report(benchmark::State& state, const Fixture& f) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_OpensslDgstSha256(benchmark::State& state) {
    const Fixture& f = SharedFixture();
    for (auto _ : state) {
        const Testing::ProgramRun run =
            Testing::RunProgram("/usr/bin/openssl", {"dgst", "-sha256", f.package.string()});
        // Besides the exit code, the printed digest must contain the expected hex. A failed run
        // returns before Report, so it gets no throughput counters.
        if (run.exitCode != 0 || run.out.find(f.sha256) == std::string::npos) {
            state.SkipWithError("openssl dgst failed");
            return;
        }
    }
    Report(state, f);
}

void BM_HashGate(benchmark::State& state) {
    const Fixture& f = SharedFixture();
    for (auto _ : state) {
        const Trust::PackageHashVerificationResult result =
            Trust::VerifyStagedPackageHash(f.package, f.sha256, Trust::PackageHashVerificationOptions{});
        if (!result.hashVerified) {
            state.SkipWithError("the hash gate failed");
            return;
        }
    }
    Report(state, f);
}

// This is the floor for the signature gate: a plain libsodium SHA-512 over the same file, read in
// the same 1 MiB pieces, with no key or signature work.
void BM_SodiumSha512Pass(benchmark::State& state) {
    const Fixture& f = SharedFixture();
    std::vector<unsigned char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(f.package.c_str(), O_RDONLY | O_CLOEXEC);
        crypto_hash_sha512_state sha;
        crypto_hash_sha512_init(&sha);
        ssize_t got;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
            crypto_hash_sha512_update(&sha, buffer.data(), static_cast<unsigned long long>(got));
        }
        ::close(fd);
        unsigned char digest[crypto_hash_sha512_BYTES];
        crypto_hash_sha512_final(&sha, digest);
        // This keeps the digest, and so the whole hashing loop, from being optimized away.
        benchmark::DoNotOptimize(digest);
    }
    Report(state, f);
}

void BM_DetachedSignatureCheck(benchmark::State& state) {
    const Fixture& f = SharedFixture();
    const std::string key = Testing::PublicKeyHex(f.key);
    for (auto _ : state) {
        // Only the package's signature is checked here, not the manifest's, so this sits between
        // the bare SHA-512 pass and the full gate.
        if (!Trust::VerifyDetachedFileSignature(f.package, f.packageSignature, key).verified) {
            state.SkipWithError("the detached check failed");
            return;
        }
    }
    Report(state, f);
}

void BM_SignatureGate(benchmark::State& state) {
    const Fixture& f = SharedFixture();
    Trust::PackageSignatureVerificationOptions options;
    options.publicKeyHex = Testing::PublicKeyHex(f.key);
    for (auto _ : state) {
        const Trust::PackageSignatureVerificationResult result = Trust::VerifyPackageSignatures(
            f.package, f.packageSignature, f.manifest, f.manifestSignature, true, options);
        if (!result.signatureVerified) {
            state.SkipWithError("the signature gate failed");
            return;
        }
    }
    Report(state, f);
}

// Times a single call on the steady clock. A failed call returns -1 instead of its duration, so
// the caller can spot any failure with one minimum.
double SecondsOf(const auto& run) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1;
}

void BM_GatesAgainstOpenssl(benchmark::State& state) {
    const Fixture& f = SharedFixture();
    Trust::PackageSignatureVerificationOptions options;
    options.publicKeyHex = Testing::PublicKeyHex(f.key);
    // Each call makes a fresh callable that runs `openssl dgst` with the given digest on the
    // package. Unlike BM_OpensslDgstSha256, success here is judged by the exit code alone.
    const auto openssl = [&](const char* digest) {
        return [&f, digest] {
            return Testing::RunProgram("/usr/bin/openssl", {"dgst", digest, f.package.string()}).exitCode == 0;
        };
    };
    double sha256Tool = 0, hashGate = 0, sha512Tool = 0, signatureGate = 0;
    for (auto _ : state) {
        // Each iteration runs the four passes in a fixed order: each raw tool right before the
        // gate it is compared with, all over the same cached file.
        const double times[] = {
            SecondsOf(openssl("-sha256")),
            SecondsOf([&] {
                return Trust::VerifyStagedPackageHash(f.package, f.sha256, {}).hashVerified;
            }),
            SecondsOf(openssl("-sha512")),
            SecondsOf([&] {
                return Trust::VerifyPackageSignatures(f.package, f.packageSignature, f.manifest,
                                                         f.manifestSignature, true, options)
                    .signatureVerified;
            }),
        };
        // If any of the four returned -1, the minimum is negative and the run is abandoned before
        // the sums or the ratios are touched.
        if (*std::min_element(std::begin(times), std::end(times)) < 0) {
            state.SkipWithError("a gate or a raw tool failed");
            return;
        }
        sha256Tool += times[0];
        hashGate += times[1];
        sha512Tool += times[2];
        signatureGate += times[3];
    }
    // The ratios divide summed times, tool over gate, so above 1 means the gate was faster. For
    // example, openssl totalling 2.0 s against the gate's 2.5 s gives 0.8.
    state.counters["hash_ratio"] = sha256Tool / hashGate;
    state.counters["signature_ratio"] = sha512Tool / signatureGate;
    Report(state, f);
}

// Each pair runs back to back over the same (cached) file.
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Wall-clock time is what gets reported, because openssl runs as a child process whose CPU time
// this process does not count. Each benchmark keeps iterating until at least 2 s have passed.
BENCHMARK(BM_HashGate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SodiumSha512Pass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DetachedSignatureCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SignatureGate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// A fixed five iterations, since each one already makes four full passes over the file.
BENCHMARK(BM_GatesAgainstOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
