#!/usr/bin/env bash
# The demo: builds the suite in the test configuration and runs the update
# pipeline end to end on loopback. A local nginx plays the content host with
# signed releases; the launcher's commands fetch the manifest, decide, download,
# verify, record the install state, activate two releases with rollback
# snapshots, and recover a damaged install. Everything stays below build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test -j "$(nproc)" >/dev/null

bin="$root/build/test/bin"
tools="$root/build/test/tools"
pki="$root/build/test/test-pki"
launcher="$bin/GloamvaleLauncher.exe"
work="$root/build/demo"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

step() { printf '\n== %s\n' "$*"; }
# Runs a launcher command and shows its exit code; the demo goes on either way.
run() {
  echo "\$ GloamvaleLauncher.exe $*"
  set +e
  "$launcher" "$@" 2>/dev/null
  local code=$?
  set -e
  echo "(exit code $code)"
}

step "The four programs"
for program in GloamvaleLauncher GloamvaleUpdater GloamvaleBootstrapper GloamvaleSetup; do
  "$bin/$program.exe" --version
done
"$bin/GloamvaleUpdater.exe" --smoke 2>/dev/null

# --- Release side: game packages and signed manifests ----------------------
content="$work/content"
releases="$work/releases"
mkdir -p "$content/gloamvale/manifests/dev" "$content/gloamvale/Packages" "$releases"

make_package() { # build -> releases/<build>/gloamvale_client.vdp
  local build=$1 dir="$releases/$1"
  mkdir -p "$dir/game/data"
  # A stand-in game client: says what the launcher handed it, the token masked.
  sed "s/@BUILD@/$build/" >"$dir/game/GloamvaleClient.exe" <<'CLIENT'
#!/bin/sh
token_file="" previous=""
for arg in "$@"; do [ "$previous" = "--token-file" ] && token_file=$arg; previous=$arg; done
echo "[client] Gloamvale client build @BUILD@ started with: $*"
if [ -n "$token_file" ] && [ -r "$token_file" ]; then
  token=$(cat "$token_file")
  echo "[client] token file (mode $(stat -c %a "$token_file")): $(printf %s "$token" | cut -c1-4)**** (${#token} characters); deleted after reading"
  rm -f "$token_file"
fi
CLIENT
  printf 'sector map of build %s\n' "$build" >"$dir/game/data/sectors.txt"
  "$tools/gloamvale_vdp_pack" "$dir/game" "$dir/gloamvale_client.vdp" >/dev/null
  "$tools/gloamvale_sign_file" "$dir/gloamvale_client.vdp" >/dev/null
}

publish() { # build -> the content host serves this build's package and manifest
  local build=$1 dir="$releases/$1"
  local package="$dir/gloamvale_client.vdp"
  local sha size signature
  sha=$(sha256sum "$package" | cut -c1-64)
  size=$(stat -c %s "$package")
  signature=$(cat "$package.sig")
  cat >"$dir/launcher_manifest_v1.json" <<JSON
{
  "schemaVersion": 1,
  "manifestVersion": 1,
  "channel": "dev",
  "generatedAtUtc": "2026-12-12T00:00:00Z",
  "productVersion": "0.1.0-dev",
  "buildNumber": "$build",
  "minimumLauncherManifestVersion": 1,
  "packages": [
    {"packageId": "gloamvale-game", "artifactType": "game", "platform": "linux-x86_64",
     "configuration": "Dev", "channel": "dev", "version": "0.1.0-dev", "buildNumber": "$build",
     "relativePath": "Packages/gloamvale_client.vdp", "sizeBytes": $size,
     "sha256": "$sha", "signature": "$signature"}
  ],
  "rollback": {"previousManifestVersion": 0, "previousBuildNumber": "172", "rollbackAllowed": true, "notes": ""}
}
JSON
  "$tools/gloamvale_sign_file" "$dir/launcher_manifest_v1.json" >/dev/null
  cp "$package" "$content/gloamvale/Packages/gloamvale_client.vdp"
  cp "$dir/launcher_manifest_v1.json" "$dir/launcher_manifest_v1.json.sig" "$content/gloamvale/manifests/dev/"
  echo "published build $build: sha256=$sha size=$size"
}

step "Release side: game builds 172, 180 and 181, packed and signed with the test key"
for build in 172 180 181; do make_package "$build"; done
publish 180

# --- Content host: nginx over HTTPS on loopback ------------------------------
step "Content host: nginx on loopback with the test CA's certificate"
source "$root/scripts/loopback_nginx.sh"
start_loopback_nginx "$work/nginx" "$pki" "$content" "$work/nginx/access.log" 48443 48453 48463 48473 ||
  { echo "nginx could not start on loopback" >&2; exit 1; }
trap 'kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true' EXIT
manifest_url="https://127.0.0.1:$port/gloamvale/manifests/dev/launcher_manifest_v1.json"
echo "serving $manifest_url"

# --- The player's road ------------------------------------------------------
# Setup installs the suite for a player; the installed launcher starts with no
# argument in a private X server, the player signs in (typed with xdotool),
# the game updates in the background and PLAY starts the installed client.
road="$work/road"
mkdir -p "$road/run"
export LOCALAPPDATA="$road/local" APPDATA="$road/roaming" USERPROFILE="$road" XDG_CACHE_HOME="$road/cache"
export GLOAMVALE_TEST_MANIFEST_URL="$manifest_url" GLOAMVALE_GAME_SERVER_HOST=127.0.0.1
unset GLOAMVALE_CACHE_DIR GLOAMVALE_UPDATE_STAGING_DIR GLOAMVALE_PRODUCT_NAME GLOAMVALE_API_BASE_URL

step "The account service: a stand-in on loopback that signs every player in"
coproc ACCOUNT { "$tools/gloamvale_account_double" --port 48444 2>/dev/null || "$tools/gloamvale_account_double" 2>/dev/null; }
read -r account_url <&"${ACCOUNT[0]}"
[ "$account_url" = "https://127.0.0.1:48444" ] || export GLOAMVALE_API_BASE_URL="$account_url"
echo "account service at $account_url"

step "Setup installs the suite for the player (the programs signed with the test key)"
payload="$work/payload"
mkdir -p "$payload"
cp "$bin"/Gloamvale{Launcher,Updater,Bootstrapper,Setup}.exe "$payload/"
"$tools/gloamvale_sign_file" "$payload"/Gloamvale{Launcher,Bootstrapper,Updater}.exe >/dev/null
installed="$LOCALAPPDATA/Gloamvale"
echo "\$ GloamvaleSetup.exe --install --no-launch"
"$payload/GloamvaleSetup.exe" --install --no-launch 2>/dev/null
(cd "$installed" && find . -type f | sort)

display=""
for candidate in 87 88 89 90 91 92; do
  [ -e "/tmp/.X11-unix/X$candidate" ] || [ -e "/tmp/.X$candidate-lock" ] && continue
  # -r: no key auto-repeat, so a late key release cannot repeat a typed key.
  Xvfb ":$candidate" -screen 0 1000x620x24 -fbdir "$road" -nolisten tcp -r >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    if DISPLAY=":$candidate" xdotool getdisplaygeometry >/dev/null 2>&1; then display=":$candidate"; break; fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$display" ] && break
done
[ -n "$display" ] || { echo "Xvfb could not start" >&2; exit 1; }
export DISPLAY="$display"
cleanup_road() {
  kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${ACCOUNT_PID:-}" ] && kill "$ACCOUNT_PID" 2>/dev/null || true
}
trap 'cleanup_road; kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true' EXIT
screenshot="$work/main-screen.png"

# One session: start the launcher with no argument, sign in, wait for the
# update, take a screenshot, press PLAY; prints what the launcher and the
# client printed.
play_session() {
  local out="$road/run/launcher-$1.out"
  echo "\$ $installed/GloamvaleLauncher.exe      (no argument: the player's start)"
  (cd "$road/run" && exec "$installed/GloamvaleLauncher.exe" >"$out" 2>/dev/null) &
  local launcher_pid=$!
  xdotool search --sync --onlyvisible --name '^Gloamvale' >/dev/null
  # The window reads the pointer a frame after it moves: move, then click.
  xdotool mousemove 500 346 && sleep 0.5 && xdotool click 1 && sleep 0.5
  xdotool type --delay 15 'pilot@example.com' && sleep 0.3
  xdotool key Tab && sleep 0.5
  xdotool type --delay 15 'Silver Meadows Kettle 73' && sleep 0.5
  xdotool mousemove 928 579 && sleep 0.5 && xdotool click 1
  echo "typed pilot@example.com and a password, pressed Log in; waiting for the game update"
  for _ in $(seq 600); do
    grep -q "\"installedGameBuild\": $1" "$LOCALAPPDATA/Gloamvale/install_state.json" 2>/dev/null && \
      [ -x "$installed/Game/GloamvaleClient.exe" ] && grep -q "build $1 " "$installed/Game/GloamvaleClient.exe" && break
    sleep 0.2
  done
  sleep 1
  "$tools/gloamvale_xwd_to_png" "$road/Xvfb_screen0" "$screenshot" >/dev/null
  # PLAY lights up once the update is done; press it until the window closes.
  for _ in $(seq 100); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    xdotool mousemove 500 316 && sleep 0.3 && xdotool click 1 2>/dev/null || true
    sleep 0.3
  done
  kill -0 "$launcher_pid" 2>/dev/null && { echo "PLAY never started the client; closing the launcher"; kill "$launcher_pid"; }
  wait "$launcher_pid" && code=0 || code=$?
  sed 's/^/  /' "$out"
  echo "(launcher exit code $code)"
}

step "First start: sign in, the game installs (build 180), PLAY"
play_session 180

step "The content host publishes build 181; the next start updates the game to it"
publish 181
play_session 181
cleanup_road
unset GLOAMVALE_GAME_SERVER_HOST GLOAMVALE_API_BASE_URL DISPLAY
publish 180

# --- Player side ---------------------------------------------------------------
# Per-user folders pinned inside the demo; the test build trusts the test CA and key.
export LOCALAPPDATA="$work/player/local" APPDATA="$work/player/roaming" USERPROFILE="$work/player"
export XDG_CACHE_HOME="$work/player/cache" GLOAMVALE_TEST_MANIFEST_URL="$manifest_url"
unset GLOAMVALE_CACHE_DIR GLOAMVALE_UPDATE_STAGING_DIR GLOAMVALE_PRODUCT_NAME
product="$LOCALAPPDATA/Gloamvale"
staged="$product/Updates/Staging/Packages/gloamvale_client.vdp"

step "First start: the install state is created; build 172 is the installed game"
run --install-state
mkdir -p "$product/Packages"
cp "$releases/172/gloamvale_client.vdp" "$product/Packages/gloamvale_client.vdp"
run --install-state

step "Fetch the manifest, decide, download the package into staging"
run --net-smoke
run --manifest-fetch
run --update-decision
run --package-download

install_release() { # build, staged package -> verify, record the manifest, activate
  local build=$1 package=$2 dir="$releases/$1"
  local sha
  sha=$(sha256sum "$dir/gloamvale_client.vdp" | cut -c1-64)
  run --package-verify-hash --staged-file "$package" --sha256 "$sha"
  run --package-verify-signature --hash-verified --staged-file "$package" \
    --package-signature "$(cat "$dir/gloamvale_client.vdp.sig")" \
    --manifest-file "$dir/launcher_manifest_v1.json" --manifest-signature "$(cat "$dir/launcher_manifest_v1.json.sig")"
  run --install-state --manifest-file "$dir/launcher_manifest_v1.json"
  run --package-install --staged-file "$package" --sha256 "$sha" \
    --package-signature "$(cat "$dir/gloamvale_client.vdp.sig")" \
    --manifest-file "$dir/launcher_manifest_v1.json" --manifest-signature "$(cat "$dir/launcher_manifest_v1.json.sig")" \
    --target-game-build "$build"
}

step "Verify build 180 and activate it in one transaction (build 172 kept as a rollback snapshot)"
install_release 180 "$staged"

step "A changed package is refused by the hash gate and moved aside"
cp "$staged" "$work/changed.vdp"
printf 'x' >>"$work/changed.vdp"
run --package-verify-hash --staged-file "$work/changed.vdp" --sha256 "$(sha256sum "$staged" | cut -c1-64)"

step "The content host publishes build 181; the launcher fetches and activates it"
publish 181
run --package-download
install_release 181 "$staged"

step "The active package is damaged; startup recovery restores the newest verified snapshot"
printf 'damage' | dd of="$product/Packages/gloamvale_client.vdp" bs=1 seek=100 conv=notrunc status=none
run --rollback-smoke
run --rollback-smoke

step "The player's launcher updates the game by itself: \"--game-update\" from its install folder"
game_install="$work/install"
mkdir -p "$game_install" "$releases/182/game/data"
cp "$launcher" "$game_install/GloamvaleLauncher.exe"
printf '#!/bin/sh\necho "Gloamvale client build 182"\n' >"$releases/182/game/GloamvaleClient.exe"
printf 'sector map of build 182\n' >"$releases/182/game/data/sectors.txt"
"$tools/gloamvale_vdp_pack" "$releases/182/game" "$releases/182/gloamvale_client.vdp" >/dev/null
"$tools/gloamvale_sign_file" "$releases/182/gloamvale_client.vdp" >/dev/null
publish 182
for attempt in first second; do
  echo "\$ install/GloamvaleLauncher.exe --game-update   ($attempt run)"
  set +e
  "$game_install/GloamvaleLauncher.exe" --game-update 2>/dev/null
  echo "(exit code $?)"
  set -e
done
echo "\$ install/Game/GloamvaleClient.exe"
"$game_install/Game/GloamvaleClient.exe"

step "Verified starts: a signed program runs, a tampered copy of it is refused"
verified="$work/verified"
mkdir -p "$verified/signed" "$verified/tampered"
cp "$tools/gloamvale_process_probe" "$verified/signed/GloamvaleClient.exe"
"$tools/gloamvale_sign_file" "$verified/signed/GloamvaleClient.exe" >/dev/null
cp "$verified/signed/GloamvaleClient.exe" "$verified/signed/GloamvaleClient.exe.sig" "$verified/tampered/"
printf 'x' >>"$verified/tampered/GloamvaleClient.exe"
for copy in signed tampered; do
  echo "\$ gloamvale_verified_start $copy/GloamvaleClient.exe --play-mp 127.0.0.1"
  set +e
  GLOAMVALE_PROBE_RECORD="$verified/$copy/started.json" \
    "$tools/gloamvale_verified_start" "$verified/$copy/GloamvaleClient.exe" --play-mp 127.0.0.1
  set -e
  if [ -f "$verified/$copy/started.json" ]; then
    echo "($copy copy ran and recorded how it was started)"
  else
    echo "($copy copy never ran)"
  fi
done

step "Session handoff: an owner-private file for the game client, minted and removed again"
run --session-handoff-smoke

step "What the player's product folder holds now"
(cd "$product" && find . -type f | sort)
echo
echo "install_state.json:"
cat "$product/install_state.json"

echo
echo "Logs of this demo, below $work:"
find "$work" -path '*/artifacts/logs/*' -type f | sed "s|$work/||" | sort

echo
echo "Screenshot of the launcher's main screen in the player's last session (PNG): $screenshot"
