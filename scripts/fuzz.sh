#!/usr/bin/env bash
# Builds the libFuzzer target fuzz/fuzz_reader.cpp (CMake preset "fuzz":
# clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs it for a
# while.
#
#   FUZZ_SECONDS   how long to fuzz (default 60)
#   FUZZ_MAX_LEN   largest input tried, in bytes (default 16384)
#   FUZZ_CORPUS    a directory that keeps the corpus between runs (default:
#                  a temporary directory, dropped afterwards)
# Further arguments are passed to the fuzzer.
#
# The seed corpus is the conformance suite and the benchmark documents from
# ../shared/data, copied at run time. A finding is written to
# $FUZZ_BUILD/artifacts/ and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_MAX_LEN=${FUZZ_MAX_LEN:-16384}
FUZZ_BUILD=build/fuzz
DATA=${VELKIN_DATA_DIR:-$ROOT/../shared/data}

if ! command -v clang++-14 >/dev/null ||
    ! compgen -G '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null; then
    echo "== installing clang-14 and libclang-rt-14-dev"
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang-14 libclang-rt-14-dev
fi

echo "== building the fuzz targets (CMake preset fuzz)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
BINARY=build/fuzz/fuzz_reader
mkdir -p "$FUZZ_BUILD/artifacts"

# Seed corpus, copied so that the fuzzer can add to it freely.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seeds=$work/seeds
mkdir -p "$seeds"
if [ -d "$DATA/jsontestsuite/test_parsing" ]; then
    cp "$DATA"/jsontestsuite/test_parsing/*.json "$seeds"/
fi
if [ -d "$DATA/bench" ]; then
    cp "$DATA"/bench/*.json "$seeds"/
fi
if [ -z "$(ls -A "$seeds")" ]; then
    echo "fuzz.sh: no seed documents found under $DATA" >&2
    exit 1
fi
corpus=${FUZZ_CORPUS:-$work/corpus}
mkdir -p "$corpus"

echo "== fuzzing for ${FUZZ_SECONDS}s (max_len $FUZZ_MAX_LEN)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$BINARY" "$corpus" "$seeds" \
    -max_total_time="$FUZZ_SECONDS" \
    -max_len="$FUZZ_MAX_LEN" \
    -timeout=10 \
    -rss_limit_mb=4096 \
    -print_final_stats=1 \
    -artifact_prefix="$FUZZ_BUILD/artifacts/" \
    "$@"
echo "== fuzzing found nothing"
