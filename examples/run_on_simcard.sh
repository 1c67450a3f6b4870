#!/usr/bin/env bash
# Runs the example program on the simulated card in the vpcd reader (inside
# scripts/pcsc-sandbox.sh), with the demo card's PIN on standard input, and checks what it
# printed.   run_on_simcard.sh CNS_SIMCARD READ_CARD
set -euo pipefail
simcard=$1 program=$2
work=$(mktemp -d)
"$simcard" --port "${CNS_VPCD_PORT:-35963}" --log "$work/apdus.log" &
card=$!
cleanup() {
  kill "$card" 2>/dev/null || true
  wait "$card" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

status=0
printf '12345\n' | timeout 60 "$program" > "$work/out" || status=$?
cat "$work/out"
[ "$status" -eq 0 ] || { echo "read_card exited $status" >&2; exit 1; }
grep -qx 'certificate: [1-9][0-9]* bytes' "$work/out"
grep -qx '4: ROSSI' "$work/out"
# The PIN went to the card once, masked in the log.
[ "$(grep -c '^> 00 20 00 81 08 \*\*' "$work/apdus.log")" -eq 1 ]
