#!/usr/bin/env bash
# Builds the core, the C++ tests and the Python module with AddressSanitizer
# and UndefinedBehaviorSanitizer, runs the C++ tests, then runs the Python
# tests once against the sanitized module in an interpreter with the
# sanitizer runtime preloaded. Exits non-zero on any failure or finding.
#
#   SANITIZE_PYTHON=0     skip the Python pass
#   PYTEST_ARGS           extra arguments for pytest (e.g. "-x -k hostile")
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}
BUILD=build/asan

# The module needs pybind11's CMake files.
if ! "$PYTHON" -c "import pybind11" 2>/dev/null; then
    "$PYTHON" -m pip install -q "pybind11>=2.13.6,<3.2"
fi
# The interpreter itself, not a wrapper script that starts it.
PYTHON_EXE=$("$PYTHON" -c "import sys; print(sys.executable)")

echo "== sanitized build ($BUILD)"
cmake --preset asan -DPython_EXECUTABLE="$PYTHON_EXE" ${VELKIN_DATA_DIR:+-DVELKIN_DATA_DIR="$VELKIN_DATA_DIR"}
cmake --build --preset asan

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== sanitized C++ tests (sharded: a sanitized process is slow to start and to end)"
ctest --preset asan

if [ "${SANITIZE_PYTHON:-1}" = 0 ]; then
    echo "== sanitized Python tests skipped (SANITIZE_PYTHON=0)"
    exit 0
fi

# The interpreter itself is not instrumented, so the AddressSanitizer runtime
# has to be loaded before anything else; it must come from the compiler that
# built the module. Leak detection is off there: the interpreter keeps much
# of its memory until exit on purpose, which would drown every real report.
CXX_USED=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
ASAN_RUNTIME=$("${CXX_USED:-c++}" -print-file-name=libasan.so)
if [ ! -f "$ASAN_RUNTIME" ]; then
    echo "test_sanitized.sh: no libasan.so for $CXX_USED; cannot run the Python tests sanitized" >&2
    exit 1
fi
UBSAN_RUNTIME=$("${CXX_USED:-c++}" -print-file-name=libubsan.so)
PRELOAD=$ASAN_RUNTIME
[ -f "$UBSAN_RUNTIME" ] && PRELOAD="$PRELOAD:$UBSAN_RUNTIME"

module_dir=$(cd "$BUILD" && pwd)
run_sanitized() {
    env LD_PRELOAD="$PRELOAD" \
        ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1" \
        PYTHONMALLOC=malloc \
        PYTHONPATH="$module_dir${PYTHONPATH:+:$PYTHONPATH}" \
        "$PYTHON_EXE" "$@"
}

# Make sure the tests will see the sanitized module, not an installed one.
loaded=$(run_sanitized -c "import velkin2_core; print(velkin2_core.__file__)")
case "$loaded" in
    "$module_dir"/*) ;;
    *) echo "test_sanitized.sh: tests would import $loaded instead of the sanitized module" >&2; exit 1 ;;
esac

echo "== Python tests against the sanitized module"
# shellcheck disable=SC2086
run_sanitized -m pytest -q -p no:cacheprovider -n "${PYTEST_WORKERS:-$(nproc 2>/dev/null || echo 2)}" \
    tests/python ${PYTEST_ARGS:-}
