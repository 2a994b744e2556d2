// Save and load time of the install state against its inventory size, up to
// the 100000-entry limit; both should grow linearly (one pass, duplicate
// detection through a hash set). Also the manifest parse at its package limit.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "update/install_state.h"
#include "update/manifest.h"

namespace {

using namespace Gloamvale;

// Builds count entries spread over 997 pack folders. The chunk number keeps each path unique, so
// no duplicate arises. Entry 1000, for instance, is Game/data/pack_3/chunk_1000.bin with 4096000
// as its second field.
Update::LocalInstallState StateWithFiles(std::size_t count) {
    Update::LocalInstallState state = Update::MakeDefaultLocalInstallState("/opt/Gloamvale", "dev");
    // Reserving up front means filling 100000 entries does not reallocate.
    state.files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        state.files.push_back({"Game/data/pack_" + std::to_string(i % 997) + "/chunk_" + std::to_string(i) + ".bin",
                               i * 4096, std::string(64, 'a')});
    }
    return state;
}

void BM_SaveInstallState(benchmark::State& state) {
    // The state is built once, outside the timed loop, so only the save is measured. Each
    // iteration overwrites the same file.
    const Update::LocalInstallState install = StateWithFiles(static_cast<std::size_t>(state.range(0)));
    Testing::TempDir dir("gloamvale-bench");
    for (auto _ : state) {
        if (!Update::SaveLocalInstallState(dir / "install_state.json", install).ok) {
            state.SkipWithError("the save failed");
            return;
        }
    }
    // Together with Complexity() below, this lets the library fit a growth curve to the N values
    // across the range.
    state.SetComplexityN(state.range(0));
}
// RangeMultiplier 10 over 100 to 100000 runs N = 100, 1000, 10000 and 100000.
BENCHMARK(BM_SaveInstallState)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_LoadInstallState(benchmark::State& state) {
    Testing::TempDir dir("gloamvale-bench");
    // The file is written once before timing, so each iteration measures only the load.
    if (!Update::SaveLocalInstallState(dir / "install_state.json",
                                         StateWithFiles(static_cast<std::size_t>(state.range(0))))
             .ok) {
        state.SkipWithError("the save failed");
        return;
    }
    for (auto _ : state) {
        const Update::LocalInstallStateResult loaded = Update::LoadLocalInstallState(dir / "install_state.json");
        if (!loaded.ok) {
            state.SkipWithError("the load failed");
            return;
        }
        // Keeps the loaded entries observable so the load cannot be optimized away.
        benchmark::DoNotOptimize(loaded.state.files.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadInstallState)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ParseManifestAtPackageLimit(benchmark::State& state) {
    std::string text =
        R"({"schemaVersion":1,"manifestVersion":1,"channel":"dev","generatedAtUtc":"now","productVersion":"0.1",)"
        R"("buildNumber":"180","minimumLauncherManifestVersion":1,"rollback":{"previousManifestVersion":1,)"
        R"("previousBuildNumber":"172","rollbackAllowed":true,"notes":""},"packages":[)";
    // Adds 256 packages with unique ids p0 to p255, each with a 64-character sha256 string and a
    // 128-character signature string.
    for (int i = 0; i < 256; ++i) {
        // A comma before every package except the first keeps the array valid JSON.
        text += (i == 0 ? "" : ",");
        text += R"({"packageId":"p)" + std::to_string(i) +
                R"(","artifactType":"game","platform":"linux-x86_64","configuration":"Dev","channel":"dev",)"
                R"("version":"0.1","buildNumber":"180","relativePath":"packages/p.vdp","sizeBytes":1,)"
                R"("sha256":")" +
                std::string(64, 'a') + R"(","signature":")" + std::string(128, 'b') + R"("})";
    }
    text += "]}";
    for (auto _ : state) {
        const Update::ManifestParseResult result =
            Update::ParseManifest(text, Update::StandardManifestParseOptions());
        if (!result.ok) {
            state.SkipWithError("the manifest did not parse");
            return;
        }
        benchmark::DoNotOptimize(result.document.packages.data());
    }
}
// Runs with no argument, so the same fixed manifest is parsed in every iteration.
BENCHMARK(BM_ParseManifestAtPackageLimit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
