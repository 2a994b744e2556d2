// Time of one package activation (copies, digests, mount checks, snapshot,
// swap and commit) and of one startup check of the active package, against
// the package size. Both should grow linearly with the size: the package is
// streamed and mapped, never read whole into memory.
//
// BM_PackageInstallAgainstRawTools runs the launcher's "--package-install" on
// a large package (1 GiB; GLOAMVALE_BENCH_FILE_MIB changes it) and, on the
// same staged file in the same iteration, its floor: `cp` of the file plus
// `openssl dgst -sha256` plus `openssl dgst -sha512`. "ratio" is floor time
// over install time (goal: at least 0.67). "launcher_peak_rss_mib" is the
// launcher's peak resident size (it must stay flat, far below the package
// size). BM_DiskAfterThreeUpdates reports the disk
// the install, the state and the rollback snapshots take after three updates
// (goal: at most the active package plus two snapshots).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include "tests/support/manifest_text.h"
#include "tests/support/run_program.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/hash_gate.h"
#include "trust/package_activation.h"
#include "trust/rollback_recovery.h"
#include "trust/signature_gate.h"
#include "update/install_state.h"
#include "update/installed_build.h"

namespace {

using namespace Gloamvale;
namespace fs = std::filesystem;

constexpr const char* kRelative = "Packages/gloamvale_client.vdp";

void WritePackage(const fs::path& path, std::size_t bytes, char fill) {
    Testing::WriteVdpPackage(path, Testing::MakeVdpPackage({{"bin/GloamvaleClient.exe", std::string(bytes, fill)}}));
}

struct BenchInstall {
    Testing::TempDir dir{"gloamvale-bench-activation"};
    Testing::SigningKey key = Testing::GenerateSigningKey();

    fs::path installRoot() const { return dir / "install"; }
    fs::path statePath() const { return dir / "product" / "install_state.json"; }
    fs::path rollbackRoot() const { return dir / "product" / "Rollback"; }

    bool Install(std::size_t bytes) {
        WritePackage(installRoot() / kRelative, bytes, 'a');
        Update::LocalInstallState state;
        state.installedGameBuild = 1;
        state.channel = "dev";
        state.platform = "linux-x86_64";
        state.configuration = "Dev";
        state.installRoot = installRoot().string();
        const fs::path active = installRoot() / kRelative;
        state.files = {{kRelative, fs::file_size(active), Testing::Sha256HexOfFile(active)}};
        return Update::SaveLocalInstallState(statePath(), state).ok;
    }

    Trust::PackageActivationRequest Stage(std::size_t bytes, char fill) {
        const fs::path staged = dir / "downloads" / "release.vdp";
        fs::create_directories(staged.parent_path());
        WritePackage(staged, bytes, fill);
        const fs::path manifest = dir / "downloads" / "manifest.json";
        Testing::WriteFile(manifest, "{}\n");
        Trust::PackageActivationRequest request;
        request.stagedPackagePath = staged;
        request.installRoot = installRoot();
        request.activeRelativePath = kRelative;
        request.installStatePath = statePath();
        request.rollbackRoot = rollbackRoot();
        request.completeStaging = true;
        request.hashResult = Trust::VerifyStagedPackageHash(staged, Testing::Sha256HexOfFile(staged), {});
        Trust::PackageSignatureVerificationOptions options;
        options.publicKeyHex = Testing::PublicKeyHex(key);
        request.signatureResult = Trust::VerifyPackageSignatures(staged, Testing::SignFile(key, staged), manifest,
                                                                    Testing::SignFile(key, manifest), true, options);
        request.nextInstallState = Update::LoadLocalInstallState(statePath()).state;
        request.nextInstallState.manifestSnapshotPath = manifest.string();
        return request;
    }
};

void BM_ActivateVerifiedPackage(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    BenchInstall install;
    if (!install.Install(bytes)) {
        state.SkipWithError("could not set up the install");
        return;
    }
    char fill = 'b';
    for (auto _ : state) {
        state.PauseTiming();
        const Trust::PackageActivationRequest request = install.Stage(bytes, fill);
        fill = fill == 'b' ? 'c' : 'b';
        std::error_code error;
        fs::remove_all(install.rollbackRoot(), error);
        state.ResumeTiming();

        const Trust::PackageActivationResult result = Trust::ActivateVerifiedPackage(request);
        if (!result.activated) {
            state.SkipWithError(result.message.c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_StartupCheckOfHealthyPackage(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    BenchInstall install;
    if (!install.Install(bytes)) {
        state.SkipWithError("could not set up the install");
        return;
    }
    const Trust::RollbackRecoveryRequest request{install.statePath(), install.rollbackRoot(),
                                                    install.dir / "product" / "Staging", kRelative};
    for (auto _ : state) {
        const Trust::RollbackRecoveryResult result = Trust::RecoverActivePackageAtStartup(request);
        if (!result.currentValid) {
            state.SkipWithError(result.message.c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

std::size_t LargePackageBytes() {
    const char* mib = std::getenv("GLOAMVALE_BENCH_FILE_MIB");
    const long value = mib != nullptr ? std::atol(mib) : 0;
    return static_cast<std::size_t>(value > 0 ? value : 1024) << 20;
}

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A player's product folder with an installed package, driven through the
// built launcher as a player's machine would.
struct LauncherInstall {
    Testing::TempDir dir{"gloamvale-bench-install"};
    int build = 100;

    fs::path product() const { return dir / "local" / "Gloamvale"; }
    fs::path active() const { return product() / kRelative; }
    fs::path staged() const { return product() / "Updates" / "Staging" / kRelative; }
    fs::path manifest() const { return dir / "launcher_manifest_v1.json"; }
    fs::path snapshot() const { return product() / "Updates" / "ManifestSnapshots" / "manifest_v1.json"; }

    bool Install(std::size_t bytes) {
        WritePackage(active(), bytes, 'a');
        Update::LocalInstallState state;
        state.installedGameBuild = build;
        state.installedLauncherBuild = 172;
        state.channel = "dev";
        state.platform = std::string(Update::CurrentPlatformName());
        state.configuration = "Dev";
        state.installRoot = product().string();
        state.installedManifestVersion = 1;
        state.manifestSnapshotPath = snapshot().string();
        state.files = {{kRelative, fs::file_size(active()), Testing::Sha256HexOfFile(active())}};
        return Update::SaveLocalInstallState(product() / "install_state.json", state).ok;
    }

    // Stages the next build and its signed manifest (recorded as the
    // install-state command records it); returns the install's arguments.
    std::vector<std::string> StageNext(std::size_t bytes) {
        ++build;
        WritePackage(staged(), bytes, static_cast<char>('b' + build % 20));
        const Testing::SigningKey& key = Testing::TestSigningKey();
        Testing::TestManifestPackage entry;
        entry.platform = std::string(Update::CurrentPlatformName());
        entry.buildNumber = std::to_string(build);
        entry.sizeBytes = fs::file_size(staged());
        entry.sha256 = Testing::Sha256HexOfFile(staged());
        entry.signature = Testing::SignFile(key, staged());
        const std::string text = Testing::BuildManifestJson({entry}, entry.buildNumber);
        Testing::WriteFile(manifest(), text);
        Testing::WriteFile(snapshot(), text);
        return {"--package-install", "--staged-file", staged().string(), "--sha256", entry.sha256,
                "--package-signature", entry.signature, "--manifest-file", manifest().string(),
                "--manifest-signature", Testing::SignFile(key, manifest())};
    }

    Testing::ProgramRun Launcher(const std::vector<std::string>& args) const {
        Testing::ProgramOptions options;
        options.workingDirectory = dir.path();
        options.setEnv = {"LOCALAPPDATA=" + (dir / "local").string(), "HOME=" + (dir / "home").string()};
        options.unsetEnv = {"GLOAMVALE_PRODUCT_NAME"};
        return Testing::RunProgram(Testing::BuiltProgram("GloamvaleLauncher.exe"), args, options);
    }

    // The same run under /usr/bin/time, which reports the launcher's own peak
    // resident size (KiB) as the last line of standard error; a child of this
    // process would also count the memory it shared with it before exec.
    Testing::ProgramRun MeasuredLauncher(const std::vector<std::string>& args, double& peakMib) const {
        std::vector<std::string> timed = {"-f", "%M", Testing::BuiltProgram("GloamvaleLauncher.exe").string()};
        timed.insert(timed.end(), args.begin(), args.end());
        Testing::ProgramOptions options;
        options.workingDirectory = dir.path();
        options.setEnv = {"LOCALAPPDATA=" + (dir / "local").string(), "HOME=" + (dir / "home").string()};
        options.unsetEnv = {"GLOAMVALE_PRODUCT_NAME"};
        Testing::ProgramRun run = Testing::RunProgram("/usr/bin/time", timed, options);
        const std::size_t last = run.err.find_last_of('\n', run.err.size() >= 2 ? run.err.size() - 2 : 0);
        peakMib = std::max(peakMib, std::atof(run.err.c_str() + (last == std::string::npos ? 0 : last + 1)) / 1024.0);
        return run;
    }
};

void BM_PackageInstallAgainstRawTools(benchmark::State& state) {
    const std::size_t bytes = LargePackageBytes();
    LauncherInstall install;
    if (!install.Install(bytes)) {
        state.SkipWithError("could not set up the install");
        return;
    }
    double floorSeconds = 0;
    double installSeconds = 0;
    double peakMib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::string> args = install.StageNext(bytes);
        const fs::path copy = install.dir / "cp-copy.vdp";
        std::error_code error;
        fs::remove(copy, error);
        // Both start from a file in the page cache (staging just hashed it),
        // as after a download.
        state.ResumeTiming();

        const auto floorStart = std::chrono::steady_clock::now();
        const bool floorOk =
            Testing::RunProgram("/usr/bin/cp", {install.staged().string(), copy.string()}).exitCode == 0 &&
            Testing::RunProgram("/usr/bin/openssl", {"dgst", "-sha256", install.staged().string()}).exitCode == 0 &&
            Testing::RunProgram("/usr/bin/openssl", {"dgst", "-sha512", install.staged().string()}).exitCode == 0;
        const auto installStart = std::chrono::steady_clock::now();
        const Testing::ProgramRun run = install.MeasuredLauncher(args, peakMib);
        const auto installEnd = std::chrono::steady_clock::now();
        if (!floorOk || run.exitCode != 0) {
            state.SkipWithError(("the install or a raw tool failed: " + run.out).c_str());
            return;
        }
        floorSeconds += Seconds(installStart - floorStart);
        installSeconds += Seconds(installEnd - installStart);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floorSeconds / iterations * 1000;
    state.counters["install_ms"] = installSeconds / iterations * 1000;
    state.counters["ratio"] = floorSeconds / installSeconds;
    state.counters["launcher_peak_rss_mib"] = peakMib;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// Bytes on disk below `root`, each file counted once however many names it has.
std::uint64_t DiskBytes(const fs::path& root) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            seen.insert({info.st_dev, info.st_ino}).second) {
            total += static_cast<std::uint64_t>(info.st_blocks) * 512;
        }
    }
    return total;
}

void BM_DiskAfterThreeUpdates(benchmark::State& state) {
    const std::size_t bytes = LargePackageBytes();
    for (auto _ : state) {
        LauncherInstall install;
        if (!install.Install(bytes)) {
            state.SkipWithError("could not set up the install");
            return;
        }
        for (int update = 0; update < 3; ++update) {
            const Testing::ProgramRun run = install.Launcher(install.StageNext(bytes));
            if (run.exitCode != 0) {
                state.SkipWithError(("the install failed: " + run.out).c_str());
                return;
            }
        }
        std::error_code error;
        fs::remove_all(install.product() / "Updates" / "Staging", error);
        const double gib = static_cast<double>(DiskBytes(install.product())) / static_cast<double>(1ull << 30);
        state.counters["disk_gib"] = gib;
        state.counters["packages"] = gib / (static_cast<double>(bytes) / static_cast<double>(1ull << 30));
    }
}

BENCHMARK(BM_PackageInstallAgainstRawTools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DiskAfterThreeUpdates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ActivateVerifiedPackage)->RangeMultiplier(4)->Range(4, 256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupCheckOfHealthyPackage)->RangeMultiplier(4)->Range(4, 256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
