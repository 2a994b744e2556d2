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

echo "== gloamvale_sign_file: the package and a manifest signed with the test key"
printf '{"manifestVersion": 1}\n' >launcher_manifest_v1.json
"$root/build/test/tools/gloamvale_sign_file" packages/gloamvale_client.vdp launcher_manifest_v1.json
sha=$(sha256sum packages/gloamvale_client.vdp | cut -c1-64)
echo "== GloamvaleLauncher.exe --package-verify-hash"
"$bin/GloamvaleLauncher.exe" --package-verify-hash --staged-file packages/gloamvale_client.vdp --sha256 "$sha"
echo "== GloamvaleLauncher.exe --package-verify-signature"
"$bin/GloamvaleLauncher.exe" --package-verify-signature --hash-verified \
  --staged-file packages/gloamvale_client.vdp --package-signature "$(cat packages/gloamvale_client.vdp.sig)" \
  --manifest-file launcher_manifest_v1.json --manifest-signature "$(cat launcher_manifest_v1.json.sig)"
echo "== a package changed after signing is refused and moved aside"
cp packages/gloamvale_client.vdp packages/tampered.vdp
printf 'x' >>packages/tampered.vdp
"$bin/GloamvaleLauncher.exe" --package-verify-signature --hash-verified \
  --staged-file packages/tampered.vdp --package-signature "$(cat packages/gloamvale_client.vdp.sig)" \
  --manifest-file launcher_manifest_v1.json --manifest-signature "$(cat launcher_manifest_v1.json.sig)" \
  2>/dev/null || echo "(exit code $?)"

echo
echo "Logs of this demo, below $work:"
find artifacts -type f | sort
