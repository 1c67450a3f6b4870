#!/usr/bin/env bash
# The main job, from a fresh clone: builds what is needed and runs `cnstool demo` on the
# built-in simulated card.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh linux
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/linux -j "$(nproc 2>/dev/null || echo 2)" --target cnstool >/dev/null
exec build/linux/tools/cnstool/cnstool demo
