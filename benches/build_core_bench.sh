#!/usr/bin/env bash
# Builds the core benchmark against the velkin static library (Release) and runs it.
#   benches/build_core_bench.sh [core_bench arguments...]
# BUILD_DIR (default build/bench) is where the library and the benchmark are built;
# JOBS (default 2) the parallel build jobs; set NO_RUN=1 to build only.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/bench}
JOBS=${JOBS:-2}
CXX=${CXX:-g++}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target velkin -j "$JOBS"
"$CXX" -O2 -DNDEBUG -std=c++17 -I. benches/core_bench.cpp "$BUILD_DIR/libvelkin.a" -o "$BUILD_DIR/core_bench"
echo "built $BUILD_DIR/core_bench"

if [ "${NO_RUN:-0}" != 1 ]; then
    "$BUILD_DIR/core_bench" "$@"
fi
