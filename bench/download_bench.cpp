// Compares DownloadFileResumableAt (the form the update runs) with `curl -o`
// on the same large file from a local nginx over HTTPS, and reports
// throughput and peak memory. Run through bench/download_vs_curl.sh.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

#include "core/os/root_folder.h"
#include "tests/support/large_release.h"
#include "tests/support/nginx_server.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "update/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Peak resident size of this process so far, in KiB on Linux. It is a high-water mark, so it never
// falls. Because it is read for RUSAGE_SELF, child processes are left out, so curl's memory never
// enters it.
long MaxRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Converts bytes over elapsed seconds to MiB/s: 1073741824 bytes in 2 s gives 1024 MiB / 2 = 512
// MiB/s. A zero duration would divide by zero.
double MiBPerSecond(std::uint64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments are the file size in MiB (default 1024) and the round count (default 3). With
    // zero rounds both bests stay 0, the ratio becomes 0/0, and the pass check below fails.
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // 1024 MiB gives 1073741824 bytes, and every success check compares against this exact count.
    const std::uint64_t size = mib * 1024 * 1024;

    Gloamvale::Testing::TempDir www("gloamvale-bench-www");
    Gloamvale::Testing::TempDir out("gloamvale-bench-out");
    std::cout << "preparing " << mib << " MiB file..." << std::endl;
    if (!Gloamvale::Testing::WriteRandomFile(www / "big.bin", size)) {
        std::cerr << "could not write the test file\n";
        return 2;
    }
    Gloamvale::Testing::NginxServer server(www.path());
    if (!server.running()) {
        std::cerr << "nginx did not start\n";
        return 2;
    }
    const std::string url = server.Url("/big.bin");
    // Held open once, as the update holds its staging folder.
    std::error_code error;
    const Gloamvale::Core::Os::UniqueFd held =
        Gloamvale::Core::Os::OpenFolder(out.path(), Gloamvale::Core::Os::FolderRule::NoLinkAtEnd, error);
    if (!held) {
        std::cerr << "could not open " << out.path() << ": " << error.message() << "\n";
        return 2;
    }

    // Read after the test file is written and nginx has started, so only peaks reached during the
    // rounds show up as growth.
    const long rssBefore = MaxRssKib();
    double bestOurs = 0;
    double bestCurl = 0;
    for (int round = 0; round < rounds; ++round) {
        // Removing the previous round's output, together with allowResume set to false, makes each
        // round a full download from byte zero.
        fs::remove(out / "ours.bin");
        Gloamvale::Update::HttpDownloadOptions options;
        options.timeoutMs = 0;
        options.allowResume = false;
        options.maxDownloadBytes = size;
        const auto start = Clock::now();
        const auto result = Gloamvale::Update::DownloadFileResumableAt(
            url, {held.get(), out / "ours.bin", held.get(), out.path()}, options, {});
        const auto elapsed = Clock::now() - start;
        // Success alone is not enough: the file on disk must also hold exactly the served size.
        if (!result.success || result.bytesOnDisk != size) {
            std::cerr << "download failed: " << result.message << "\n";
            return 2;
        }
        // Only the fastest round counts on each side, so a single slow round does not decide the
        // result.
        bestOurs = std::max(bestOurs, MiBPerSecond(size, elapsed));

        fs::remove(out / "curl.bin");
        const auto curlStart = Clock::now();
        const auto curl = Gloamvale::Testing::RunProgram(
            "/usr/bin/curl", {"-s", "-S", "--fail", "--cacert", std::string(Gloamvale::Testing::kCaCertFile), "-o",
                              (out / "curl.bin").string(), url});
        const auto curlElapsed = Clock::now() - curlStart;
        // The size is read only after curl exits with 0, because of the short-circuit; file_size
        // throws if the file is absent.
        if (curl.exitCode != 0 || fs::file_size(out / "curl.bin") != size) {
            std::cerr << "curl failed: " << curl.err << "\n";
            return 2;
        }
        bestCurl = std::max(bestCurl, MiBPerSecond(size, curlElapsed));
        std::cout << "round " << round + 1 << ": DownloadFileResumableAt " << MiBPerSecond(size, elapsed)
                  << " MiB/s, curl -o " << MiBPerSecond(size, curlElapsed) << " MiB/s" << std::endl;
    }
    const long rssAfter = MaxRssKib();

    // For example, 450 MiB/s against 500 MiB/s gives 0.90, which just passes.
    const double ratio = bestOurs / bestCurl;
    const long growthKib = rssAfter - rssBefore;
    std::cout << "best DownloadFileResumableAt: " << bestOurs << " MiB/s\n";
    std::cout << "best curl -o:                 " << bestCurl << " MiB/s\n";
    std::cout << "throughput ratio:             " << ratio << " (target >= 0.90)\n";
    // Integer division truncates, so 65535 KiB prints as 63 MiB.
    std::cout << "peak RSS growth during our downloads: " << growthKib / 1024 << " MiB (target: flat, under 64 MiB)\n";
    const bool ok = ratio >= 0.90 && growthKib < 64 * 1024;
    std::cout << (ok ? "PASS" : "FAIL") << std::endl;
    return ok ? 0 : 1;
}
