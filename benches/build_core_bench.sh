#!/usr/bin/env bash
# Builds the core benchmark (CMake preset "bench": Release) and runs it.
#   benches/build_core_bench.sh [core_bench arguments...]
# Set NO_RUN=1 to build only.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench
if [ "${NO_RUN:-0}" != 1 ]; then
    build/bench/core_bench "$@"
fi
