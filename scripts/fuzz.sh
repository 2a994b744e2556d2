#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for the
# given number of seconds (default 600), starting from its seed corpus in
# fuzz/corpus/<target>/ and from what earlier runs found. New corpus entries go
# to build/fuzz/fuzz-corpus/<target>/, crash inputs to
# build/fuzz/fuzz-artifacts/<target>/, logs to build/fuzz/fuzz-logs/<target>.log.
#
#   scripts/fuzz.sh [seconds] [target...]     (targets: the names in fuzz/corpus/)
#
# FUZZ_JOBS (default 1) targets run at once. Fails when any target finds something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
shift || true

bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

build=build/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for options in "$build"/fuzz-options/*.txt; do
    targets+=("$(basename "$options" .txt)")
  done
fi
mkdir -p "$build/fuzz-logs"

run_target() {
  local name="$1" build="$2" seconds="$3"
  local options=()
  mapfile -t options < "$build/fuzz-options/$name.txt"
  local log="$build/fuzz-logs/$name.log"
  echo "== fuzz $name: ${seconds} s (log $log)"
  if "$build/fuzz/fuzz_$name" "${options[@]}" -max_total_time="$seconds" \
      "$build/fuzz-corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    echo "== fuzz $name: clean ($(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs)"
  else
    echo "== fuzz $name: FOUND something, see $log and $build/fuzz-artifacts/$name/" >&2
    return 1
  fi
}
export -f run_target

printf '%s\n' "${targets[@]}" | xargs -P "${FUZZ_JOBS:-1}" -I{} bash -c 'run_target "$@"' _ {} "$build" "$seconds"
