"""The command line, run as a user runs it: `python -m velkin2_core` (and the
`velkin` script where the package is installed) in a child process."""
import json
import os
import pty
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import velkin2_core as vk
from support import child_env, obj


def velkin(*args, cwd, stdin=b"", stderr=subprocess.PIPE):
    return subprocess.run([sys.executable, "-m", "velkin2_core", *map(str, args)], cwd=cwd, env=child_env(),
                          input=stdin, stdout=subprocess.PIPE, stderr=stderr, timeout=600)


def user_schema():
    user = obj(id=(vk.JsonIntDescriptor(), True), name=(vk.JsonStringDescriptor(), False))
    user.allow_undefined_members = False
    return user


@pytest.fixture
def folder(tmp_path):
    """A working folder holding schema.json, the JSON Schema of user_schema()."""
    (tmp_path / "schema.json").write_text(user_schema().to_json_schema())
    return tmp_path


# Line 2 is blank; 3 to 7 are refused.
USERS = (b'{"id": 1, "name": "ada"}\n'
         b'\n'
         b'{"id": "two"}\n'
         b'{"id": 3, "email": "c@x"}\n'
         b'{"id": 4,\n'
         b'{"name": "bo"}\n'
         b'{"id": 7} {"id": 8}\n'
         b'{"id": 9}\n')
USERS_REFUSED = [
    "users.jsonl:3:8: $.id: error converting to int",
    "users.jsonl:4:20: $.email: member email is not defined.",
    "users.jsonl:5:10: $: error converting to string",
    "users.jsonl:6:15: $.id: member id is mandatory.",
    "users.jsonl:7:11: $: format error: text after the value",
]


def out_lines(result):
    return result.stdout.decode().splitlines()


def err_lines(result):
    return result.stderr.decode().splitlines()


@pytest.mark.parametrize("workers", [1, 2])
def test_check_prints_each_refused_line_then_a_summary(folder, workers):
    (folder / "users.jsonl").write_bytes(USERS)
    result = velkin("check", "--schema", "schema.json", "--workers", workers, "users.jsonl", cwd=folder)
    assert out_lines(result) == USERS_REFUSED
    assert err_lines(result) == ["5 of 7 documents refused in 1 file"]
    assert result.returncode == 1


def test_check_json_format_gives_one_object_per_refused_line(folder):
    (folder / "users.jsonl").write_bytes(USERS)
    result = velkin("check", "--schema", "schema.json", "--format", "json", "users.jsonl", cwd=folder)
    assert [json.loads(line) for line in out_lines(result)] == [
        {"file": "users.jsonl", "line": 3, "column": 8, "offset": 33, "path": "$.id",
         "message": "error converting to int"},
        {"file": "users.jsonl", "line": 4, "column": 20, "offset": 59, "path": "$.email",
         "message": "member email is not defined."},
        {"file": "users.jsonl", "line": 5, "column": 10, "offset": 75, "path": "$",
         "message": "error converting to string"},
        {"file": "users.jsonl", "line": 6, "column": 15, "offset": 90, "path": "$.id",
         "message": "member id is mandatory."},
        {"file": "users.jsonl", "line": 7, "column": 11, "offset": 101, "path": "$",
         "message": "format error: text after the value"},
    ]
    assert USERS[33:38] == b'"two"' and USERS[101:110] == b'{"id": 8}'
    assert result.returncode == 1


def test_check_reads_json_documents_and_json_lines_by_name_or_flag(folder):
    (folder / "ok.json").write_text('{\n  "id": 1,\n  "name": "ada"\n}\n')
    (folder / "bad.json").write_text('{\n  "id": 1,\n  "name": "ada",\n  "age": 40\n}\n')
    (folder / "two.ndjson").write_text('{"id": 1}\n{"id": 2}\n')
    (folder / "lines.txt").write_text('{"id": 1}\n{"id": "x"}\n')
    result = velkin("check", "--schema", "schema.json", "ok.json", "bad.json", "two.ndjson", cwd=folder)
    assert out_lines(result) == ["bad.json:4:10: $.age: member age is not defined."]
    assert err_lines(result) == ["1 of 4 documents refused in 3 files"]
    assert result.returncode == 1

    result = velkin("check", "--schema", "schema.json", "--lines", "lines.txt", cwd=folder)
    assert out_lines(result) == ["lines.txt:2:8: $.id: error converting to int"]
    assert result.returncode == 1

    result = velkin("check", "--schema", "schema.json", "ok.json", "two.ndjson", cwd=folder)
    assert (out_lines(result), err_lines(result), result.returncode) == (
        [], ["0 of 3 documents refused in 2 files"], 0)


@pytest.mark.parametrize("args, text, refused, summary", [
    ([], b'{"id": "x"}', ["<stdin>:1:8: $.id: error converting to int"], "1 of 1 document refused in 1 file"),
    (["--lines"], b'{"id": 1}\n{"id": 2, "x": 0}\n', ["<stdin>:2:16: $.x: member x is not defined."],
     "1 of 2 documents refused in 1 file"),
    (["--lines"], b"", [], "0 of 0 documents refused in 1 file"),
])
def test_check_reads_stdin(folder, args, text, refused, summary):
    result = velkin("check", "--schema", "schema.json", *args, "-", cwd=folder, stdin=text)
    assert (out_lines(result), err_lines(result)) == (refused, [summary])
    assert result.returncode == (1 if refused else 0)


def test_check_refuses_a_line_that_is_not_utf8_and_goes_on(folder):
    (folder / "odd.jsonl").write_bytes(b'{"id": 1}\n{"id": 2, "name": "\xff"}\n{"id": "3"}\n')
    result = velkin("check", "--schema", "schema.json", "odd.jsonl", cwd=folder)
    assert out_lines(result) == ["odd.jsonl:2:1: $: text is not UTF-8: invalid start byte",
                                 "odd.jsonl:3:8: $.id: error converting to int"]
    assert result.returncode == 1


def test_check_reads_a_named_pipe_once(folder):
    """A pipe's text goes to the first reader: the command opens it once,
    to read it, and does not wait for a second writer."""
    pipe = folder / "users.jsonl"
    os.mkfifo(pipe)
    process = subprocess.Popen([sys.executable, "-m", "velkin2_core", "check", "--schema", "schema.json",
                                "users.jsonl"], cwd=folder, env=child_env(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)

    def write():
        with open(pipe, "wb") as writer:
            writer.write(USERS)

    writing = threading.Thread(target=write, daemon=True)
    writing.start()
    try:
        stdout, stderr = process.communicate(timeout=120)
    finally:
        process.kill()
        process.wait()
        if writing.is_alive():  # no reader came: be one, so that the writer ends
            reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
            writing.join(60)
            os.close(reader)
    assert (stdout.decode().splitlines(), stderr.decode(), process.returncode) == (
        USERS_REFUSED, "5 of 7 documents refused in 1 file\n", 1)


@pytest.fixture(scope="module")
def big_file(tmp_path_factory):
    """10 MB of users, one line in 997 broken in one of three ways."""
    folder = tmp_path_factory.mktemp("big")
    lines = []
    for number in range(1, 135_001):
        if number % 997 == 0:
            line = [f'{{"id": {number},', f'{{"id": "{number}"}}', f'{{"id": {number}, "extra": 1}}'][number % 3]
        else:
            line = json.dumps({"id": number, "name": f"user {number:08d} " + "x" * 40})
        lines.append(line)
    path = folder / "users.jsonl"
    path.write_text("\n".join(lines) + "\n")
    assert path.stat().st_size > 10 << 20
    (folder / "schema.json").write_text(user_schema().to_json_schema())
    return path


def refusals_of(schema, path):
    """What the library says of each refused line, as check prints it."""
    found, lines = [], schema.decode_lines(path)
    while True:
        try:
            next(lines)
        except StopIteration:
            return found
        except vk.JsonReadError as error:
            found.append(f"{path.name}:{error.line}:{error.column}: {error.path}: {error}")


def test_check_of_a_large_file_on_two_processes_gives_what_one_gives(big_file):
    expected = refusals_of(vk.from_json_schema(json.loads((big_file.parent / "schema.json").read_text())), big_file)
    assert len(expected) == 135
    assert expected[:3] == ["users.jsonl:997:8: $.id: error converting to int",
                            "users.jsonl:1994:23: $.extra: member extra is not defined.",
                            "users.jsonl:2991:13: $: error converting to string"]
    runs = {workers: velkin("check", "--schema", "schema.json", "--workers", workers, big_file.name,
                            cwd=big_file.parent) for workers in (1, 2)}
    for result in runs.values():
        assert out_lines(result) == expected
        assert err_lines(result) == ["135 of 135000 documents refused in 1 file"]
        assert result.returncode == 1


def run_on_a_terminal(args, cwd):
    """Runs velkin with stderr on a pseudo-terminal; gives (stdout, what the terminal showed)."""
    controller, terminal = pty.openpty()
    with subprocess.Popen([sys.executable, "-m", "velkin2_core", *map(str, args)], cwd=cwd, env=child_env(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=terminal) as process:
        os.close(terminal)
        shown = b""
        while True:
            try:
                block = os.read(controller, 1 << 16)
            except OSError:  # EIO: the child closed the terminal
                break
            if not block:
                break
            shown += block
        stdout = process.stdout.read()
    os.close(controller)
    return process.returncode, stdout.decode(), shown.decode()


def test_check_shows_a_progress_bar_on_a_terminal_unless_quiet(big_file):
    returncode, stdout, shown = run_on_a_terminal(["check", "--schema", "schema.json", big_file.name],
                                                  big_file.parent)
    assert returncode == 1 and len(stdout.splitlines()) == 135
    assert "%|" in shown and "B/s" in shown
    assert shown.rstrip().endswith("135 of 135000 documents refused in 1 file")

    returncode, stdout, shown = run_on_a_terminal(["check", "--schema", "schema.json", "--quiet", big_file.name],
                                                  big_file.parent)
    assert returncode == 1 and len(stdout.splitlines()) == 135
    assert shown == ""


def test_check_of_a_small_input_shows_no_progress_bar_on_a_terminal(folder):
    (folder / "users.jsonl").write_bytes(USERS)
    returncode, stdout, shown = run_on_a_terminal(["check", "--schema", "schema.json", "users.jsonl"], folder)
    assert (returncode, stdout.splitlines(), shown) == (1, USERS_REFUSED, "5 of 7 documents refused in 1 file\r\n")


# Bad usage and inputs that cannot be read: one line on stderr, nothing on
# stdout, exit status 2, whatever the rest of the command line holds.
USAGE_ERRORS = [
    ([], "velkin: error: the following arguments are required: COMMAND"),
    (["check", "users.jsonl"], "velkin check: error: the following arguments are required: --schema"),
    (["check", "--schema", "schema.json"], "velkin check: error: the following arguments are required: FILE"),
    (["check", "--schema", "schema.json", "--workers", "0", "users.jsonl"],
     "velkin check: error: argument --workers: expected a whole number of at least 1, not '0'"),
    (["check", "--schema", "schema.json", "--format", "xml", "users.jsonl"],
     "velkin check: error: argument --format: invalid choice: 'xml' (choose from 'text', 'json')"),
    (["check", "--schema", "schema.json", "missing.json"],
     "velkin check: error: cannot read missing.json: No such file or directory"),
    (["check", "--schema", "schema.json", "users.jsonl", "sub"], "velkin check: error: cannot read sub: Is a directory"),
    (["check", "--schema", "schema.json", "-", "-"], "velkin check: error: stdin (-) can be read only once"),
    (["check", "--schema", "missing.json", "users.jsonl"],
     "velkin check: error: cannot read missing.json: No such file or directory"),
    (["check", "--schema", "sub", "users.jsonl"], "velkin check: error: cannot read sub: Is a directory"),
    (["check", "--schema", "users.jsonl", "users.jsonl"],
     "velkin check: error: schema users.jsonl is not JSON: Extra data: line 3 column 1 (char 26)"),
    (["learn", "missing.json"], "velkin learn: error: cannot read missing.json: No such file or directory"),
    (["learn", "-o", "sub", "users.jsonl"], "velkin learn: error: cannot write sub: Is a directory"),
    (["frobnicate"], "velkin: error: argument COMMAND: invalid choice: 'frobnicate' (choose from 'check', 'learn')"),
]


@pytest.mark.parametrize("args, message", USAGE_ERRORS, ids=[" ".join(a) for a, _ in USAGE_ERRORS])
def test_bad_usage_is_one_line_and_exit_status_2(folder, args, message):
    (folder / "users.jsonl").write_bytes(USERS)
    (folder / "sub").mkdir()
    result = velkin(*args, cwd=folder)
    assert (result.returncode, result.stdout, err_lines(result)) == (2, b"", [message])


def test_a_json_document_that_is_no_schema_is_a_usage_error(folder):
    (folder / "users.jsonl").write_bytes(USERS)
    (folder / "odd.json").write_text('{"type": 5}')
    result = velkin("check", "--schema", "odd.json", "users.jsonl", cwd=folder)
    assert (result.returncode, result.stdout) == (2, b"")
    (line,) = err_lines(result)
    assert line.startswith("velkin check: error: schema odd.json: ")


def test_help_names_the_command_and_its_exit_statuses(folder):
    result = velkin("check", "--help", cwd=folder)
    assert result.returncode == 0
    text = " ".join(result.stdout.decode().split())
    assert text.startswith("usage: velkin check [-h] --schema SCHEMA")
    assert "Exit status: 0 all fit, 1 some refused, 2 bad usage or an unreadable input." in text


def test_the_installed_console_script_runs_the_same_command(folder):
    script = shutil.which("velkin", path=str(Path(sys.executable).parent))
    if script is None:
        pytest.skip("the velkin script is installed with the package (the wheel's run)")
    (folder / "users.jsonl").write_bytes(USERS)
    result = subprocess.run([script, "check", "--schema", "schema.json", "missing.json"], cwd=folder,
                            capture_output=True, timeout=600)
    assert (result.returncode, result.stderr.decode()) == (
        2, "velkin check: error: cannot read missing.json: No such file or directory\n")


# ---------------------------------------------------------------- learn

def test_learn_writes_the_schema_learned_from_every_line(folder):
    (folder / "seen.jsonl").write_text('{"id": 1, "name": "ada"}\n\n{"id": 2, "tags": ["x"]}\n')
    expected = vk.learn(str(folder / "seen.jsonl")).to_json_schema()
    result = velkin("learn", "seen.jsonl", cwd=folder)
    assert (result.returncode, result.stdout.decode(), result.stderr) == (0, expected + "\n", b"")

    strict = vk.learn(str(folder / "seen.jsonl"), strict=True).to_json_schema()
    assert strict != expected
    result = velkin("learn", "--strict", "-o", "schema.json", "seen.jsonl", cwd=folder)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert (folder / "schema.json").read_text() == strict + "\n"


def test_learn_takes_documents_lines_and_stdin_together(folder):
    (folder / "one.json").write_text('{"id": 1}')
    (folder / "more.txt").write_text('{"id": 2, "name": "bo"}\n')
    expected = vk.learn(['{"id": 1}', '{"id": 2, "name": "bo"}', '{"id": 3, "tags": []}']).to_json_schema()
    result = velkin("learn", "--lines", "one.json", "more.txt", "-", cwd=folder, stdin=b'{"id": 3, "tags": []}\n')
    assert (result.returncode, result.stdout.decode()) == (0, expected + "\n")


def test_learn_refusing_a_document_leaves_the_output_file_as_it_was(folder):
    (folder / "seen.jsonl").write_text('{"id": 1}\n\n{"id": 2,\n')
    before = (folder / "schema.json").read_bytes()
    result = velkin("learn", "-o", "schema.json", "seen.jsonl", cwd=folder)
    assert (result.returncode, result.stdout) == (1, b"")
    assert err_lines(result) == ["seen.jsonl:3:10: $: error converting to string"]
    assert (folder / "schema.json").read_bytes() == before
    assert sorted(p.name for p in folder.iterdir()) == ["schema.json", "seen.jsonl"]
