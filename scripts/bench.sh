#!/usr/bin/env bash
# Runs the benchmarks and prints two tables: each operation in-process (time, instructions,
# APDUs, heap allocations) and over PC/SC (wall time), beside its baseline, with ratios; and
# whole processes (each cnstool command, the C interface's and Python's one-shot reads, the
# Python import) beside a bare libpcsclite client built here and pyscard, with the goals.
#   scripts/bench.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=0.2 repetitions=10 pairs=100
[ "${1:-}" = "--quick" ] && { min_time=0.05; repetitions=3; pairs=20; }

scripts/install-deps.sh linux
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCNS_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "${CNS_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
  --target bench cnstool cnsc cns-simcard cnscard_package >/dev/null
out=build/bench/results
mkdir -p "$out"
# The yardstick and the C interface's one-shot, plain C over their libraries.
cc -O2 -o build/bench/bare_client bench/bare_client.c $(pkg-config --cflags --libs libpcsclite)
cc -O2 -Icapi -Ibuild/bench/capi/include -o build/bench/capi_oneshot bench/capi_oneshot.c -Lbuild/bench/capi -lcnsc \
  -Wl,-rpath,"$PWD/build/bench/capi"

# Whole processes first: what users pay.
scripts/pcsc-sandbox.sh python3 bench/whole_process.py "$PWD/build/bench" \
  "$PWD/build/bench/bare_client" "$PWD/build/bench/capi_oneshot" "$pairs"
echo

# Time: medians over repetitions run in random order, so that drifts of the machine's
# speed fall on library and baseline alike.
flags=(--benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions"
       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
       --benchmark_format=json)
build/bench/bench/bench_inprocess "${flags[@]}" > "$out/inprocess.json"
scripts/pcsc-sandbox.sh build/bench/bench/bench_pcsc "${flags[@]}" > "$out/pcsc.json"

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

python3 bench/report.py "$out"
