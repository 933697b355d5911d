#!/usr/bin/env bash
# run.sh HARNESS CORPUS SEEDS ARTIFACT_PREFIX LOG: one libFuzzer run of
# TARNWICK_FUZZ_SECONDS (60 by default) over the working corpus CORPUS, where
# new inputs collect, and the seeds, which stay as they are. libFuzzer's own
# lines go to LOG; what is shown is its result, or on failure its last lines.
set -uo pipefail
harness=$1 corpus=$2 seeds=$3 artifacts=$4 log=$5
mkdir -p "$corpus" "$(dirname "$artifacts")"
"$harness" "$corpus" "$seeds" -max_total_time="${TARNWICK_FUZZ_SECONDS:-60}" -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$artifacts" >"$log" 2>&1
rc=$?
if [ $rc -eq 0 ]; then
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log"
else
  tail -n 80 "$log"
  echo "crashes in $(dirname "$artifacts")"
fi
exit $rc
