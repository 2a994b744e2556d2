#!/usr/bin/env bash
# Downloads one large file (1 GiB by default) from a local nginx over HTTPS,
# with DownloadFileResumableAt and with `curl -o`, and compares throughput and
# peak memory. Usage: bench/download_vs_curl.sh [MiB] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j4 --target download_bench >/dev/null
exec build/bench/bench/download_bench "${1:-1024}" "${2:-3}"
