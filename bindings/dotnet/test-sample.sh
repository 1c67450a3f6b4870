#!/usr/bin/env bash
# The C# sample under Mono on the in-process simulated card: exact output and exit code of
# each case, and the PIN nowhere in what it prints.
#   test-sample.sh MONO SAMPLE_EXE VERSION   (LD_LIBRARY_PATH holds libcnsc.so)
set -uo pipefail
mono=$1 sample=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

demo_fields=' 1: DEMO0001
 2: 01012026
 3: 31122035
 4: ROSSI
 5: MARIA
 6: 01011980
 7: F
 8: 
 9: RSSMRA80A41H501Y
10: ITA
11: ROMA
12: VIA DELLE PROVE 1 00100 ROMA'
printf 'pin 1 1234\nfile 3F00/1100/1101 hex:30 82 00 01 AA\nfile 3F00/1100/1102 record:A|BC\n' >"$work/small.txt"
printf 'file 3F00/1100/1102 text:00000A05AB\n' >"$work/malformed.txt"

# check NAME STDIN EXPECTED_RC EXPECTED_STDOUT STDERR_PATTERN ARGS...
check() {
  local name=$1 input=$2 want_rc=$3 want_out=$4 want_err=$5
  shift 5
  local out rc err
  out=$(printf '%s' "$input" | timeout 60 "$mono" "$sample" "$@" 2>"$work/err")
  rc=$?
  err=$(cat "$work/err")
  if [ "$rc" != "$want_rc" ] || [ "$out" != "$want_out" ] || [[ $err != $want_err ]]; then
    echo "FAIL $name: exit $rc (want $want_rc)"
    echo "  stdout: $out"
    echo "  stderr: $err (want $want_err)"
    failures=$((failures + 1))
  elif [[ $out$err == *12345* || $out$err == *1234\ * ]]; then
    echo "FAIL $name: the PIN is in the output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check demo "" 0 "cnsc $version
$demo_fields
certificate: 949 bytes" "" --simulated
check right-pin $'12345\r\n' 0 "cnsc $version
PIN accepted
$demo_fields
certificate: 949 bytes" "" --verify-pin
check wrong-pin $'0000\n' 1 "cnsc $version
PIN refused, tries left: 2" "cns-sample: 63C2*" --verify-pin
check empty-pin "" 1 "cnsc $version" "cns-sample: *" --verify-pin
check description $'1234\n' 0 "cnsc $version
PIN accepted
 1: A
 2: BC
certificate: 5 bytes" "" --simulated="$work/small.txt" --verify-pin
check malformed "" 1 "cnsc $version" "cns-sample: *record*" --simulated="$work/malformed.txt"
check missing "" 1 "cnsc $version" "cns-sample: *" --simulated="$work/none.txt"
check usage "" 2 "" "usage: cns-sample *" --pin 12345

# A full disk: the output error is reported, exit 3.
timeout 60 "$mono" "$sample" >/dev/full 2>"$work/err"
rc=$?
if [ "$rc" != 3 ] || ! grep -q "cns-sample: input or output failed" "$work/err"; then
  echo "FAIL full-disk: exit $rc: $(cat "$work/err")"
  failures=$((failures + 1))
else
  echo "ok   full-disk"
fi

[ "$failures" -eq 0 ]
