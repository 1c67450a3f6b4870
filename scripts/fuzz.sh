#!/usr/bin/env bash
# Every libFuzzer target for longer than the test command's short runs, all at once (one
# process each, at low priority), then a table: target, executions, coverage, crashes.
#   scripts/fuzz.sh [SECONDS]        default 600 seconds per target
# Builds the test command's fuzz stage (build/fuzz). The corpora grow across runs in
# build/fuzz/corpus-long/TARGET (the committed seeds in fuzz/corpus/TARGET are read, never
# written); crashes, leaks, timeouts and out-of-memory inputs land in
# build/fuzz/artifacts/TARGET/, the log of each run in build/fuzz/logs/TARGET.log.
# Exit status: 0 when no target found anything, 1 otherwise, 2 for a usage error.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
case $seconds in
  '' | *[!0-9]* | 0) echo "usage: $0 [SECONDS]   (a whole number above 0)" >&2; exit 2 ;;
esac

CNS_BUILD_ONLY=1 scripts/test.sh fuzz >/dev/null
build=build/fuzz
mkdir -p "$build/logs"
mapfile -t targets < <(cd fuzz/corpus && ls)

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all INT TERM

for target in "${targets[@]}"; do
  program=$build/fuzz/fuzz_$target
  [ -x "$program" ] || { echo "fuzz.sh: no $program for fuzz/corpus/$target" >&2; exit 1; }
  mkdir -p "$build/corpus-long/$target" "$build/artifacts/$target"
  nice -n 19 "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" \
    "$build/corpus-long/$target" "fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done
trap - INT TERM

printf '| target | executions | coverage (edges) | features | corpus | crashes |\n'
printf '|---|---:|---:|---:|---:|---:|\n'
for target in "${targets[@]}"; do
  log=$build/logs/$target.log
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  # The last status line: "#N  ... cov: C ft: F corp: K/..."
  last=$(grep -E '^#[0-9]+.*cov: [0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  corpus=$(find "$build/corpus-long/$target" -type f | wc -l)
  found=$(find "$build/artifacts/$target" -type f | wc -l)
  [ "$found" -eq 0 ] || status=1
  printf '| %s | %s | %s | %s | %s | %s |\n' "fuzz_$target" "${runs:-0}" "${cov:-?}" "${ft:-?}" \
    "$corpus" "$found"
done
exit $status
