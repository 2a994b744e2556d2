#!/usr/bin/env bash
# The peak resident memory of every package road (first install, up-to-date
# start, update, startup recovery, activation over a hand-placed package,
# self-update apply) beside the raw tools' on the same data, built optimised.
# Fails when a road's peak passes the goal (64 MiB at any size).
# Usage: bench/package_memory_vs_tools.sh [--goal-mib N] [MiB...]  (256 and 1024 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j4 --target package_memory_bench >/dev/null
exec build/bench/bench/package_memory_bench "$@"
