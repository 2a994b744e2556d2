#!/usr/bin/env bash
# The game update started from the launcher window against "--game-update",
# in adjacent pairs on the same package served by nginx on loopback (the
# order alternates from pair to pair; each run starts after an untimed
# `sync`). The window runs under Xvfb and is
# signed in with xdotool; its time runs from the click on "Log in" to the
# game being installed and unpacked, the command's from start to exit. Also
# the CPU the idle window (and the X server drawing for it) uses, signed in
# on the main screen with nothing left to update, sampled over 5 s.
# Goal: the window's median at most 1.1 x the command's.
# Usage: bench/window_update_vs_command.sh [MiB] [pairs]
# LAUNCHER=<file> measures that launcher build instead of the one built here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mib=${1:-2048}
pairs=${2:-5}

cmake --preset bench >/dev/null
cmake --build --preset bench -j4 --target GloamvaleLauncher gloamvale_vdp_pack gloamvale_sign_file \
  gloamvale_account_double >/dev/null

bin="$root/build/bench/bin"
tools="$root/build/bench/tools"
pki="$root/build/bench/test-pki"
work=$(mktemp -d "${TMPDIR:-/tmp}/gloamvale-window-bench.XXXXXX")
chmod 755 "$work"  # nginx workers read the content below it
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- The release: one package of about $mib MiB, signed, with its manifest ---
release="$work/release"
content="$work/content"
mkdir -p "$release/game/data" "$content/gloamvale/manifests/dev" "$content/gloamvale/Packages"
printf '#!/bin/sh\necho "Gloamvale client build 300"\n' >"$release/game/GloamvaleClient.exe"
for i in 0 1 2 3; do
  head -c "$((mib * 1024 * 1024 / 4))" /dev/urandom >"$release/game/data/region$i.bin"
done
package="$content/gloamvale/Packages/gloamvale_client.vdp"
"$tools/gloamvale_vdp_pack" "$release/game" "$package" >/dev/null
"$tools/gloamvale_sign_file" "$package" >/dev/null
rm -rf "$release/game"
manifest="$content/gloamvale/manifests/dev/launcher_manifest_v1.json"
cat >"$manifest" <<JSON
{
  "schemaVersion": 1,
  "manifestVersion": 1,
  "channel": "dev",
  "generatedAtUtc": "2026-12-12T00:00:00Z",
  "productVersion": "0.1.0-dev",
  "buildNumber": "300",
  "minimumLauncherManifestVersion": 1,
  "packages": [
    {"packageId": "gloamvale-game", "artifactType": "game", "platform": "linux-x86_64",
     "configuration": "Dev", "channel": "dev", "version": "0.1.0-dev", "buildNumber": "300",
     "relativePath": "Packages/gloamvale_client.vdp", "sizeBytes": $(stat -c %s "$package"),
     "sha256": "$(sha256sum "$package" | cut -c1-64)", "signature": "$(cat "$package.sig")"}
  ],
  "rollback": {"previousManifestVersion": 0, "previousBuildNumber": "0", "rollbackAllowed": false, "notes": ""}
}
JSON
"$tools/gloamvale_sign_file" "$manifest" >/dev/null
rm -f "$package.sig"

# --- nginx on loopback with the test CA's certificate ------------------------
source "$root/scripts/loopback_nginx.sh"
start_loopback_nginx "$work/nginx" "$pki" "$content" off $(shuf -i 20000-40000 -n 8) ||
  { echo "nginx could not start on loopback" >&2; exit 1; }
pids+=("$nginx_pid")
export GLOAMVALE_TEST_MANIFEST_URL="https://127.0.0.1:$port/gloamvale/manifests/dev/launcher_manifest_v1.json"
export GLOAMVALE_GAME_SERVER_HOST=127.0.0.1
unset GLOAMVALE_CACHE_DIR GLOAMVALE_UPDATE_STAGING_DIR GLOAMVALE_PRODUCT_NAME

# --- The account stand-in and the X server ---------------------------------------
coproc ACCOUNT { exec "$tools/gloamvale_account_double" 2>/dev/null; }
pids+=("$ACCOUNT_PID")
read -r account_url <&"${ACCOUNT[0]}"
export GLOAMVALE_API_BASE_URL="$account_url"

Xvfb -displayfd 3 -screen 0 1000x620x24 -nolisten tcp -r 3>"$work/display" >/dev/null 2>&1 &
pids+=("$!")
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

now() { date +%s.%N; }
# utime + stime of a process in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)

# A fresh player: install folder with the launcher, per-user folders.
fresh_player() {
  player="$work/player-$1"
  rm -rf "$work"/player-*
  mkdir -p "$player/install" "$player/local" "$player/roaming" "$player/cache"
  cp "${LAUNCHER:-$bin/GloamvaleLauncher.exe}" "$player/install/GloamvaleLauncher.exe"
  export LOCALAPPDATA="$player/local" APPDATA="$player/roaming" USERPROFILE="$player" XDG_CACHE_HOME="$player/cache"
}

run_command() {
  local dir start end
  fresh_player "command-$1"
  dir=$player
  # Untimed: each run starts on a disk with nothing left to write, instead of
  # paying for writing out what the run before it (or the package) left.
  sync
  start=$(now)
  (cd "$dir" && exec /usr/bin/time -o "$dir/cpu" -f "%U %S" "$dir/install/GloamvaleLauncher.exe" --game-update \
    >"$dir/out" 2>&1) || { echo "--game-update failed:" >&2; cat "$dir/out" >&2; exit 1; }
  end=$(now)
  echo "$(echo "$end - $start" | bc) $(awk '{print $1 + $2}' "$dir/cpu")"
}

# The wait for the window polls with shell builtins only: a process started
# per poll would take CPU from the update it measures.
exec {nap}<> <(:)
ready() { # install folder -> true once the game is installed and unpacked
  local state=""
  [ -x "$1/Game/GloamvaleClient.exe" ] || return 1
  read -r -d '' state <"$LOCALAPPDATA/Gloamvale/install_state.json" || true
  [[ $state == *'"installedGameBuild": 300'* ]]
}

# Starts the window, signs in; prints the seconds from the click on "Log in"
# to ready, then (when asked) the idle CPU of the window and of Xvfb.
run_window() {
  local dir launcher start end
  fresh_player "window-$1"
  dir=$player
  (cd "$dir" && exec "$dir/install/GloamvaleLauncher.exe" >"$dir/out" 2>&1) &
  launcher=$!
  xdotool search --sync --onlyvisible --name '^Gloamvale' >/dev/null 2>&1
  xdotool mousemove 500 346 && sleep 0.5 && xdotool click 1 && sleep 0.5
  xdotool type --delay 15 'pilot@example.com' && sleep 0.3
  xdotool key Tab && sleep 0.5
  xdotool type --delay 15 'Silver Meadows Kettle 73' && sleep 0.5
  xdotool mousemove 928 579 && sleep 0.5
  local c0 c1
  sync  # untimed: see run_command
  c0=$(cpu_ticks "$launcher")
  start=$(now)
  xdotool click 1
  until ready "$dir/install"; do
    kill -0 "$launcher" 2>/dev/null || { echo "the window ended early:" >&2; cat "$dir/out" >&2; exit 1; }
    read -r -t 0.05 -u "$nap" || true
  done
  end=$(now)
  c1=$(cpu_ticks "$launcher")
  local result
  result="$(echo "$end - $start" | bc) $(echo "scale=2; ($c1 - $c0) / $hz" | bc)"
  if [ "${2:-}" = idle ]; then
    # The pointer rests off every button; nothing moves on the main screen.
    xdotool mousemove 20 600
    sleep 2
    local l0 x0 l1 x1
    l0=$(cpu_ticks "$launcher") x0=$(cpu_ticks "$xvfb_pid")
    sleep 5
    l1=$(cpu_ticks "$launcher") x1=$(cpu_ticks "$xvfb_pid")
    result="$result $(echo "scale=3; ($l1 - $l0) / $hz / 5" | bc) $(echo "scale=3; ($x1 - $x0) / $hz / 5" | bc)"
  fi
  kill "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
  echo "$result"
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

echo "package: $(stat -c %s "$package") bytes; $pairs pairs; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# CPU: seconds of CPU the launcher process used over the same span.
printf '%-5s %10s %10s %8s %12s %12s\n' pair window_s command_s ratio window_cpu_s command_cpu_s
window_times=() command_times=() idle=""
for pair in $(seq "$pairs"); do
  if [ $((pair % 2)) -eq 1 ]; then
    w=$(run_window "$pair" idle)
    c=$(run_command "$pair")
  else
    c=$(run_command "$pair")
    w=$(run_window "$pair" idle)
  fi
  read -r wt wc wl wx <<<"$w"
  read -r ct cc <<<"$c"
  idle="$idle$wl $wx"$'\n'
  window_times+=("$wt") command_times+=("$ct")
  printf '%-5s %10.2f %10.2f %8.2f %12.2f %12.2f\n' "$pair" "$wt" "$ct" "$(echo "scale=3; $wt / $ct" | bc)" "$wc" "$cc"
done
wm=$(printf '%s\n' "${window_times[@]}" | median)
cm=$(printf '%s\n' "${command_times[@]}" | median)
printf 'median: window %.2f s, command %.2f s, ratio %.2f (goal: at most 1.10)\n' "$wm" "$cm" \
  "$(echo "scale=3; $wm / $cm" | bc)"
printf 'idle window, cores (median of %s samples over 5 s): launcher %s, Xvfb %s\n' "$pairs" \
  "$(printf '%s' "$idle" | awk '{print $1}' | median)" "$(printf '%s' "$idle" | awk '{print $2}' | median)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
