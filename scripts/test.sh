#!/usr/bin/env bash
# Runs every test of the project on a fresh machine: installs what the tests
# need, builds and runs the C++ tests (plain and sanitized), installs the
# package and runs the Python tests on every CPython from 3.11 up that the
# machine has, checks the installed C++ package and the wheel, and fuzzes
# for a minute. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}

need_apt=()
command -v cmake >/dev/null || need_apt+=(cmake)
command -v g++ >/dev/null || need_apt+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need_apt+=(libgtest-dev)
command -v clang++-14 >/dev/null || need_apt+=(clang-14)
compgen -G '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
    need_apt+=(libclang-rt-14-dev)
if [ ${#need_apt[@]} -gt 0 ]; then
    echo "== installing ${need_apt[*]}"
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need_apt[@]}"
fi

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

echo "== Python test requirements"
"$PYTHON" -m pip install -q -r tests/requirements.txt

echo "== C++ tests"
cmake --preset test -DVELKIN_DATA_DIR="$VELKIN_DATA_DIR"
cmake --build --preset test
ctest --preset test

echo "== package and Python tests ($("$PYTHON" --version))"
"$PYTHON" -m pip install -q .
"$PYTHON" -m pytest -q tests/python
PYTHON="$PYTHON" ./scripts/test_pythons.sh
PYTHON="$PYTHON" ./scripts/test_ecosystem.sh
PYTHON="$PYTHON" ./scripts/test_sanitized.sh
./scripts/fuzz.sh
