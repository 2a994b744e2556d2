#!/usr/bin/env bash
# Builds the suite from scratch in the test configuration and runs every test,
# then does the same under AddressSanitizer and UndefinedBehaviorSanitizer,
# runs the tests of the threaded code under ThreadSanitizer, and replays every
# fuzz target's seed corpus with a search of a fixed number of runs from a
# fixed seed, the same on any machine (scripts/fuzz.sh searches for a time).
# Any failing test or sanitizer finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# A clone in another folder reuses what an earlier one compiled: ccache takes
# the paths under the clone as relative ones.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# tsan builds only the test sources of threaded code (GLOAMVALE_TEST_SOURCES in
# CMakePresets.json) and runs the tests its filter names: a new test file of
# threaded code joins both lists. fuzz builds only the fuzz targets.
# Most tests of the test and asan runs wait on processes, servers and files
# rather than compute, so those runs start twice as many tests as there are
# cores; the threaded tests and the fuzz replays keep one per core.
for preset in test asan tsan fuzz; do
  echo "== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== ${preset}: tests"
  test_jobs=$jobs
  case "$preset" in test | asan) test_jobs=$((jobs * 2)) ;; esac
  ctest --preset "$preset" -j "$test_jobs" --timeout 600
done
