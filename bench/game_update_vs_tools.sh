#!/usr/bin/env bash
# A full game update of a large package (2 GiB by default) through
# "--game-update" against curl + openssl dgst -sha256/-sha512 + cp of the
# package and of its files, on the same files in one run.
# Usage: bench/game_update_vs_tools.sh [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j4 --target game_update_bench GloamvaleLauncher >/dev/null
exec build/bench/bench/game_update_bench "${1:-2048}"
