// Time of one package activation (copies, digests, mount checks, snapshot,
// swap and commit) and of one startup check of the active package, against
// the package size. Both should grow linearly with the size: the package is
// streamed and mapped, never read whole into memory.
#include <benchmark/benchmark.h>

#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/hash_gate.h"
#include "trust/package_activation.h"
#include "trust/rollback_recovery.h"
#include "trust/signature_gate.h"
#include "update/install_state.h"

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
        Launcher::LocalInstallState state;
        state.installedGameBuild = 1;
        state.channel = "dev";
        state.platform = "linux-x86_64";
        state.configuration = "Dev";
        state.installRoot = installRoot().string();
        const fs::path active = installRoot() / kRelative;
        state.files = {{kRelative, fs::file_size(active), Testing::Sha256HexOfFile(active)}};
        return Launcher::SaveLocalInstallState(statePath(), state).ok;
    }

    Launcher::PackageActivationRequest Stage(std::size_t bytes, char fill) {
        const fs::path staged = dir / "downloads" / "release.vdp";
        fs::create_directories(staged.parent_path());
        WritePackage(staged, bytes, fill);
        const fs::path manifest = dir / "downloads" / "manifest.json";
        Testing::WriteFile(manifest, "{}\n");
        Launcher::PackageActivationRequest request;
        request.stagedPackagePath = staged;
        request.installRoot = installRoot();
        request.activeRelativePath = kRelative;
        request.installStatePath = statePath();
        request.rollbackRoot = rollbackRoot();
        request.completeStaging = true;
        request.hashResult = Launcher::VerifyStagedPackageHash(staged, Testing::Sha256HexOfFile(staged), {});
        Launcher::PackageSignatureVerificationOptions options;
        options.publicKeyHex = Testing::PublicKeyHex(key);
        request.signatureResult = Launcher::VerifyPackageSignatures(staged, Testing::SignFile(key, staged), manifest,
                                                                    Testing::SignFile(key, manifest), true, options);
        request.nextInstallState = Launcher::LoadLocalInstallState(statePath()).state;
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
        const Launcher::PackageActivationRequest request = install.Stage(bytes, fill);
        fill = fill == 'b' ? 'c' : 'b';
        std::error_code error;
        fs::remove_all(install.rollbackRoot(), error);
        state.ResumeTiming();

        const Launcher::PackageActivationResult result = Launcher::ActivateVerifiedPackage(request);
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
    const Launcher::RollbackRecoveryRequest request{install.statePath(), install.rollbackRoot(),
                                                    install.dir / "product" / "Staging", kRelative};
    for (auto _ : state) {
        const Launcher::RollbackRecoveryResult result = Launcher::RecoverActivePackageAtStartup(request);
        if (!result.currentValid) {
            state.SkipWithError(result.message.c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_ActivateVerifiedPackage)->RangeMultiplier(4)->Range(4, 256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupCheckOfHealthyPackage)->RangeMultiplier(4)->Range(4, 256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
