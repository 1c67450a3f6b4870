#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping what is there.
# Usage: scripts/install-deps.sh [linux|windows|windows64|package|all]   (default: all)
set -euo pipefail

what=${1:-all}
linux_pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev googletest
  libpcsclite-dev pcscd vsmartcard-vpcd libssl-dev openssl iproute2 util-linux
  clang libclang-rt-14-dev valgrind libbenchmark-dev clang-format python3 gdb
  python3-pytest python3-pip python3-setuptools python3-wheel python3-venv python3-mypy
  python3-pyscard
  python3-build
  mono-mcs mono-runtime mono-xbuild fp-compiler
  openjdk-17-jdk-headless libjna-java junit5
  libboost-dev chromium)  # Boost.Beast, cns-bridge's HTTP library; the browser of its page test
# llvm, lld: llvm-dlltool and lld-link, for the import libraries of Microsoft's format and
# the test of an MSVC-style link
windows_pkgs=(g++-mingw-w64-i686 wine wine32:i386 llvm lld)
windows64_pkgs=(g++-mingw-w64-x86-64-posix wine wine64 llvm lld)  # wine: the launchers, wine64 only recommends it
package_pkgs=(lintian dpkg-dev file)  # the Debian packages: cpack's DEB generator and its check

missing=()
want=()
case "$what" in
  linux) want=("${linux_pkgs[@]}") ;;
  windows) want=("${windows_pkgs[@]}") ;;
  windows64) want=("${windows64_pkgs[@]}") ;;
  package) want=("${package_pkgs[@]}") ;;
  all) want=("${linux_pkgs[@]}" "${windows_pkgs[@]}" "${windows64_pkgs[@]}" "${package_pkgs[@]}") ;;
  *) echo "usage: $0 [linux|windows|windows64|package|all]" >&2; exit 2 ;;
esac

for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi
for p in "${missing[@]}"; do
  if [[ $p == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
done
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
