// Mount time of a game package against its number of entries; it should grow
// linearly (one pass over the index, duplicate detection through a hash set).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/os/mapped_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/vdp_mount.h"

namespace {

using namespace Gloamvale;

// Builds a package of range(0) entries and maps it once, outside the loop, so only MountVdpPackage
// itself is timed.
void BM_MountVdpPackage(benchmark::State& state) {
    const auto entryCount = static_cast<std::size_t>(state.range(0));
    std::vector<Testing::VdpSourceFile> files;
    files.reserve(entryCount);
    for (std::size_t i = 0; i < entryCount; ++i) {
        char path[64];
        // `i % 997` spreads the entries over 997 directories, and `i` keeps every name distinct,
        // so duplicate detection never rejects an entry. For example, i = 1000 gives
        // "data/pack_003/chunk_0001000.bin".
        std::snprintf(path, sizeof(path), "data/pack_%03zu/chunk_%07zu.bin", i % 997, i);
        files.push_back({path, "payload " + std::to_string(i)});
    }
    Testing::TempDir dir("gloamvale-bench");
    if (!Testing::WriteVdpPackage(dir / "bench.vdp", Testing::MakeVdpPackage(files))) {
        state.SkipWithError("could not write the package");
        return;
    }
    std::error_code error;
    const Core::Os::MappedFile mapped = Core::Os::MappedFile::Open(dir / "bench.vdp", error);
    if (error) {
        state.SkipWithError("could not map the package");
        return;
    }

    for (auto _ : state) {
        Trust::VdpMountResult mount = Trust::MountVdpPackage("bench.vdp", mapped.bytes());
        // The mount must succeed and list every entry, or the timing would measure an early exit.
        if (!mount.mounted || mount.entries.size() != entryCount) {
            state.SkipWithError("the package did not mount");
            return;
        }
        benchmark::DoNotOptimize(mount);
    }
    // N feeds the linear fit that Complexity(oN) reports.
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mapped.size()));
}

// A multiplier of 10 gives three sizes: 1000, 10000 and 100000 entries.
BENCHMARK(BM_MountVdpPackage)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
