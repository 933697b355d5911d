#!/usr/bin/env bash
# Whole-program benchmark, run on demand (never by the test command): builds
# the Release program and times it with the benchmark yardstick, which runs it
# beside cp -r, cat, a plain read of every file and the tools users would
# otherwise run, in one run, and prints the table of ratios.
#
#   bash scripts/bench.sh              all jobs (about 15 minutes)
#   ONLY="probe large" bash scripts/bench.sh
#   SKIP_VC=1 bash scripts/bench.sh    without the slow per-file peer rows
#
# The corpus is built once under /tmp/tarnwick-bench (about 2 minutes) and
# kept. Results land in /tmp/tarnwick-bench/results/<date>-run/table.md.
# The engine's own micro-benchmarks: cmake -DTARNWICK_BENCH=ON, then run
# build/<dir>/bench/engine_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# The yardstick: TARNWICK_YARDSTICK, or a folder "bench" with run.sh in a
# sibling of the checkout.
YARDSTICK=${TARNWICK_YARDSTICK:-}
if [ -z "$YARDSTICK" ]; then
  for d in "$ROOT"/../*/bench; do
    if [ -x "$d/run.sh" ] && [ -x "$d/make_corpus.sh" ]; then YARDSTICK=$(cd "$d" && pwd); break; fi
  done
fi
[ -n "$YARDSTICK" ] && [ -x "$YARDSTICK/run.sh" ] ||
  { echo "bench.sh: no yardstick found; name its folder in TARNWICK_YARDSTICK" >&2; exit 1; }

cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF >/dev/null
cmake --build "$ROOT/build/release" -j2 >/dev/null
"$YARDSTICK/make_corpus.sh"
bash "$YARDSTICK/run.sh" "$ROOT/build/release/src/tarnwick"
