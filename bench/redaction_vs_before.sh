#!/usr/bin/env bash
# Times the diagnostics redaction (bench/redaction_bench.cpp) in this tree
# and, given OLD_TREE, the same benchmark source built against the code in
# OLD_TREE, a checkout of the commit before a change, e.g.
#   git worktree add --detach /work/wt-old <commit>
# The benchmark source and its CMake line are copied into OLD_TREE for the
# build and taken out again afterwards; nothing is committed there.
# Prints, per case, the median ns/byte of the redaction here and there,
# new/old, and the ratios to the raw tools of the same run (a copy of the
# text; std::regex with the three expressions, where it finishes), and for
# 8 MiB shapes ns/byte at 8 MiB over ns/byte at 64 KiB (flat when linear).
# Usage: bench/redaction_vs_before.sh [OLD_TREE] [benchmark arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
new_tree=$PWD
old_tree=${1:-}
[ $# -gt 0 ] && shift
out=$(mktemp -d)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_NOHASHDIR=1
line='gloamvale_benchmark(redaction_bench SOURCES redaction_bench.cpp DEPS gloamvale_launcher)'

build_and_run() {  # <tree> <json file> [benchmark arguments...]
    local tree=$1 json=$2
    shift 2
    (cd "$tree" && export CCACHE_BASEDIR=$tree && cmake --preset bench >/dev/null &&
        cmake --build --preset bench -j 3 --target redaction_bench >/dev/null)
    "$tree/build/bench/bench/redaction_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_out="$json" --benchmark_out_format=json "$@" >&2
}

restore_old_tree() {
    cp "$out/CMakeLists.txt" "$old_tree/bench/CMakeLists.txt"
    rm -f "$old_tree/bench/redaction_bench.cpp"
}

if [ -n "$old_tree" ]; then
    old_tree=$(cd "$old_tree" && pwd)
    if [ -e "$old_tree/bench/redaction_bench.cpp" ]; then
        echo "$old_tree already has bench/redaction_bench.cpp; give a checkout of the code before it" >&2
        exit 2
    fi
    cp "$old_tree/bench/CMakeLists.txt" "$out/CMakeLists.txt"
    trap restore_old_tree EXIT
    cp bench/redaction_bench.cpp "$old_tree/bench/"
    echo "$line" >>"$old_tree/bench/CMakeLists.txt"
    echo "== old: $old_tree ($(git -C "$old_tree" rev-parse --short HEAD))" >&2
    build_and_run "$old_tree" "$out/old.json" "$@"
    restore_old_tree
    trap - EXIT
fi
echo "== new: $new_tree ($(git rev-parse --short HEAD))" >&2
build_and_run "$new_tree" "$out/new.json" "$@"

python3 - "$out/new.json" "$out/old.json" <<'EOF'
import json, os, sys

def medians(path):
    if not os.path.exists(path):
        return {}
    runs = json.load(open(path))["benchmarks"]
    return {r["run_name"]: r["ns_per_byte"] for r in runs
            if r.get("aggregate_name") == "median" and "ns_per_byte" in r}

new, old = medians(sys.argv[1]), medians(sys.argv[2])
fmt = "{:<30} {:>6} {:>9} {:>9} {:>8} {:>9} {:>9} {:>10}"
print(fmt.format("case", "size", "new ns/B", "old ns/B", "new/old", "new/copy", "new/regex", "8MiB/64KiB"))
for name, ns in new.items():
    tool, case, size = name.split("/")
    if tool != "redact":
        continue
    ratio = lambda a, b: "{:.2f}".format(a / b) if a is not None and b else "-"
    before = old.get(name)
    copy = new.get("copy/{}/{}".format(case, size))
    regex = new.get("regex/{}/{}".format(case, size))
    small = new.get("redact/{}/64KiB".format(case)) if size == "8MiB" else None
    print(fmt.format(case, size, "{:.1f}".format(ns), "{:.1f}".format(before) if before else "-",
                     ratio(ns, before), "{:.0f}".format(ns / copy) if copy else "-", ratio(ns, regex),
                     ratio(ns, small)))
EOF
