#!/usr/bin/env bash
# Builds the libFuzzer targets fuzz/fuzz_reader.cpp and fuzz/fuzz_snapshot.cpp
# (CMake preset "fuzz": clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a while: the reader and the snapshot decoder side by
# side, each for half of FUZZ_SECONDS.
#
#   FUZZ_SECONDS   how long to fuzz both together (default 60)
#   FUZZ_MAX_LEN   largest input tried, in bytes (default 16384)
#   FUZZ_CORPUS    a directory that keeps the reader's corpus between runs
#                  (default: a temporary directory, dropped afterwards); the
#                  snapshot target keeps its own in $FUZZ_CORPUS-snapshot
# Further arguments are passed to both fuzzers.
#
# The reader's seed corpus is the conformance suite and the benchmark
# documents from ../shared/data, copied at run time. The snapshot target
# starts from an empty corpus: it puts the snapshot header in front of inputs
# that lack it. A finding is written to $FUZZ_BUILD/artifacts/ and the script
# exits non-zero.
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
mkdir -p "$FUZZ_BUILD/artifacts"
READER_SECONDS=$((FUZZ_SECONDS / 2))
SNAPSHOT_SECONDS=$((FUZZ_SECONDS - READER_SECONDS))
[ "$READER_SECONDS" -ge 1 ] || READER_SECONDS=1
[ "$SNAPSHOT_SECONDS" -ge 1 ] || SNAPSHOT_SECONDS=1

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
snapshot_corpus=${FUZZ_CORPUS:+$FUZZ_CORPUS-snapshot}
snapshot_corpus=${snapshot_corpus:-$work/snapshot-corpus}
mkdir -p "$corpus" "$snapshot_corpus"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_fuzzer BINARY SECONDS CORPUS... [-- extra arguments]
run_fuzzer() {
    local binary=$1 seconds=$2
    shift 2
    "$binary" "$@" \
        -max_total_time="$seconds" \
        -max_len="$FUZZ_MAX_LEN" \
        -timeout=10 \
        -rss_limit_mb=4096 \
        -print_final_stats=1 \
        -artifact_prefix="$FUZZ_BUILD/artifacts/"
}

# The two targets share nothing, so they run at once, one per core; each
# writes its log to its own file, shown when it ends.
echo "== fuzzing the reader for ${READER_SECONDS}s and the snapshot decoder for ${SNAPSHOT_SECONDS}s (max_len $FUZZ_MAX_LEN)"
run_fuzzer build/fuzz/fuzz_reader "$READER_SECONDS" "$corpus" "$seeds" "$@" > "$work/reader.log" 2>&1 &
reader_pid=$!
snapshot_status=0
run_fuzzer build/fuzz/fuzz_snapshot "$SNAPSHOT_SECONDS" "$snapshot_corpus" "$@" > "$work/snapshot.log" 2>&1 ||
    snapshot_status=$?
reader_status=0
wait "$reader_pid" || reader_status=$?
show_log() {  # show_log NAME LOG STATUS: all of a failed run, the end of one that passed
    echo "== the $1's fuzzer:"
    if [ "$3" = 0 ]; then tail -n 20 "$2"; else cat "$2"; fi
}
show_log reader "$work/reader.log" "$reader_status"
show_log "snapshot decoder" "$work/snapshot.log" "$snapshot_status"
if [ "$reader_status" != 0 ] || [ "$snapshot_status" != 0 ]; then
    echo "fuzz.sh: a fuzzer failed (reader $reader_status, snapshot $snapshot_status); artifacts in $FUZZ_BUILD/artifacts/" >&2
    exit 1
fi
echo "== fuzzing found nothing"
