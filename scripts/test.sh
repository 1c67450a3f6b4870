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
ctest --test-dir build/linux -j "$jobs" --output-on-failure --timeout 300

echo "== Windows (32-bit, MinGW-w64) build, tests under Wine"
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCNS_WERROR=ON
cmake --build build/windows -j "$jobs"
scripts/wine-ctest.sh build/windows -j "$jobs" --output-on-failure --timeout 300
