#!/usr/bin/env bash
# Runs the benchmarks and prints one table: each operation in-process (time, instructions,
# APDUs, heap allocations) and over PC/SC (wall time), beside its baseline, with ratios.
#   scripts/bench.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=0.2 repetitions=10
[ "${1:-}" = "--quick" ] && { min_time=0.05; repetitions=3; }

scripts/install-deps.sh linux
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCNS_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc 2>/dev/null || echo 2)" --target bench >/dev/null
out=build/bench/results
mkdir -p "$out"

# Time: medians over repetitions run in random order, so that drifts of the machine's
# speed fall on library and baseline alike.
flags=(--benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions"
       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
       --benchmark_format=json)
build/bench/bench/bench_inprocess "${flags[@]}" > "$out/inprocess.json"
tests/e2e/pcsc-sandbox.sh build/bench/bench/bench_pcsc "${flags[@]}" > "$out/pcsc.json"

# Instructions: callgrind counts are repeatable; the difference of two run lengths leaves
# out start-up and set-up.
: > "$out/instructions.txt"
for op in VerifyPIN ReadBinary/400 ReadBinary/32771 ReadCertificato/2K ReadDatiPersonaliRaw ReadDatiPersonali; do
  for side in library baseline; do
    counts=()
    for n in 200 400; do
      counts+=("$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        build/bench/bench/bench_inprocess --count "$op" "$side" "$n" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')")
    done
    echo "$op $side $(( (counts[1] - counts[0]) / 200 ))" >> "$out/instructions.txt"
  done
done

python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
def medians(path):
    rows = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rows[b["run_name"].replace("/real_time", "")] = b
    return rows
ip, pc = medians(out + "/inprocess.json"), medians(out + "/pcsc.json")
ins = {}
for line in open(out + "/instructions.txt"):
    op, side, n = line.split()
    ins[(op, side)] = int(n)
def us(b):
    return b["real_time"] / 1000.0 if b["time_unit"] == "ns" else b["real_time"]
ops = ["VerifyPIN", "ReadBinary/400", "ReadBinary/32771", "ReadCertificato/2K",
       "ReadDatiPersonaliRaw", "ReadDatiPersonali"]
print("| operation | APDUs | allocs (lib / base) | in-process µs (lib / base) | ratio "
      "| instructions (lib / base) | ratio | PC/SC µs (lib / raw) | ratio |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
for op in ops:
    lib, base = ip["inprocess/" + op], ip["inprocess/" + op + "/baseline"]
    plib, praw = pc["pcsc/" + op], pc["pcsc/" + op + "/raw"]
    il, ib = ins[(op, "library")], ins[(op, "baseline")]
    print("| %s | %d | %.0f / %.0f | %.2f / %.2f | %.2f | %d / %d | %.2f | %.0f / %.0f | %.3f |" % (
        op, round(lib["APDUs"]), lib["allocs"], base["allocs"], us(lib), us(base),
        us(lib) / us(base), il, ib, il / ib, us(plib), us(praw), us(plib) / us(praw)))
send = ip["inprocess/send/ReadBinary128"]
print("\nOne send (READ BINARY of 128 bytes, in-process): %.2f µs, %.2f heap allocations." % (
    us(send), send["allocs"]))
PY
