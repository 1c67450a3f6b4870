#!/usr/bin/env bash
# The whole test suite, from a fresh clone on a fresh machine: installs what is missing,
# configures, builds and runs every test through ctest, stage by stage.
#   scripts/test.sh [STAGE...]      default: every stage, in the order below
# CNS_JOBS sets the parallel jobs (default: all processors); CNS_FUZZ_SECONDS how long each
# fuzz target runs (default 30); CNS_BUILD_ONLY=1 configures and builds the stages without
# running them (scripts/fuzz.sh builds the fuzz stage so).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CNS_JOBS:-$(nproc 2>/dev/null || echo 2)}

names=()
declare -A title dir runner packages options
# stage NAME "TITLE" BUILD_DIR RUNNER PACKAGES [CMAKE_OPTIONS...]
# RUNNER: ctest (on this machine), ctest+bench (also builds the benchmarks, not run), fuzz
# (bounded libFuzzer runs), wine (under Wine), deb (tests/package/deb-check.sh: installs the
# packages on this machine and removes them), format. PACKAGES: install-deps.sh's sets,
# comma-separated.
stage() {
  names+=("$1") title[$1]=$2 dir[$1]=$3 runner[$1]=$4 packages[$1]=$5
  shift 5
  options[${names[-1]}]="$*"
}
stage format "clang-format check of every C and C++ file" - format linux
stage linux "Linux build and tests" build/linux ctest+bench linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage asan "Linux suite under AddressSanitizer and UndefinedBehaviorSanitizer" build/asan ctest linux \
  -DCMAKE_BUILD_TYPE=Debug -DCNS_SANITIZE=ON
stage fuzz "Fuzzing: a short bounded run of every libFuzzer target" build/fuzz fuzz linux \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCNS_FUZZ=ON -DCNS_BUILD_TESTS=OFF -DCNS_BUILD_TOOLS=OFF -DCNS_FUZZ_SECONDS="${CNS_FUZZ_SECONDS:-30}"
stage windows "Windows (32-bit, MinGW-w64) build, tests under Wine" build/windows wine linux,windows \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage windows64 "Windows (64-bit, MinGW-w64) build, tests under 64-bit Wine" build/windows64 wine \
  linux,windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage package "Debian packages: made, checked by lintian, installed, used from /usr, removed" \
  build/package deb linux,package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCNS_BUILD_TESTS=OFF

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${names[@]}")
for name in "${wanted[@]}"; do
  if [ -z "${runner[$name]:-}" ]; then
    echo "usage: $0 [STAGE...]   stages: ${names[*]}" >&2
    exit 2
  fi
done
sets=$(for name in "${wanted[@]}"; do echo "${packages[$name]//,/ }"; done | tr ' ' '\n' | sort -u)
for set in $sets; do scripts/install-deps.sh "$set"; done

check_format() {
  local files
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
  clang-format --dry-run -Werror "${files[@]}"
}

for name in "${wanted[@]}"; do
  echo "== ${title[$name]}"
  build=${dir[$name]}
  if [ "${runner[$name]}" = format ]; then
    check_format
    continue
  fi
  # shellcheck disable=SC2086  # options are words of the stage's line
  cmake -S . -B "$build" --no-warn-unused-cli -DCNS_WERROR=ON ${options[$name]}
  cmake --build "$build" -j "$jobs"
  [ -z "${CNS_BUILD_ONLY:-}" ] || continue
  case ${runner[$name]} in
    ctest | ctest+bench)
      if [ "${runner[$name]}" = ctest+bench ]; then
        cmake --build "$build" -j "$jobs" --target bench  # built to keep it compiling; not run
      fi
      # Not while a package stage of any checkout on this machine has the packages in /usr
      # (tests/package/deb-check.sh): a test that expects no installed library would find one.
      mkdir -p /run/lock
      flock /run/lock/cns-packages-turn.lock true  # waits while a package stage waits or runs
      flock -s -o /run/lock/cns-packages.lock \
        ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 ;;
    fuzz)
      ctest --test-dir "$build" -j 4 --output-on-failure
      grep -h "executed_units" "$build/Testing/Temporary/LastTest.log" || true ;;
    wine)
      scripts/wine-ctest.sh "$build" -j "$jobs" --output-on-failure --timeout 300 ;;
    deb)
      tests/package/deb-check.sh "$build" ;;
  esac
done
