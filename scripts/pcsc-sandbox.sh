#!/usr/bin/env bash
# Runs a command beside a private PC/SC stack: pcscd with two vpcd reader slots
# ("Virtual PCD 00 00" on PORT, "Virtual PCD 00 01" on PORT+1), inside private network and
# mount namespaces, so that its socket, its pid file and vpcd's ports collide with nothing
# (another run, or a pcscd of the machine's own). The command starts its simulated cards
# itself; see CNS_VPCD_PORT. A test may kill pcscd (CNS_PCSCD_PID) and start one of its own
# on the same readers (pcscd -f -c "$CNS_PCSC_READERS"), which it then stops itself.
# Everything started here is stopped by PID, every wait bounded.
#
#   scripts/pcsc-sandbox.sh COMMAND [ARGS...]
set -euo pipefail

port=${CNS_VPCD_PORT:-35963}
# vpcd's driver: where pcsc-lite keeps its drivers (serial ones in serial/), unless
# CNS_VPCD_DRIVER names it.
drivers=$(pkg-config --variable=usbdropdir libpcsclite 2>/dev/null || echo /usr/lib/pcsc/drivers)
driver=${CNS_VPCD_DRIVER:-$drivers/serial/libifdvpcd.so}

if [ "${CNS_IN_SANDBOX:-}" != 1 ]; then
  for tool in pcscd unshare ip mount; do
    command -v "$tool" >/dev/null || { echo "pcsc-sandbox: $tool is missing" >&2; exit 1; }
  done
  [ -e "$driver" ] || { echo "pcsc-sandbox: vpcd driver $driver is missing" >&2; exit 1; }
  user_ns=()
  [ "$(id -u)" -eq 0 ] || user_ns=(--user --map-root-user)
  # /run/pcscd must exist to be mounted over inside the namespace.
  [ -d /run/pcscd ] || mkdir -p /run/pcscd 2>/dev/null || true
  exec env CNS_IN_SANDBOX=1 unshare "${user_ns[@]}" --net --mount --fork --kill-child \
    "$0" "$@"
fi

mount --make-rprivate /
mount -t tmpfs tmpfs /run/pcscd
ip link set lo up

work=$(mktemp -d)
# Temporary files of the command go here too, and leave with the sandbox.
export TMPDIR="$work"
pcscd_pid=
cleanup() {
  if [ -n "$pcscd_pid" ]; then
    kill "$pcscd_pid" 2>/dev/null || true
    wait "$pcscd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/readers"
cat > "$work/readers/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:$port
LIBPATH      $driver
CHANNELID    $port
CONF

pcscd -f -c "$work/readers" >"$work/pcscd.log" 2>&1 &
pcscd_pid=$!

# Bounded wait for pcscd's socket.
for _ in $(seq 100); do
  [ -S /run/pcscd/pcscd.comm ] && break
  kill -0 "$pcscd_pid" 2>/dev/null || { cat "$work/pcscd.log" >&2; exit 1; }
  sleep 0.05
done
[ -S /run/pcscd/pcscd.comm ] || { echo "pcsc-sandbox: pcscd did not start" >&2; exit 1; }

export CNS_VPCD_PORT=$port CNS_PCSCD_PID=$pcscd_pid CNS_PCSC_READERS=$work/readers
status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ -n "${CNS_SANDBOX_LOG:-}" ]; then
  cat "$work/pcscd.log" >&2
fi
exit "$status"
