#!/usr/bin/env bash
# The whole test suite, from a fresh clone on a fresh machine: installs what is missing,
# configures, builds and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh all

echo "== Linux build and tests"
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCNS_WERROR=ON
cmake --build build/linux -j "$jobs"
cmake --build build/linux -j "$jobs" --target bench  # built to keep it compiling; not run
ctest --test-dir build/linux -j "$jobs" --output-on-failure --timeout 300

echo "== Linux suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCNS_SANITIZE=ON -DCNS_WERROR=ON
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300

echo "== Fuzzing: a short bounded run of every libFuzzer target"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCNS_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCNS_FUZZ=ON \
  -DCNS_BUILD_TESTS=OFF -DCNS_BUILD_TOOLS=OFF -DCNS_FUZZ_SECONDS="${CNS_FUZZ_SECONDS:-30}"
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz -j 4 --output-on-failure
grep -h "executed_units" build/fuzz/Testing/Temporary/LastTest.log || true

echo "== Windows (32-bit, MinGW-w64) build, tests under Wine"
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCNS_WERROR=ON
cmake --build build/windows -j "$jobs"
scripts/wine-ctest.sh build/windows -j "$jobs" --output-on-failure --timeout 300

echo "== Windows (64-bit, MinGW-w64) build, tests under 64-bit Wine"
cmake -S . -B build/windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCNS_WERROR=ON
cmake --build build/windows64 -j "$jobs"
scripts/wine-ctest.sh build/windows64 -j "$jobs" --output-on-failure --timeout 300
