#!/usr/bin/env bash
# The game update through "--game-update" at one package size (2 GiB by
# default): a first install, an up-to-date start and three updates, each
# against the raw tools doing the same work (curl, openssl dgst, cp, dd by the
# index's offsets, mv) on the same files in one run, with the bytes each reads,
# the launcher's peak memory and the disk after the updates.
# Usage: bench/game_update_vs_tools.sh [MiB] [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j4 --target game_update_bench GloamvaleLauncher >/dev/null
exec build/bench/bench/game_update_bench "${1:-2048}" "${2:-3}"
