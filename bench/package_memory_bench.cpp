// Peak resident memory of every road that handles a whole game package,
// against the raw tools on the same data. At each package size (MiB; 256 and
// 1024 by default) it runs, on one player's install:
//   - the raw tools: `sha256sum` of the package and `cp` of it;
//   - a first install, then an up-to-date start ("--game-update", from a
//     local HTTPS content host);
//   - an update to the next build ("--game-update");
//   - a startup recovery ("--rollback-smoke") that puts the previous build
//     back over a damaged active package;
//   - an activation ("--package-install") over a package placed by hand, one
//     the install state holds no record of;
//   - a launcher self-update apply (the updater's
//     "--apply-launcher-self-update") of a staged launcher of the same size;
// each under /usr/bin/time, which reports the program's own peak resident
// size (a child forked from this process would also count what it shared
// with it before exec). Every road's peak is printed beside the raw tools'
// (the larger of the two) and as a multiple of it. A road meets the goal when
// its peak stays at or below --goal-mib (64 by default) whatever the package
// size: a road that maps or reads a whole package into memory exceeds it at
// any size above the goal. Exits with 1 when a road misses the goal or fails.
// Usage: package_memory_bench [--goal-mib N] [MiB...]; run optimised through
// bench/package_memory_vs_tools.sh, and small by the test build's ctest.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/large_release.h"
#include "tests/support/manifest_text.h"
#include "tests/support/nginx_server.h"
#include "tests/support/run_program.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "update/install_state.h"
#include "update/installed_build.h"

namespace {

namespace fs = std::filesystem;
namespace T = Gloamvale::Testing;

constexpr std::uint64_t kMib = 1 << 20;
constexpr const char* kActiveRelative = "Packages/gloamvale_client.vdp";

struct Peak {
    bool ok = false;
    double mib = 0;
};

// Runs the program under /usr/bin/time; its peak resident size in MiB.
Peak MeasurePeak(const fs::path& program, const std::vector<std::string>& args, const T::ProgramOptions& options,
                 const fs::path& report) {
    std::vector<std::string> timed = {"-f", "%M", "-o", report.string(), program.string()};
    timed.insert(timed.end(), args.begin(), args.end());
    const T::ProgramRun run = T::RunProgram("/usr/bin/time", timed, options);
    if (run.exitCode != 0) {
        std::cerr << program.filename().string() << " " << (args.empty() ? "" : args.front()) << " failed ("
                  << run.exitCode << "):\n" << run.out << run.err << "\n";
        return {};
    }
    return {true, std::atof(T::ReadFile(report).c_str()) / 1024.0};
}

// One player's machine: the launcher in an install folder, its per-user
// folders, and a content host.
struct Player {
    T::TempDir work{"gloamvale-bench-memory"};
    fs::path www() const { return work / "www"; }
    fs::path install() const { return work / "install"; }
    fs::path home() const { return work / "player"; }
    fs::path product() const { return home() / "local" / "Gloamvale"; }
    fs::path statePath() const { return product() / "install_state.json"; }
    fs::path report() const { return work / "peak.txt"; }
    std::string platform{Gloamvale::Update::CurrentPlatformName()};
    T::ProgramOptions options;

    Player(const std::string& manifestUrl) {
        fs::create_directories(install());
        fs::create_directories(home() / "runtime");
        fs::permissions(home() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        for (const char* program : {"GloamvaleLauncher.exe", "GloamvaleUpdater.exe"}) {
            fs::copy_file(T::BuiltProgram(program), install() / program);
            T::WriteSignatureFile(T::TestSigningKey(), install() / program);
        }
        options.workingDirectory = home();
        options.setEnv = {"HOME=" + home().string(), "XDG_RUNTIME_DIR=" + (home() / "runtime").string(),
                          "LOCALAPPDATA=" + (home() / "local").string(),
                          "GLOAMVALE_CACHE_DIR=" + (home() / "cache").string(),
                          "GLOAMVALE_TEST_MANIFEST_URL=" + manifestUrl};
        options.unsetEnv = {"GLOAMVALE_UPDATE_STAGING_DIR", "GLOAMVALE_PRODUCT_NAME", "XDG_CACHE_HOME"};
    }

    Peak Launcher(const std::vector<std::string>& args) const {
        return MeasurePeak(install() / "GloamvaleLauncher.exe", args, options, report());
    }
    Peak Updater(const std::vector<std::string>& args) const {
        return MeasurePeak(install() / "GloamvaleUpdater.exe", args, options, report());
    }

    Gloamvale::Update::LocalInstallState State() const { return Gloamvale::Update::LoadLocalInstallState(statePath()).state; }
    fs::path ActivePackage() const { return fs::path(State().installRoot) / kActiveRelative; }
};

// A byte in the middle of the file changed: it no longer matches its record.
bool Damage(const fs::path& file) {
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
    stream.put('\x5a');
    return static_cast<bool>(stream);
}

// The activation over a hand-placed package: the install state loses its
// record of the active package, and the next build is staged with its signed
// manifest (also written where the state keeps the manifest snapshot).
// Returns the install command's arguments; empty on failure.
std::vector<std::string> StageOverHandPlaced(const Player& player, std::uint64_t bytes, int build) {
    Gloamvale::Update::LocalInstallState state = player.State();
    state.files.clear();
    if (!Gloamvale::Update::SaveLocalInstallState(player.statePath(), state).ok) {
        return {};
    }
    const fs::path staged = player.product() / "Updates" / "Staging" / "hand-placed.vdp";
    fs::create_directories(staged.parent_path());
    std::vector<T::VdpIndexRecord> records;
    if (!T::WriteLargeVdpPackage(staged, bytes, static_cast<std::uint64_t>(build), records)) {
        return {};
    }
    T::TestManifestPackage entry;
    entry.platform = player.platform;
    entry.buildNumber = std::to_string(build);
    entry.sizeBytes = fs::file_size(staged);
    entry.sha256 = T::Sha256HexOfFile(staged);
    entry.signature = T::SignFile(T::TestSigningKey(), staged);
    const std::string text = T::BuildManifestJson({entry}, entry.buildNumber);
    const fs::path manifest = player.work / "hand-placed-manifest.json";
    T::WriteFile(manifest, text);
    T::WriteFile(state.manifestSnapshotPath, text);
    return {"--package-install", "--staged-file", staged.string(), "--sha256", entry.sha256,
            "--package-signature", entry.signature, "--manifest-file", manifest.string(),
            "--manifest-signature", T::SignFile(T::TestSigningKey(), manifest)};
}

// A stand-in for a new launcher of `bytes` bytes: a shell script that proves
// build 173 and exits before its padding of comment lines is ever read.
bool WriteBigLauncher(const fs::path& file, std::uint64_t bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string script =
        "#!/bin/sh\nprintf '{\"launcherBuild\": 173, \"processId\": %d, \"success\": true, \"validationToken\": "
        "\"Gloamvale launcher restart proof verified\"}\\n' $$ > \"$5\"\nexit 0\n";
    out << script;
    std::string line(4095, 'x');
    line.front() = '#';
    line += '\n';
    const std::string block = [&] {
        std::string lines;
        for (int i = 0; i < 256; ++i) {
            lines += line;
        }
        return lines;
    }();
    for (std::uint64_t written = script.size(); written < bytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - written)));
    }
    out.close();
    fs::permissions(file, fs::perms(0755));
    return static_cast<bool>(out);
}

// The updater's self-update apply with a staged launcher of `bytes` bytes.
std::vector<std::string> StageSelfUpdate(const Player& player, std::uint64_t bytes) {
    const fs::path staging = player.work / "self-update";
    const fs::path staged = staging / "GloamvaleLauncher.staged.exe";
    fs::create_directories(staging);
    if (!WriteBigLauncher(staged, bytes)) {
        return {};
    }
    T::TestManifestPackage entry;
    entry.packageId = "gloamvale-launcher";
    entry.artifactType = "launcher";
    entry.platform = player.platform;
    entry.buildNumber = "173";
    entry.relativePath = "GloamvaleLauncher.exe";
    entry.sizeBytes = fs::file_size(staged);
    entry.sha256 = T::Sha256HexOfFile(staged);
    entry.signature = T::SignFile(T::TestSigningKey(), staged);
    const fs::path manifest = staging / "launcher_manifest_v1.json";
    T::WriteFile(manifest, T::BuildManifestJson({entry}, entry.buildNumber));
    const fs::path launcher = player.install() / "GloamvaleLauncher.exe";
    return {"--apply-launcher-self-update", "--lock-file", launcher.string(), "--active-launcher", launcher.string(),
            "--active-launcher-signature", T::SignFile(T::TestSigningKey(), launcher),
            "--staged-launcher", staged.string(), "--sha256", entry.sha256,
            "--staged-launcher-signature", entry.signature,
            "--manifest-file", manifest.string(), "--manifest-signature", T::SignFile(T::TestSigningKey(), manifest),
            "--rollback-launcher", (player.install() / "Rollback" / "GloamvaleLauncher.rollback.exe").string(),
            "--restart-proof", (staging / "launcher_restart_proof.json").string(),
            "--result-file", (staging / "launcher_self_update_result.json").string(),
            "--target-launcher-build", "173", "--timeout-ms", "30000", "--poll-ms", "20", "--skip-final-launch"};
}

struct Road {
    std::string name;
    Peak peak;
};

// Every road at one size; the raw tools' peak in `tools`.
std::vector<Road> RunRoads(std::uint64_t mib, Peak& tools) {
    const std::uint64_t bytes = mib * kMib;
    T::TempDir host("gloamvale-bench-memory-www");
    T::NginxServer server(host.path());
    Player player(server.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"));
    std::vector<Road> roads;
    if (!server.running()) {
        std::cerr << "nginx did not start\n";
        return roads;
    }
    std::vector<T::VdpIndexRecord> records;
    const fs::path first = player.work / "build180.vdp";
    const fs::path next = player.work / "build181.vdp";
    if (!T::WriteLargeVdpPackage(first, bytes, 180, records) || !T::WriteLargeVdpPackage(next, bytes, 181, records)) {
        std::cerr << "could not write the packages\n";
        return roads;
    }
    const Peak sha = MeasurePeak("/usr/bin/sha256sum", {first.string()}, {}, player.report());
    const Peak copy = MeasurePeak("/bin/cp", {first.string(), (player.work / "copy.vdp").string()}, {}, player.report());
    fs::remove(player.work / "copy.vdp");
    tools = {sha.ok && copy.ok, std::max(sha.mib, copy.mib)};

    T::PublishLargeRelease(host.path(), player.platform, first, "180");
    roads.push_back({"first install", player.Launcher({"--game-update"})});
    roads.push_back({"up-to-date start", player.Launcher({"--game-update"})});
    T::PublishLargeRelease(host.path(), player.platform, next, "181");
    roads.push_back({"update", player.Launcher({"--game-update"})});
    fs::remove(first);
    fs::remove(next);

    Road recovery{"startup recovery", {}};
    if (Damage(player.ActivePackage())) {
        recovery.peak = player.Launcher({"--rollback-smoke"});
    }
    roads.push_back(recovery);
    Road handPlaced{"activation over a hand-placed package", {}};
    if (const std::vector<std::string> args = StageOverHandPlaced(player, bytes, 182); !args.empty()) {
        handPlaced.peak = player.Launcher(args);
    }
    roads.push_back(handPlaced);
    Road selfUpdate{"self-update apply", {}};
    if (const std::vector<std::string> args = StageSelfUpdate(player, bytes); !args.empty()) {
        selfUpdate.peak = player.Updater(args);
    }
    roads.push_back(selfUpdate);
    return roads;
}

}  // namespace

int main(int argc, char** argv) {
    double goalMib = 64;
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--goal-mib" && i + 1 < argc) {
            goalMib = std::atof(argv[++i]);
        } else {
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
        }
    }
    if (sizes.empty()) {
        sizes = {256, 1024};
    }
    bool ok = true;
    std::cout << std::fixed << std::setprecision(1);
    for (const std::uint64_t mib : sizes) {
        Peak tools;
        const std::vector<Road> roads = RunRoads(mib, tools);
        std::cout << mib << " MiB package; raw tools (sha256sum, cp): peak " << tools.mib << " MiB\n";
        ok = ok && tools.ok && !roads.empty();
        for (const Road& road : roads) {
            const bool met = road.peak.ok && road.peak.mib <= goalMib;
            std::cout << "  " << std::left << std::setw(38) << road.name << std::right;
            if (road.peak.ok) {
                std::cout << " peak " << std::setw(7) << road.peak.mib << " MiB, " << std::setw(5)
                          << road.peak.mib / std::max(tools.mib, 0.1) << "x the raw tools'";
            } else {
                std::cout << " failed";
            }
            std::cout << " (goal <= " << goalMib << " MiB)" << (met ? "  met" : "  NOT MET") << "\n";
            ok = ok && met;
        }
    }
    std::cout << (ok ? "PASS" : "FAIL") << std::endl;
    return ok ? 0 : 1;
}
