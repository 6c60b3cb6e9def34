#!/usr/bin/env bash
# Builds the module and runs the Python tests on every CPython from 3.12 up
# that this machine has (on PATH or through pyenv), each in a virtual
# environment of its own (the main interpreter's run is the wheel's, in
# scripts/test_ecosystem.sh). The oldest of them is built with the oldest
# pybind11 the package accepts, the others with the newest, so that both
# ends of the pinned range are tested. Exits non-zero on any failure.
#
#   scripts/test_pythons.sh [--prepare | --run]
#     --prepare  only set up the environments (interpreter, test and build
#                requirements), which needs no compiler and can run beside a build
#     --run      only build and test in environments prepared before
#     (neither)  both
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
case "$mode" in
    --prepare|--run|all) ;;
    *) echo "usage: scripts/test_pythons.sh [--prepare | --run]" >&2; exit 2 ;;
esac

PYTHON=${PYTHON:-python3}
PYTEST_WORKERS=${PYTEST_WORKERS:-$(nproc 2>/dev/null || echo 2)}
# The ends of the range pyproject.toml pins.
PYBIND11_OLDEST=${PYBIND11_OLDEST:-2.13.6}
PYBIND11_NEWEST=${PYBIND11_NEWEST:-$(sed -n 's/.*"pybind11>=[0-9.]*,<\([0-9.]*\)".*/\1/p' pyproject.toml | head -n 1)}

# An interpreter that runs: pyenv's own install first (its shims on PATH
# fail for versions that are not selected), then PATH.
find_python() {
    local version=$1 candidate
    if command -v pyenv >/dev/null; then
        for candidate in "$(pyenv root)"/versions/"$version".*/bin/python"$version"; do
            [ -x "$candidate" ] && "$candidate" -c pass 2>/dev/null && { echo "$candidate"; return; }
        done
    fi
    if candidate=$(command -v "python$version" 2>/dev/null) && "$candidate" -c pass 2>/dev/null; then
        echo "$candidate"
        return
    fi
    return 1
}

prepare() {
    local version=$1 interpreter=$2 pybind11_spec=$3 venv=build/venv-$1
    echo "== Python $version ($interpreter): environment with $pybind11_spec"
    rm -rf "$venv"
    "$interpreter" -m venv "$venv"
    "$venv/bin/python" -m pip install -q -r tests/requirements.txt \
        "scikit-build-core>=0.10" "$pybind11_spec"
    touch "$venv/.prepared"
}

build_and_test() {
    local version=$1 venv=build/venv-$1
    [ -f "$venv/.prepared" ] || { echo "test_pythons: $venv was not prepared" >&2; exit 1; }
    echo "== Python $version: build and test"
    "$venv/bin/python" -m pip install -q --no-build-isolation .
    "$venv/bin/python" -m pytest -q -p no:cacheprovider -n "$PYTEST_WORKERS" tests/python
}

main_version=$("$PYTHON" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
ran=()
missing=()
first=1
for minor in 11 12 13 14 15; do
    version=3.$minor
    [ "$version" = "$main_version" ] && continue
    if ! interpreter=$(find_python "$version"); then
        missing+=("$version")
        continue
    fi
    if [ "$first" = 1 ]; then
        pybind11_spec="pybind11==$PYBIND11_OLDEST"
        first=0
    else
        pybind11_spec="pybind11<$PYBIND11_NEWEST"
    fi
    [ "$mode" = --run ] || prepare "$version" "$interpreter" "$pybind11_spec"
    if [ "$mode" != --prepare ]; then
        build_and_test "$version"
        ran+=("$version ($("build/venv-$version/bin/python" -c 'import pybind11; print("pybind11", pybind11.__version__)'))")
    fi
done
if [ "$mode" != --prepare ]; then
    echo "== Python suites ran on: $main_version (the wheel's run) ${ran[*]}"
    [ ${#missing[@]} -eq 0 ] || echo "== not on this machine: ${missing[*]}"
fi
