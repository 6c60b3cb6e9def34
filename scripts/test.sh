#!/usr/bin/env bash
# Runs every test of the project on a fresh machine and exits non-zero on any
# failure. It installs what the tests need, then:
#   1. builds the core and runs the C++ tests;
#   2. builds the wheel, installs it into a fresh virtual environment and runs
#      the whole Python suite there (what users install is what is tested);
#   3. builds the module for every other CPython from 3.11 up on this machine
#      and runs the Python suite on each;
#   4. installs the C++ core as a package and builds programs against it;
#   5. builds everything with AddressSanitizer and UBSan and runs the C++
#      tests and the Python suite against it; then the node pool's and the
#      threads' C++ tests there once more, over the real pool;
#   6. builds the core, the threads' C++ tests and the module with
#      ThreadSanitizer and runs them and the Python tests of threads;
#   7. fuzzes the reader and the snapshot decoder for a minute.
# Each stage's time is printed at the end.
#
#   scripts/test.sh --quick   the edit-and-test loop: builds the core, the C++
#                             tests and the module (CMake preset "dev") and
#                             runs ctest and pytest on this interpreter only.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
    --quick) quick=1 ;;
    "") ;;
    *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

PYTHON=${PYTHON:-python3}
export JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# pytest-xdist workers: one per core.
export PYTEST_WORKERS=${PYTEST_WORKERS:-$JOBS}

need_apt=()
command -v cmake >/dev/null || need_apt+=(cmake)
command -v g++ >/dev/null || need_apt+=(g++)
command -v ccache >/dev/null || need_apt+=(ccache)
[ -f /usr/include/gtest/gtest.h ] || need_apt+=(libgtest-dev)
if [ "$quick" = 0 ]; then
    command -v clang++-14 >/dev/null || need_apt+=(clang-14)
    compgen -G '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
        need_apt+=(libclang-rt-14-dev)
fi
if [ ${#need_apt[@]} -gt 0 ]; then
    echo "== installing ${need_apt[*]}"
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need_apt[@]}"
fi

# Every build of one run compiles the same core sources with the same flags
# (the C++ tests, the wheel, each interpreter's module, the C++ package):
# the compiler cache compiles them once.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}

# The benchmark documents and the conformance suite live beside the
# repository (../shared/data); a clone made elsewhere finds them beside the
# repository it was cloned from.
if [ -z "${VELKIN_DATA_DIR:-}" ]; then
    origin=$(git config --get remote.origin.url 2>/dev/null || true)
    for candidate in "$PWD/../shared/data" "${origin:+$origin/../shared/data}"; do
        if [ -n "$candidate" ] && [ -d "$candidate/bench" ]; then
            VELKIN_DATA_DIR=$(cd "$candidate" && pwd)
            break
        fi
    done
fi
if [ -z "${VELKIN_DATA_DIR:-}" ] || [ ! -d "$VELKIN_DATA_DIR/bench" ]; then
    echo "test.sh: no shared test data: set VELKIN_DATA_DIR to the folder holding bench/ and jsontestsuite/" >&2
    exit 1
fi
export VELKIN_DATA_DIR
echo "== shared test data: $VELKIN_DATA_DIR"

stage_names=()
stage_seconds=()
stage_cpu=()
# Sets cpu_now to the CPU seconds (user + system) of every process this shell
# waited for so far: `times` has to run in this shell, not in a $(...) subshell.
cpu_now=0
children_cpu() {
    local file=build/.stage-times
    mkdir -p build
    times > "$file"
    cpu_now=$(awk 'NR == 2 {
        for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
        printf "%d\n", total
    }' "$file")
}
# stage NAME COMMAND...: runs the command and records how long it took, on
# the clock and in CPU time (the less noisy of the two on a shared machine).
stage() {
    local name=$1 started=$SECONDS cpu_before
    shift
    children_cpu
    cpu_before=$cpu_now
    echo "== [$name]"
    "$@"
    stage_names+=("$name")
    stage_seconds+=($((SECONDS - started)))
    children_cpu
    stage_cpu+=($((cpu_now - cpu_before)))
}
report_stages() {
    local i
    echo "== stage times (wall, CPU user+sys)"
    for i in "${!stage_names[@]}"; do
        printf '   %-42s %4d s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_cpu[$i]}"
    done
    children_cpu
    printf '   %-42s %4d s %5d s\n' "total" "$SECONDS" "$cpu_now"
}

python_requirements() {
    "$PYTHON" -m pip install -q -r tests/requirements.txt
}

quick_run() {
    cmake --preset dev -DPython_EXECUTABLE="$("$PYTHON" -c 'import sys; print(sys.executable)')" \
        -DVELKIN_DATA_DIR="$VELKIN_DATA_DIR" >/dev/null
    cmake --build --preset dev
    ctest --preset dev
    PYTHONPATH="$PWD/build/dev${PYTHONPATH:+:$PYTHONPATH}" \
        "$PYTHON" -m pytest -q -p no:cacheprovider -n "$PYTEST_WORKERS" tests/python
}

cpp_tests() {
    cmake --preset test -DVELKIN_DATA_DIR="$VELKIN_DATA_DIR" >/dev/null
    cmake --build --preset test
    ctest --preset test
}

trap report_stages EXIT
stage "Python test requirements" python_requirements
if [ "$quick" = 1 ]; then
    stage "quick: build, ctest, pytest" quick_run
    exit 0
fi

# The other interpreters' environments are set up while the first stages
# compile: that part waits on the network and the disk more than on the cores.
mkdir -p build
prepare_log=build/pythons-prepare.log
PYTHON="$PYTHON" ./scripts/test_pythons.sh --prepare > "$prepare_log" 2>&1 &
prepare_pid=$!
trap 'kill "$prepare_pid" 2>/dev/null || true; report_stages' EXIT
wait_for_prepare() {
    if ! wait "$prepare_pid"; then
        cat "$prepare_log" >&2
        echo "test.sh: setting up the other interpreters failed" >&2
        return 1
    fi
    cat "$prepare_log"
}

stage "C++ tests" cpp_tests
stage "wheel: build, check, Python suite" env PYTHON="$PYTHON" ./scripts/test_ecosystem.sh wheel
stage "other interpreters: environments" wait_for_prepare
stage "other interpreters: build, Python suite" env PYTHON="$PYTHON" ./scripts/test_pythons.sh --run
stage "C++ package" env PYTHON="$PYTHON" ./scripts/test_ecosystem.sh package
stage "sanitized: build, C++ tests, Python suite" env PYTHON="$PYTHON" ./scripts/test_sanitized.sh address
stage "sanitized: node pool's C++ tests over the pool" env PYTHON="$PYTHON" ./scripts/test_sanitized.sh pool
stage "ThreadSanitizer: build, thread tests" env PYTHON="$PYTHON" ./scripts/test_sanitized.sh thread
stage "fuzzing" ./scripts/fuzz.sh
