#!/usr/bin/env bash
# The PIN's bytes are nowhere in the process's memory once cns_verify_pin has returned and
# the caller wiped its own buffer: a core taken there (gdb in batch mode) holds no copy.
# A control run that keeps the caller's buffer must find them, or the search proves nothing.
#   pin-in-memory.sh PROBE
set -euo pipefail
probe=$1
command -v gdb >/dev/null || { echo "pin-in-memory: gdb is missing" >&2; exit 1; }
# A sanitizer's shadow memory makes a core of terabytes that holds nothing useful: skip
# (ctest's SKIP_RETURN_CODE) when the probe or a library it loads carries one.
linked=$({ ldd "$probe"; nm -D "$probe"; } 2>/dev/null || true)
if grep -q -E 'lib(asan|tsan|msan|hwasan|lsan)|__(asan|tsan|msan|hwasan)_init' <<<"$linked"; then
  echo "pin-in-memory: skipped: $probe is built with a sanitizer" >&2
  exit 77
fi
# No kernel core from a crash, and gcore's file bounded (1 GiB, in 1 KiB blocks): a probe
# that grew past that fails here rather than filling the disk.
ulimit -c 0
ulimit -f 1048576
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=864213  # a wrong PIN: the simulated card keeps only its own
printf '%s' "$pin" >"$work/pin"

# Runs the probe under gdb to capi_probe_done, writes core $1, and kills it.
core_at_probe() {
  timeout 120 gdb -q -batch -nx -ex 'set pagination off' -ex 'break capi_probe_done' \
    -ex "run <$work/pin >/dev/null" -ex "gcore $1" -ex 'kill' "$probe" >"$work/gdb.log" 2>&1 ||
    { cat "$work/gdb.log" >&2; exit 1; }
  [ -s "$1" ] || { echo "pin-in-memory: no core written" >&2; cat "$work/gdb.log" >&2; exit 1; }
}

CNS_PROBE_KEEP=1 core_at_probe "$work/kept"
if ! grep -q -a "$pin" "$work/kept"; then
  echo "pin-in-memory: the control core does not show the caller's PIN" >&2
  exit 1
fi
rm -f "$work/kept"

core_at_probe "$work/core"
if grep -q -a "$pin" "$work/core"; then
  echo "pin-in-memory: the PIN is still in memory after cns_verify_pin" >&2
  exit 1
fi
echo "pin-in-memory: no copy of the PIN in memory"
