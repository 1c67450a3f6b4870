#!/usr/bin/env bash
# The Debian packages as a user gets them: made by cpack from BUILD_DIR (configured for
# /usr), checked by lintian, installed with apt-get, used from /usr (cnstool demo, one
# program per library built with pkg-config and with find_package, the Python package,
# the jar),
# removed, and nothing of theirs left behind. The machine's packages are left as they were
# found, also when a step fails or the script is interrupted.
#   tests/package/deb-check.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
ours=(libcns1 libcns-dev cnstool python3-cnscard libcns-java)
apt=(apt-get -o DPkg::Lock::Timeout=600 -y -q)
export DEBIAN_FRONTEND=noninteractive LC_ALL=C

# The packages are the machine's, not the run's: one run at a time on a machine, and none
# while scripts/test.sh's Linux suites run. They hold the second lock shared; the first,
# held from before this run waits until it ends, keeps new ones from starting meanwhile.
if [ -z "${CNS_DEB_CHECK_LOCKED:-}" ]; then
  mkdir -p /run/lock
  exec env CNS_DEB_CHECK_LOCKED=1 flock -o /run/lock/cns-packages-turn.lock \
    flock -o /run/lock/cns-packages.lock "$0" "$@"
fi

for p in "${ours[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    echo "deb-check: $p is installed already; remove it first (apt-get purge $p)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
touch "$work/added"
cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  # What this run installed (its packages, and what apt-get brought for them) goes again;
  # packages that others install meanwhile stay.
  mapfile -t added < <(while read -r p; do
    if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
      echo "$p"
    fi
  done <"$work/added")
  if [ ${#added[@]} -gt 0 ]; then
    "${apt[@]}" purge "${added[@]}" >"$work/apt.log" || { cat "$work/apt.log"; rc=1; }
  fi
  # And so do files the packages' folders gained in use, which dpkg does not remove.
  if [ -f "$work/existing" ]; then
    comm -23 "$work/paths" "$work/existing" | while read -r path; do
      if [ -e "$path" ] || [ -L "$path" ]; then rm -rf "$path"; fi
    done
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "-- making the packages"
cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/debs/*.deb)
echo "-- lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"
for deb in "${debs[@]}"; do
  if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'preinst|postinst|prerm|postrm'; then
    echo "deb-check: $deb has maintainer scripts" >&2
    exit 1
  fi
done
# The paths that exist before: the folders the packages share with the system.
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort -u >"$work/paths"
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/paths" >"$work/existing"

echo "-- apt-get install"
"${apt[@]}" install -s "${debs[@]}" | awk '/^Inst /{print $2}' >"$work/added"
"${apt[@]}" install "${debs[@]}" >"$work/apt.log" || { cat "$work/apt.log"; exit 1; }
for p in "${ours[@]}"; do dpkg -L "$p"; done | sort -u >"$work/listed"
if ! diff <(grep -vx '/\.' "$work/listed") "$work/paths"; then
  echo "deb-check: dpkg -L lists other paths than the packages hold" >&2
  exit 1
fi
ldconfig -p | grep -q 'libCNS\.so\.1 ' || { echo "deb-check: ldconfig does not know libCNS.so.1" >&2; exit 1; }

echo "-- /usr/bin/cnstool demo"
/usr/bin/cnstool demo | tee "$work/demo"
grep -q 'ROSSI' "$work/demo"

echo "-- cns-bridge and its systemd user unit"
unit=/usr/lib/systemd/user/cns-bridge.service
grep -qx 'ExecStart=/usr/bin/cns-bridge --config %h/.config/cns-bridge.conf' "$unit"
/usr/bin/cns-bridge --help | grep -q '^usage: cns-bridge'

echo "-- one program per library, with pkg-config and with find_package"
cmake -DSOURCE_DIR="$here" -DWORK_DIR="$work/consumers" -P "$here/Consumers.cmake"

echo "-- import cnscard"
# As a user: the package's folder is not theirs to write, so Python leaves no bytecode
# there that dpkg would not remove.
env -i /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '
import cnscard
with cnscard.open_simulated() as card:
    print(cnscard.__version__, card.personal()[3])' | tee "$work/python"
# The version of the library it loaded is the package's.
version=$(dpkg-query -W -f='${Version}' libcns1)
[ "$(cat "$work/python")" = "${version%-*} ROSSI" ]

echo "-- java -cp /usr/share/java/cns.jar"
# The jar alone on the class path: its manifest brings JNA, which finds libcnsc in /usr.
cat >"$work/Check.java" <<'JAVA'
public class Check {
    public static void main(String[] args) {
        try (cns.Card card = cns.Card.openSimulated(null)) {
            System.out.println(card.personal().get(3));
        }
    }
}
JAVA
env -i /usr/bin/java -XX:-UsePerfData -cp /usr/share/java/cns.jar "$work/Check.java" | tee "$work/java"
[ "$(cat "$work/java")" = ROSSI ]

echo "-- apt-get remove"
"${apt[@]}" remove "${ours[@]}" >"$work/apt.log" || { cat "$work/apt.log"; exit 1; }
for p in "${ours[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qvx not-installed; then
    echo "deb-check: $p is not gone: $(dpkg-query -W -f='${db:Status-Status}' "$p")" >&2
    exit 1
  fi
done
left=$(comm -23 "$work/paths" "$work/existing" | while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done)
if [ -n "$left" ]; then
  echo "deb-check: left behind after removal:" >&2
  echo "$left" >&2
  exit 1
fi
if ldconfig -p | grep -q 'libCNS\.so'; then
  echo "deb-check: ldconfig still lists libCNS after removal" >&2
  exit 1
fi
echo "deb-check: the packages installed, worked and left nothing behind"
