"""Every file of the JSON parsing test suite, read into a variant.

y_ files are valid JSON: they must read, and the text written back must be
JSON that Python's json module reads to the same value (floats compared as
32-bit values, which is what a float descriptor holds). n_ files are invalid
and i_ files are left to the implementation: each must either read or be
refused with RuntimeError (UnicodeDecodeError for text that is not UTF-8),
never crash the interpreter or hang.

The files are read in a child interpreter (this file run as a script), so a
crash or a hang fails the test of the file that caused it instead of ending
the run. Whatever reads must write text that is JSON and a fixed point, and
load and from_json must agree.
"""
import json
import os
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from json_values import parse, same_value
from shared_data import DATA
from support import child_env

SUITE = DATA / "jsontestsuite" / "test_parsing"

# Valid documents that hold numbers outside what the library stores: floats
# are 32-bit and ints 64-bit, and a finite number beyond the float range is
# refused rather than stored as infinity.
ALLOWED_REFUSALS = {
    "y_number.json": ("[123e65]: beyond the 32-bit float range", "error converting to double"),
    "y_number_real_exponent.json": ("[123e45]: beyond the 32-bit float range", "error converting to double"),
    "y_number_real_fraction_exponent.json": (
        "[123.456e78]: beyond the 32-bit float range",
        "error converting to double",
    ),
}

# A hang guard, not a speed requirement: every file here is small.
SECONDS_PER_FILE = 1.0
SECONDS_TO_START = 60.0


def suite_files(prefix):
    if not SUITE.is_dir():
        return []
    return sorted(name for name in os.listdir(SUITE) if name.startswith(prefix))


# ------------------------------------------------------------------ child side


def _attempt(step):
    """Runs step(); returns ["ok", result] or ["error", category, type, message]."""
    try:
        return ["ok", step()]
    except UnicodeDecodeError as error:
        return ["error", "UnicodeDecodeError", type(error).__name__, str(error)]
    except RuntimeError as error:
        return ["error", "RuntimeError", type(error).__name__, str(error)]
    except Exception as error:  # anything else is a fault, reported to the parent
        return ["error", "other", type(error).__name__, str(error)]


def _read_everything(vk, read):
    """Reads with read(variant), writes, and reads the written text again."""
    variant = vk.JsonVariantDescriptor()
    outcome = {"read": _attempt(lambda: read(variant))}
    if outcome["read"][0] == "ok":
        outcome["write"] = _attempt(variant.to_json)
        if outcome["write"][0] == "ok":
            again = vk.JsonVariantDescriptor()
            outcome["rewrite"] = _attempt(lambda: (again.from_json(outcome["write"][1]), again.to_json())[1])
    return outcome


def worker_main():
    import velkin2_core as vk

    out = sys.stdout
    out.write(json.dumps({"ready": True}) + "\n")
    out.flush()
    for name in sys.stdin.read().split():
        out.write(json.dumps({"start": name}) + "\n")
        out.flush()
        path = str(SUITE / name)
        record = {"name": name, "load": _read_everything(vk, lambda v: v.load(path))}
        try:
            text = (SUITE / name).read_bytes().decode("utf-8")
        except UnicodeDecodeError:
            record["utf8"] = False
        else:
            record["utf8"] = True
            record["from_json"] = _read_everything(vk, lambda v: v.from_json(text))
        out.write(json.dumps(record) + "\n")
        out.flush()


# ----------------------------------------------------------------- parent side


class _Child:
    """A child interpreter reading a list of files, with line-wise time limits."""

    def __init__(self, names):
        # A file, not a pipe: a long crash report must not block the child.
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [sys.executable, __file__, "--worker"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=self.stderr,
            env=child_env(),
        )
        self.proc.stdin.write(" ".join(names).encode())
        self.proc.stdin.close()
        self.buffer = b""

    def line(self, seconds):
        """The next line as a dict, or "end" at end of output, or "timeout"."""
        deadline = time.monotonic() + seconds
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return "timeout"
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return "end"
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def end(self):
        """Ends the child; its exit code and the tail of its stderr."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.stderr.seek(0)
        stderr = self.stderr.read().decode("utf-8", "replace")
        self.stderr.close()
        return self.proc.returncode, stderr[-3000:]


def run_suite(names):
    """name -> record of the child; a crash or hang gives {"fault": ...}.

    One child reads all files; after a crash or hang the next child goes on
    with the files after the one that failed."""
    results = {}
    pending = list(names)
    while pending:
        child = _Child(pending)
        if not isinstance(child.line(SECONDS_TO_START), dict):
            code, stderr = child.end()
            pytest.fail(f"the reading child did not start (exit {code}):\n{stderr}")
        current = None
        while isinstance(message := child.line(SECONDS_PER_FILE), dict):
            if "start" in message:
                current = message["start"]
            else:
                results[message["name"]] = message
                current = None
        code, stderr = child.end()
        if current is not None:
            kind = "hang" if message == "timeout" else f"crash (exit {code})"
            results[current] = {"name": current, "fault": f"{kind}:\n{stderr}"}
        elif any(n not in results for n in pending):
            pytest.fail(f"the reading child stopped between files (exit {code}):\n{stderr}")
        pending = [n for n in pending if n not in results]
    return results


@pytest.fixture(scope="module")
def results():
    return run_suite(suite_files(""))


# ------------------------------------------------------------ value comparison


@pytest.mark.parametrize(
    "expected, actual, same",
    [
        (1, 1, True),
        (1, 2, False),
        (True, 1, False),
        (0.1, 0.10000000149011612, True),
        (0.1, 0.1000001, False),
        (200.0, 200, True),
        ("a", "a", True),
        ([1], [1, 1], False),
        ('{"a":1,"a":2}', '{"a":1,"a":2}', True),
        ('{"a":1,"a":2}', '{"a":2}', False),
        ('{"a":[]}', '[["a",[]]]', False),
    ],
)
def test_value_comparison_is_strict(expected, actual, same):
    if isinstance(expected, str) and expected[:1] in "{[":
        expected, actual = parse(expected), parse(actual)
    assert same_value(expected, actual) is same


# ----------------------------------------------------------------------- tests


def test_suite_is_present():
    assert SUITE.is_dir(), f"conformance suite not found at {SUITE}"
    assert suite_files("y_") and suite_files("n_") and suite_files("i_")


def outcome_text(outcome):
    """The written text of an outcome that read and wrote, else None."""
    if outcome["read"][0] != "ok" or outcome["write"][0] != "ok":
        return None
    return outcome["write"][1]


def read_result(outcome):
    """("ok",) or the error's category, type and message."""
    read = outcome["read"]
    return ("ok",) if read[0] == "ok" else tuple(read[1:])


def check_written(name, outcome):
    """What was read and written is JSON and reads back to the same text."""
    text = outcome_text(outcome)
    if text is None:
        return
    try:
        json.loads(text)
    except ValueError as error:
        pytest.fail(f"{name}: written text is not JSON ({error}): {text[:200]!r}")
    assert outcome["rewrite"] == ["ok", text], f"{name}: written text is not a fixed point"


@pytest.mark.parametrize("name", suite_files("y_"))
def test_valid_document_reads_and_writes_the_same_value(results, name):
    record = results[name]
    assert "fault" not in record, f"{name}: {record['fault']}"
    assert record["utf8"], f"{name} is not UTF-8"
    outcomes = {"load": record["load"], "from_json": record["from_json"]}
    if name in ALLOWED_REFUSALS:
        reason, message = ALLOWED_REFUSALS[name]
        for how, outcome in outcomes.items():
            assert outcome["read"][:2] == ["error", "RuntimeError"], f"{how}: {reason}"
            assert outcome["read"][3] == message, f"{how}: {reason}"
        return
    for how, outcome in outcomes.items():
        assert outcome["read"][0] == "ok", f"{how} refused {name}: {outcome['read']}"
        assert outcome["write"][0] == "ok", f"{how}: {name} read but did not write: {outcome['write']}"
    assert record["load"]["read"][1] is True
    written = record["load"]["write"][1]
    assert record["from_json"]["write"][1] == written
    expected = parse((SUITE / name).read_bytes().decode("utf-8"))
    assert same_value(expected, parse(written)), f"{name}: wrote {written[:200]!r}"
    check_written(name, record["load"])


@pytest.mark.parametrize("name", suite_files("n_") + suite_files("i_"))
def test_other_document_reads_or_is_refused(results, name):
    record = results[name]
    assert "fault" not in record, f"{name}: {record['fault']}"
    outcomes = {"load": record["load"]}
    if record["utf8"]:
        outcomes["from_json"] = record["from_json"]
    for how, outcome in outcomes.items():
        for step in ("read", "write", "rewrite"):
            if step in outcome and outcome[step][0] == "error":
                assert outcome[step][1] in ("RuntimeError", "UnicodeDecodeError"), (
                    f"{how} of {name}, {step}: unexpected {outcome[step][2]}: {outcome[step][3]}"
                )
        check_written(f"{how} of {name}", outcome)
    if record["utf8"]:
        # Both ways into the reader see the same bytes, so they agree.
        assert read_result(record["from_json"]) == read_result(record["load"])
        assert outcome_text(record["from_json"]) == outcome_text(record["load"])


def test_counts(results):
    """Accepted and refused files per prefix (printed; shown with -s)."""
    faults = sorted(name for name, record in results.items() if "fault" in record)
    assert not faults, f"crashed or hung: {faults}"
    rows = []
    for prefix in ("y_", "n_", "i_"):
        names = suite_files(prefix)
        accepted = [n for n in names if results[n]["load"]["read"][0] == "ok"]
        not_utf8 = [
            n for n in accepted if results[n]["load"]["write"][:2] == ["error", "UnicodeDecodeError"]
        ]
        rows.append((prefix, len(names), len(accepted), len(names) - len(accepted), len(not_utf8)))
    print()
    print("| files | count | accepted | refused | accepted, text not UTF-8 |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for prefix, total, accepted, refused, not_utf8 in rows:
        print(f"| {prefix} | {total} | {accepted} | {refused} | {not_utf8} |")
    y_total, y_accepted = rows[0][1], rows[0][2]
    assert y_accepted == y_total - len(ALLOWED_REFUSALS)


if __name__ == "__main__" and sys.argv[1:] == ["--worker"]:
    worker_main()
