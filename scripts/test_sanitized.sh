#!/usr/bin/env bash
# Runs the tests under the sanitizers, against modules loaded into an
# interpreter with the sanitizer runtime preloaded (the interpreter itself is
# not instrumented). Exits non-zero on any failure or finding.
#
#   scripts/test_sanitized.sh [address | pool | thread]   (default: address, then pool)
#     address  AddressSanitizer and UBSan (preset asan, nodes from the plain
#              heap): builds the core, the C++ tests and the module, runs the
#              C++ tests and the whole Python suite;
#     pool     the C++ tests of the node pool and of threads again in that
#              build, over the real pool, which poisons the nodes it holds;
#     thread   ThreadSanitizer over the real pool (preset tsan): builds the
#              core, the C++ tests of threads and of the pool and the module,
#              runs them and the Python tests that start threads.
#
#   SANITIZE_PYTHON=0     skip the Python pass
#   PYTEST_ARGS           extra arguments for pytest (e.g. "-x -k hostile")
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
case "$mode" in
    address|pool|thread|all) ;;
    *) echo "usage: scripts/test_sanitized.sh [address | pool | thread]" >&2; exit 2 ;;
esac

PYTHON=${PYTHON:-python3}
PYTEST_WORKERS=${PYTEST_WORKERS:-$(nproc 2>/dev/null || echo 2)}

# The module needs pybind11's CMake files.
if ! "$PYTHON" -c "import pybind11" 2>/dev/null; then
    "$PYTHON" -m pip install -q "pybind11>=2.13.6,<3.2"
fi
# The interpreter itself, not a wrapper script that starts it (a pyenv shim
# is a shell script, and the shell does not start under ThreadSanitizer).
PYTHON_EXE=$("$PYTHON" -c "import sys; print(sys.executable)")

# build PRESET: configures and builds a preset for this interpreter.
build() {
    echo "== sanitized build (preset $1)"
    cmake --preset "$1" -DPython_EXECUTABLE="$PYTHON_EXE" ${VELKIN_DATA_DIR:+-DVELKIN_DATA_DIR="$VELKIN_DATA_DIR"}
    cmake --build --preset "$1"
}

# runtime BUILD LIBRARY: the sanitizer runtime of the compiler that built BUILD;
# it must be that one, loaded before anything else.
runtime() {
    local cxx file
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$1/CMakeCache.txt")
    file=$("${cxx:-c++}" -print-file-name="$2")
    if [ ! -f "$file" ]; then
        echo "test_sanitized.sh: no $2 for ${cxx:-c++}; cannot run the Python tests sanitized" >&2
        exit 1
    fi
    echo "$file"
}

# python_tests BUILD PRELOAD ENV... -- PYTEST ARGUMENTS...: runs pytest against
# the module of BUILD with the runtime preloaded and ENV set.
python_tests() {
    local build=$1 preload=$2 module_dir loaded
    shift 2
    local environment=()
    while [ "$1" != -- ]; do environment+=("$1"); shift; done
    shift
    module_dir=$(cd "$build" && pwd)
    run() {
        env LD_PRELOAD="$preload" "${environment[@]}" \
            PYTHONPATH="$module_dir${PYTHONPATH:+:$PYTHONPATH}" "$PYTHON_EXE" "$@"
    }
    # Make sure the tests will see the sanitized module, not an installed one.
    loaded=$(run -c "import velkin2_core; print(velkin2_core.__file__)")
    case "$loaded" in
        "$module_dir"/*) ;;
        *) echo "test_sanitized.sh: tests would import $loaded instead of the sanitized module" >&2; exit 1 ;;
    esac
    # shellcheck disable=SC2086
    run -m pytest -q -p no:cacheprovider -n "$PYTEST_WORKERS" "$@" ${PYTEST_ARGS:-}
}

address() {
    build asan
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1} \
        UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        ctest --preset asan -E velkin_pool_tests
    [ "${SANITIZE_PYTHON:-1}" = 0 ] && { echo "== sanitized Python tests skipped (SANITIZE_PYTHON=0)"; return; }
    local preload
    preload=$(runtime build/asan libasan.so)
    local ubsan
    ubsan=$(runtime build/asan libubsan.so)
    preload="$preload:$ubsan"
    echo "== Python tests under AddressSanitizer and UBSan"
    # Leak detection is off there: the interpreter keeps much of its memory
    # until exit on purpose, which would drown every real report.
    python_tests build/asan "$preload" \
        ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1" \
        UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        PYTHONMALLOC=malloc -- tests/python
}

pool() {
    # Built with the rest of preset asan (velkin_pool_tests); this builds it
    # alone when run first.
    [ -f build/asan/CMakeCache.txt ] ||
        cmake --preset asan -DPython_EXECUTABLE="$PYTHON_EXE" ${VELKIN_DATA_DIR:+-DVELKIN_DATA_DIR="$VELKIN_DATA_DIR"}
    cmake --build --preset asan --target velkin_pool_tests
    echo "== the node pool's and threads' C++ tests under AddressSanitizer, over the pool"
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1} \
        ctest --preset asan -R velkin_pool_tests
}

thread() {
    build tsan
    local options="halt_on_error=1:second_deadlock_stack=1"
    echo "== the node pool's and threads' C++ tests under ThreadSanitizer"
    TSAN_OPTIONS=${TSAN_OPTIONS:-$options} ctest --preset tsan
    [ "${SANITIZE_PYTHON:-1}" = 0 ] && { echo "== sanitized Python tests skipped (SANITIZE_PYTHON=0)"; return; }
    local preload
    preload=$(runtime build/tsan libtsan.so)
    # The Python tests that start threads (grep -l "threading\|ThreadPool" tests/python),
    # less the resident-size ones, which skip themselves here. Named one by one:
    # their files hold thousands of other tests, which would take a quarter
    # of an hour under ThreadSanitizer; a renamed one makes pytest fail here.
    local tests=(
        tests/python/test_cli.py::test_check_reads_a_named_pipe_once
        tests/python/test_decode.py::test_threads_share_one_schema
        tests/python/test_decode.py::test_reads_after_failed_reads_on_threads_that_come_and_go
        tests/python/test_files.py
        tests/python/test_json_lines.py::test_a_fifo_is_read_as_a_stream
        tests/python/test_object.py::test_chain_of_member_references_far_deeper_than_reads_go_is_released
        tests/python/test_parallel_example.py
        tests/python/test_small_stacks.py
    )
    echo "== Python tests of threads under ThreadSanitizer"
    python_tests build/tsan "$preload" TSAN_OPTIONS="${TSAN_OPTIONS:-$options}" -- "${tests[@]}"
}

case "$mode" in
    all) address; pool ;;
    *) "$mode" ;;
esac
