// The whole game update of a large package through "--game-update" (fetch,
// download, hash and signature gates, activation over a previous build,
// unpacking) against the raw tools on the same files in one run: curl of the
// package, `openssl dgst -sha256` and `-sha512` of it, `cp` of the package and
// `cp -r` of the files it holds. Reports both times, their ratio (goal: at
// most 1.5) and the launcher's peak resident memory (goal: under 64 MiB).
// Run through bench/game_update_vs_tools.sh [MiB].
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/manifest_text.h"
#include "tests/support/nginx_server.h"
#include "tests/support/run_program.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/vdp_builder.h"
#include "trust/hex_text.h"
#include "trust/sha256_digest.h"
#include "update/installed_build.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace T = Gloamvale::Testing;

constexpr std::size_t kBlock = 1 << 20;
constexpr int kDataFiles = 4;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Writes the game folder and, in the same pass, the package that holds it:
// header, the files back to back, index and manifest texts.
bool WriteGameAndPackage(const fs::path& folder, const fs::path& package, std::uint64_t dataBytes) {
    std::vector<T::VdpIndexRecord> records;
    std::vector<std::pair<std::string, std::uint64_t>> files = {{"GloamvaleClient.exe", 4096}};
    for (int i = 0; i < kDataFiles; ++i) {
        files.emplace_back("data/region" + std::to_string(i) + ".bin", dataBytes / kDataFiles);
    }
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out.write(std::string(64, '\0').data(), 64);  // header, written last
    std::uint64_t offset = 64;
    std::vector<std::uint64_t> block(kBlock / sizeof(std::uint64_t));
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (const auto& [name, size] : files) {
        fs::create_directories((folder / name).parent_path());
        std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
        Gloamvale::Launcher::Sha256Digest digest;
        for (std::uint64_t written = 0; written < size;) {
            for (std::uint64_t& word : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, kBlock));
            const auto* bytes = reinterpret_cast<const char*>(block.data());
            file.write(bytes, static_cast<std::streamsize>(n));
            out.write(bytes, static_cast<std::streamsize>(n));
            digest.Update({reinterpret_cast<const std::uint8_t*>(bytes), n});
            written += n;
        }
        std::array<std::uint8_t, 32> sum{};
        digest.Final(sum);
        records.push_back({name, offset, size, "Stored", Gloamvale::Launcher::EncodeLowerHex(sum)});
        offset += size;
        if (!file) {
            return false;
        }
    }
    T::VdpPackageImage image;
    image.entries = records;
    image.indexText = T::FormatVdpIndex(records);
    image.manifestText = T::FormatVdpManifest(records);
    image.header.indexOffset = offset;
    image.header.indexSize = image.indexText->size();
    image.header.manifestOffset = offset + image.indexText->size();
    image.header.manifestSize = image.manifestText->size();
    const std::vector<std::uint8_t> small = T::SerializeVdpPackage(image);  // header + index + manifest
    out.write(reinterpret_cast<const char*>(small.data()) + 64, static_cast<std::streamsize>(small.size() - 64));
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(small.data()), 64);
    return static_cast<bool>(out);
}

// Publishes `package` as build `build` with a signed manifest below `www`.
void Publish(const fs::path& www, const fs::path& package, const std::string& build) {
    T::TestManifestPackage game;
    game.platform = std::string(Gloamvale::Launcher::CurrentPlatformName());
    game.buildNumber = build;
    game.sizeBytes = fs::file_size(package);
    game.sha256 = T::Sha256HexOfFile(package);
    game.signature = T::SignFile(T::TestSigningKey(), package);
    const std::string manifest = T::BuildManifestJson({game}, build);
    fs::create_directories(www / "gloamvale/Packages");
    fs::remove(www / "gloamvale/Packages/gloamvale_client.vdp");
    fs::create_hard_link(package, www / "gloamvale/Packages/gloamvale_client.vdp");
    T::WriteFile(www / "gloamvale/manifests/dev/launcher_manifest_v1.json", manifest);
    T::WriteFile(www / "gloamvale/manifests/dev/launcher_manifest_v1.json.sig",
                 T::SignBytes(T::TestSigningKey(), manifest) + "\n");
}

bool Run(const std::string& program, const std::vector<std::string>& args, const T::ProgramOptions& options = {}) {
    const T::ProgramRun run = T::RunProgram(program, args, options);
    if (run.exitCode != 0) {
        std::cerr << program << " failed (" << run.exitCode << "):\n" << run.out << run.err << "\n";
    }
    return run.exitCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    T::TempDir work("gloamvale-bench-update");
    const fs::path www = work / "www";
    const fs::path install = work / "install";
    const fs::path sandbox = work / "player";
    fs::create_directories(install);
    fs::create_directories(sandbox / "runtime");
    fs::permissions(sandbox / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(T::BuiltProgram("GloamvaleLauncher.exe"), install / "GloamvaleLauncher.exe");

    std::cout << "preparing the previous build and a " << mib << " MiB package..." << std::endl;
    if (!WriteGameAndPackage(work / "old-game", work / "old.vdp", 4 * kBlock) ||
        !WriteGameAndPackage(work / "game", work / "new.vdp", mib * kBlock)) {
        std::cerr << "could not write the packages\n";
        return 2;
    }
    Publish(www, work / "old.vdp", "180");
    T::NginxServer host(www);
    if (!host.running()) {
        std::cerr << "nginx did not start\n";
        return 2;
    }
    T::ProgramOptions player;
    player.workingDirectory = sandbox;
    player.setEnv = {"HOME=" + sandbox.string(), "XDG_RUNTIME_DIR=" + (sandbox / "runtime").string(),
                     "LOCALAPPDATA=" + (sandbox / "local").string(),
                     "GLOAMVALE_CACHE_DIR=" + (sandbox / "cache").string(),
                     "GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json")};
    player.unsetEnv = {"GLOAMVALE_UPDATE_STAGING_DIR", "GLOAMVALE_PRODUCT_NAME", "XDG_CACHE_HOME"};
    const std::string launcher = (install / "GloamvaleLauncher.exe").string();
    if (!Run(launcher, {"--game-update"}, player)) {
        return 2;
    }
    Publish(www, work / "new.vdp", "181");

    // The launcher is the first child waited for since the start, so the
    // children's peak resident size is its own.
    const auto updateStart = Clock::now();
    if (!Run(launcher, {"--game-update"}, player)) {
        return 2;
    }
    const double updateSeconds = Seconds(Clock::now() - updateStart);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const double peakMib = static_cast<double>(children.ru_maxrss) / 1024.0;

    const fs::path tools = work / "tools";
    fs::create_directories(tools);
    const std::string staged = (tools / "package.vdp").string();
    struct Step {
        const char* name;
        std::string program;
        std::vector<std::string> args;
    };
    const Step steps[] = {
        {"curl", "/usr/bin/curl",
         {"-s", "-S", "--fail", "--cacert", std::string(T::kCaCertFile), "-o", staged,
          host.Url("/gloamvale/Packages/gloamvale_client.vdp")}},
        {"openssl dgst -sha256", "/usr/bin/openssl", {"dgst", "-sha256", staged}},
        {"openssl dgst -sha512", "/usr/bin/openssl", {"dgst", "-sha512", staged}},
        {"cp package", "/bin/cp", {staged, (tools / "active.vdp").string()}},
        {"cp -r files", "/bin/cp", {"-r", (work / "game").string(), (tools / "Game").string()}},
    };
    double toolSeconds = 0;
    for (const Step& step : steps) {
        const auto start = Clock::now();
        if (!Run(step.program, step.args)) {
            return 2;
        }
        const double seconds = Seconds(Clock::now() - start);
        toolSeconds += seconds;
        std::cout << "  " << step.name << ": " << seconds << " s" << std::endl;
    }

    const double ratio = updateSeconds / toolSeconds;
    std::cout << "--game-update (" << mib << " MiB): " << updateSeconds << " s\n";
    std::cout << "raw tools, sum:             " << toolSeconds << " s\n";
    std::cout << "ratio:                      " << ratio << " (goal <= 1.5)\n";
    std::cout << "launcher peak RSS:          " << peakMib << " MiB (goal < 64 MiB)\n";
    const bool ok = ratio <= 1.5 && peakMib < 64.0;
    std::cout << (ok ? "PASS" : "FAIL") << std::endl;
    return ok ? 0 : 1;
}
