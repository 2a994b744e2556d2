#!/usr/bin/env bash
# One fuzz target in the test run: replays every seed input, then searches a
# fixed number of runs from a fixed seed, so that the verdict is the same on
# any machine at any speed. The timed searches are scripts/fuzz.sh's.
#
#   fuzz/regression.sh <target> <options file> <seed corpus> <work folder> <seed> <runs>
#
# The search writes what it finds to the work folder, emptied first, and
# crash inputs where the options file's -artifact_prefix says.
set -euo pipefail

target="$1" options_file="$2" seeds="$3" work="$4" seed="$5" runs="$6"
mapfile -t options < "$options_file"

# The same seed only repeats the same search when the run is the same: no
# address layout randomisation (where the system lets it be turned off), no
# reload of the corpus folder on a timer, and no mutations taken from the
# operands of comparisons, which hold addresses and times.
repeatable=()
if setarch -R true 2>/dev/null; then
  repeatable=(setarch -R)
fi

seed_files=("$seeds"/*)
echo "== replay: ${#seed_files[@]} seed inputs"
"${repeatable[@]}" "$target" "${options[@]}" "${seed_files[@]}"

rm -rf "$work"
mkdir -p "$work"
echo "== search: seed $seed, $runs runs"
"${repeatable[@]}" "$target" "${options[@]}" -seed="$seed" -runs="$runs" -use_cmp=0 -reload=0 "$work" "$seeds"
