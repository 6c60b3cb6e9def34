"""The README is the user's guide; its code must stay true.

Every ```python block runs, each in a fresh namespace. The C++ blocks must be
verbatim parts of examples/cpp, which scripts/test_ecosystem.sh builds against
the installed core by running the README's own shell commands.
"""

import re
import sys
import threading
import types
from pathlib import Path

import pytest

import velkin2_core as vk

REPO = Path(__file__).resolve().parents[2]
README = REPO / "README.md"
FENCE = re.compile(r"^```([\w+-]*)\n(.*?)^```\n", re.S | re.M)


def blocks():
    text = README.read_text()
    found = []
    for m in FENCE.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        found.append((m.group(1), m.group(2), line))
    return found


def section(title):
    text = README.read_text()
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


PYTHON_BLOCKS = [(code, line) for lang, code, line in blocks() if lang == "python"]


def code_lines(code_object):
    lines = {n for _, _, n in code_object.co_lines() if n is not None}
    for const in code_object.co_consts:
        if isinstance(const, types.CodeType):
            lines |= code_lines(const)
    return lines


@pytest.mark.parametrize("code,line", PYTHON_BLOCKS, ids=[f"line {line}" for _, line in PYTHON_BLOCKS])
def test_python_block_runs_every_line(code, line, tmp_path, monkeypatch):
    """Runs the block and checks that every line of it ran, so that an example
    whose `except` clause shows an error fails when the error goes away.
    Only `raise` lines (guards that must not fire) may stay unrun."""
    monkeypatch.chdir(tmp_path)
    filename = f"{README}:{line}"
    compiled = compile(code, filename, "exec")
    ran = set()

    def trace(frame, event, arg):
        if frame.f_code.co_filename != filename:
            return None
        if event == "line":
            ran.add(frame.f_lineno)
        return trace

    # Lines that run on a thread the block starts count too.
    old, old_threads = sys.gettrace(), threading.gettrace()
    sys.settrace(trace)
    threading.settrace(trace)
    try:
        exec(compiled, {"__name__": "__readme__"})
    finally:
        sys.settrace(old)
        threading.settrace(old_threads)
    source = code.splitlines()
    unrun = [n for n in sorted(code_lines(compiled) - ran)
             if n >= 1 and not source[n - 1].strip().startswith("raise ")]
    assert not unrun, "README lines that never ran:\n" + "\n".join(
        f"  line {line + n}: {source[n - 1]}" for n in unrun)


def test_every_block_is_of_a_checked_kind():
    kinds = {lang for lang, _, _ in blocks()}
    assert kinds <= {"python", "sh", "cmake", "cpp", "text"}, kinds
    assert len(PYTHON_BLOCKS) >= 10


def test_set_up_gives_exactly_the_two_commands():
    commands = [m.group(2).strip() for m in FENCE.finditer(section("Set up"))]
    assert commands == ["pip install . && python examples/quickstart.py", "./scripts/test.sh"]
    shell_blocks = [code.strip() for lang, code, _ in blocks() if lang == "sh"]
    assert shell_blocks[:2] == commands


def test_cpp_commands_are_the_ones_the_test_command_runs():
    shell_blocks = [code for lang, code, _ in blocks() if lang == "sh"]
    assert len(shell_blocks) == 3
    cpp_commands = shell_blocks[2]
    assert cpp_commands in section("Using the core from C++")
    assert "cmake --install build/core" in cpp_commands
    assert "./build/example/read_user" in cpp_commands
    assert "## Using the core from C" in (REPO / "scripts" / "test_ecosystem.sh").read_text()


@pytest.mark.parametrize("lang,source", [("cmake", "CMakeLists.txt"), ("cpp", "main.cpp")])
def test_cpp_blocks_are_parts_of_the_example(lang, source):
    example = (REPO / "examples" / "cpp" / source).read_text()
    excerpts = [code for kind, code, _ in blocks() if kind == lang]
    assert excerpts
    for code in excerpts:
        assert code in example, f"README {lang} block is not part of examples/cpp/{source}:\n{code}"


def public_api():
    names = {n for n in dir(vk) if not n.startswith("_")}
    for n in list(names):
        obj = getattr(vk, n)
        if isinstance(obj, type) and n != "JsonReadError":
            names.update(m for m in vars(obj) if not m.startswith("_"))
    return sorted(names)


@pytest.mark.parametrize("name", public_api())
def test_guide_mentions_every_public_name(name):
    assert re.search(rf"\b{name}\b", README.read_text()), f"{name} is not explained in README.md"


def test_read_error_attributes_are_explained():
    errors = section("Errors")
    for attribute in ("offset", "line", "column"):
        assert f"`{attribute}`" in errors
