#!/usr/bin/env bash
# The demo: builds the programs (test configuration, loopback endpoints) and
# runs each program's shell in a scratch folder, then shows where the logs went.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test -j "$(nproc)" >/dev/null

bin="$root/build/test/bin"
work="$root/build/demo"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

for program in GloamvaleLauncher GloamvaleUpdater GloamvaleBootstrapper GloamvaleSetup; do
  echo "== $program.exe --version"
  "$bin/$program.exe" --version
  echo "== $program.exe --smoke"
  "$bin/$program.exe" --smoke 2>/dev/null
done

echo "== gloamvale_vdp_pack: a folder packed into a game package"
mkdir -p game/bin game/data
printf 'demo client\n' >game/bin/GloamvaleClient.exe
printf 'level one\n' >game/data/level1.txt
"$root/build/test/tools/gloamvale_vdp_pack" game packages/gloamvale_client.vdp

echo
echo "Logs of this demo, below $work:"
find artifacts -type f | sort
