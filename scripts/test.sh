#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [extra cmake -D options]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${LEDGER_BUILD_DIR:-build}
# One job per processor, unless CMake's and CTest's own variables say
# otherwise (on a machine shared with others, say).
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLEDGER_WERROR=ON "$@"
cmake --build "$build" -j "$build_jobs"
ctest --test-dir "$build" --output-on-failure -j "$test_jobs"
