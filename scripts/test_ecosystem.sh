#!/usr/bin/env bash
# Checks the library as its users get it:
#  1. the C++ core installed with `cmake --install` is found by another CMake
#     project (examples/cpp) through find_package(velkin) / velkin::velkin,
#     using the very commands that README.md gives;
#  2. `pip wheel .` builds a wheel that installs into a fresh virtual
#     environment, ships its type information and passes the whole Python
#     suite there: this is the main interpreter's Python run.
# Exits non-zero on any failure.
#
#   scripts/test_ecosystem.sh [package | wheel]   one of the two (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case "$what" in
    package|wheel|all) ;;
    *) echo "usage: scripts/test_ecosystem.sh [package | wheel]" >&2; exit 2 ;;
esac
repo=$(pwd)
[ -f pyproject.toml ] && [ -f python/velkin2_core/__init__.pyi ] && [ -d velkin ] ||
    { echo "test_ecosystem: run scripts/test_ecosystem.sh from the repository" >&2; exit 1; }

PYTHON=${PYTHON:-python3}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
PYTEST_WORKERS=${PYTEST_WORKERS:-$JOBS}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velkin-ecosystem.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

fail() { echo "test_ecosystem: $*" >&2; exit 1; }

cpp_package() {
    echo "== C++ package: the README's commands, in a copy of the sources with HOME=$tmp/home"
    # They install the core into $HOME/.local and build and run examples/cpp against it.
    mkdir -p "$tmp/src" "$tmp/home"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        # Tracked and new files, less those deleted in the work tree.
        git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
            tar -cf - --null -T - | tar -C "$tmp/src" -xf -
    else
        tar -cf - CMakeLists.txt velkin bindings examples python | tar -C "$tmp/src" -xf -
    fi
    awk '/^## Using the core from C\+\+/ {section = 1}
         section && /^```sh$/ {block = 1; next}
         block && /^```$/ {exit}
         block {print}' README.md > "$tmp/readme_cpp.sh"
    grep -q "cmake --install" "$tmp/readme_cpp.sh" || fail "no C++ commands found in README.md"
    (cd "$tmp/src" && HOME="$tmp/home" CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" bash -euo pipefail "$tmp/readme_cpp.sh") |
        tee "$tmp/example.out"
    cat > "$tmp/example.expected" <<'OUT'
id 7, name Ada, 2 tags: {"id":7,"name":"Ada","tags":["admin","ops"]}
refused: member id is mandatory. (line 3, column 2)
refused: error converting to string (line 1, column 35)
variant: [1,2.5,"three",null,{"four":true}]
OUT
    tail -n 4 "$tmp/example.out" | diff -u "$tmp/example.expected" - || fail "examples/cpp printed something else"

    prefix=$tmp/home/.local
    for f in velkin/velkin.hpp velkin/descriptor.hpp velkin/errors.hpp velkin/object.hpp \
             velkin/list.hpp velkin/scalars.hpp velkin/variant.hpp; do
        [ -f "$prefix/include/$f" ] || fail "missing installed header $f"
    done
    # Internals stay out: no detail/ folder, and no installed header includes or
    # names a header of it.
    [ ! -e "$prefix/include/velkin/detail" ] || fail "velkin/detail was installed"
    if grep -rn 'detail/' "$prefix/include/velkin"; then
        fail "an installed header includes or names a detail/ header"
    fi
    for f in text_io.hpp node_pool.hpp nesting.hpp float_format.hpp; do
        [ ! -e "$prefix/include/velkin/$f" ] || fail "internal header $f was installed"
    done
    echo "== C++ package: a program's own descriptors, built against the installed core"
    cmake -S tests/package -B "$tmp/package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$tmp/package" -j "$JOBS" >/dev/null
    "$tmp/package/program_descriptors"

    config=$(find "$prefix" -name velkinConfig.cmake)
    [ -n "$config" ] || fail "no velkinConfig.cmake installed"
    [ -f "$(dirname "$config")/velkinConfigVersion.cmake" ] || fail "no velkinConfigVersion.cmake"
    # Every public header compiles on its own against the installed tree.
    for header in "$prefix"/include/velkin/*.hpp; do
        echo "#include <velkin/$(basename "$header")>" |
            "${CXX:-c++}" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
            fail "installed header $(basename "$header") does not compile on its own"
    done

}

wheel() {
    echo "== wheel: pip wheel ."
    # Warnings are errors here as in every other build of the test run.
    "$PYTHON" -m pip wheel . --no-deps -w "$tmp/wheels" -Ccmake.define.VELKIN_WERROR=ON
    wheels=("$tmp"/wheels/velkin2_core-*.whl)
    [ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || fail "expected one velkin2_core wheel"
    "$PYTHON" - "${wheels[0]}" <<'PY'
import sys, zipfile
path = sys.argv[1]
names = zipfile.ZipFile(path).namelist()
tag = path.rsplit("/", 1)[1].split("-", 2)[2]
problems = []
if not tag.startswith("cp311-cp311-"):
    problems.append(f"wheel tag {tag}: the module is built for CPython 3.11 only")
# The package: the extension, the Python sources of python/velkin2_core and
# the type information (PEP 561: the stub beside the sources, and py.typed).
package = sorted(n for n in names if n.startswith("velkin2_core/"))
expected = ["velkin2_core/__init__.py", "velkin2_core/__init__.pyi", "velkin2_core/__main__.py",
            "velkin2_core/_cli.py", "velkin2_core/_ranges.py", "velkin2_core/py.typed"]
extensions = [n for n in package if n.startswith("velkin2_core/_core.cpython-311") and n.endswith(".so")]
if len(extensions) != 1:
    problems.append(f"expected one extension module velkin2_core/_core, found {extensions}")
if sorted(set(package) - set(extensions)) != expected:
    problems.append(f"package files {package}, expected {expected} and the extension")
outside = [n for n in names if not n.startswith(("velkin2_core/", "velkin2_core-"))]
if outside:
    problems.append(f"files outside the package: {outside}")
entry_points = [n for n in names if n.endswith(".dist-info/entry_points.txt")]
if not entry_points or "velkin = velkin2_core._cli:main" not in zipfile.ZipFile(path).read(entry_points[0]).decode():
    problems.append("console script velkin missing")
if not any(n.endswith(".dist-info/licenses/LICENSE") or n.endswith(".dist-info/LICENSE") for n in names):
    problems.append("LICENSE missing")
extra = [n for n in names if n.endswith((".a", ".hpp", ".cmake"))]
if extra:
    problems.append(f"C++ package files in the wheel: {extra}")
if problems:
    sys.exit("wheel check failed: " + "; ".join(problems) + f"\ncontents: {names}")
PY

    echo "== wheel: fresh virtual environment"
    "$PYTHON" -m venv "$tmp/venv"
    venv_python=$tmp/venv/bin/python
    "$venv_python" -m pip install -q "${wheels[0]}" -r tests/requirements.txt
    # Run from outside the work tree so that nothing but the installed wheel is imported.
    cd "$tmp"
    location=$("$venv_python" -c "import velkin2_core; print(velkin2_core.__file__)")
    case "$location" in
        "$tmp/venv/"*) ;;
        *) fail "velkin2_core imported from $location, not from the virtual environment" ;;
    esac
    "$venv_python" "$repo/examples/quickstart.py" > /dev/null
    # The console script is installed and runs.
    "$tmp/venv/bin/velkin" --help > /dev/null || fail "the velkin console script does not run"
    "$venv_python" -m pytest -q -p no:cacheprovider -n "$PYTEST_WORKERS" "$repo/tests/python"
}

case "$what" in
    package) cpp_package ;;
    wheel) wheel ;;
    all) cpp_package; wheel ;;
esac
