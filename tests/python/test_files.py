"""load and save from Python: paths taken as open() takes them, and file I/O
that runs without the interpreter lock, so that a file that makes the call
wait (a pipe with no one at the other end) stops no other thread."""

import os
import pathlib
import subprocess

import pytest

import velkin2_core as vk
from support import Fspath


class BrokenFspath:
    def __fspath__(self):
        raise LookupError("no path here")


def join_bytes(directory, name):
    return os.fsencode(directory) + b"/" + name


# id, the path object made from a directory (a str)
PATHS = [
    ("str", lambda d: os.path.join(d, "doc.json")),
    ("bytes", lambda d: join_bytes(d, b"caf\xe9.json")),
    ("pathlib.Path", lambda d: pathlib.Path(d) / "doc.json"),
    ("PurePosixPath", lambda d: pathlib.PurePosixPath(d, "\u00e9t\u00e9.json")),
    ("PathLike to str", lambda d: Fspath(os.path.join(d, "doc.json"))),
    ("PathLike to bytes", lambda d: Fspath(join_bytes(d, b"\xff.json"))),
    ("str from os.listdir of a non-UTF-8 name", lambda d: os.path.join(d, os.fsdecode(b"caf\xe9.json"))),
    ("unencodable str", lambda d: os.path.join(d, "\ud800.json")),
    ("NUL in str", lambda d: os.path.join(d, "doc.json\0.txt")),
    ("NUL in bytes", lambda d: join_bytes(d, b"doc.json\0.txt")),
    ("NUL in PathLike", lambda d: Fspath(os.path.join(d, "doc.json\0"))),
    ("int", lambda d: 3),
    ("None", lambda d: None),
    ("float", lambda d: 1.5),
    ("list", lambda d: [d]),
    ("PathLike to int", lambda d: Fspath(3)),
    ("PathLike to None", lambda d: Fspath(None)),
    ("PathLike that raises", lambda d: BrokenFspath()),
]


def outcome(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the exception is the result
        return type(e), str(e)
    return "ok"


def not_a_descriptor(path):
    # open() takes an int as a file descriptor; as a path, it raises what
    # open() raises for any other object that is not a path.
    if isinstance(path, int):
        os.fsencode(path)
    return path


def write_with_open(path):
    with open(not_a_descriptor(path), "w") as f:
        f.write("7")


def read_with_open(path):
    with open(not_a_descriptor(path), "rb") as f:
        f.read()


@pytest.mark.parametrize("make", [p[1] for p in PATHS], ids=[p[0] for p in PATHS])
def test_paths_are_taken_as_open_takes_them(make, tmp_path):
    theirs, ours = tmp_path / "a", tmp_path / "b"  # names of one length: same messages
    theirs.mkdir()
    ours.mkdir()
    seven = vk.JsonIntDescriptor()
    seven.value = 7

    expected = outcome(lambda: write_with_open(make(str(theirs))))
    assert outcome(lambda: seven.save(make(str(ours)))) == expected
    assert os.listdir(os.fsencode(ours)) == os.listdir(os.fsencode(theirs))

    expected = outcome(lambda: read_with_open(make(str(theirs))))
    again = vk.JsonIntDescriptor()
    assert outcome(lambda: again.load(make(str(ours)))) == expected
    assert again.value == (7 if expected == "ok" else 0)


@pytest.mark.parametrize(
    "form", [str, os.fsencode, lambda p: bytearray(os.fsencode(p)), Fspath],
    ids=["str", "bytes", "bytearray", "PathLike"],
)
def test_a_nul_byte_ends_no_path_short(form, tmp_path, raises):
    victim = tmp_path / "victim.json"
    victim.write_text("5")
    d = vk.JsonIntDescriptor()
    d.value = 7
    with raises(ValueError, "embedded null byte"):
        d.save(form(str(victim) + "\0.txt"))
    assert victim.read_text() == "5"
    with raises(ValueError, "embedded null byte"):
        d.load(form(str(victim) + "\0.json"))
    assert d.value == 7
    assert os.listdir(tmp_path) == ["victim.json"]


# ------------------------------------------------- pipes and the interpreter lock

# The child ends on its own only if the main thread can run Python code while
# the other thread is inside load or save; otherwise it hangs until killed.
LOAD_FROM_A_PIPE = r"""
import errno, os, sys, threading, time
import velkin2_core as vk

fifo = sys.argv[1]
result = {}

def load():
    d = vk.JsonListDescriptor()
    result["loaded"] = d.load(fifo)
    result["text"] = d.to_json()

reader = threading.Thread(target=load)
reader.start()
# Opening the write end without blocking succeeds only once a reader has the
# pipe open: the other thread is then waiting in load for a writer.
while True:
    try:
        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        break
    except OSError as e:
        if e.errno != errno.ENXIO:
            raise
        time.sleep(0.001)
os.write(fd, b"[1, 2]")
os.close(fd)
reader.join()
print(result)
"""

SAVE_TO_A_PIPE = r"""
import os, sys, threading, time
import velkin2_core as vk

fifo = sys.argv[1]
fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
d = vk.JsonStringDescriptor()
d.value = "y" * 1_000_000  # far more than a pipe holds
result = {}
saver = threading.Thread(target=lambda: result.setdefault("saved", d.save(fifo)))
saver.start()
# The other thread waits in save until this one has read what fills the pipe.
chunks = []
while saver.is_alive():
    try:
        chunk = os.read(fd, 1 << 16)
    except BlockingIOError:
        chunk = b""
    if chunk:
        chunks.append(chunk)
    else:
        time.sleep(0.001)
while chunk := os.read(fd, 1 << 16):
    chunks.append(chunk)
saver.join()
print(result, b"".join(chunks) == d.to_json().encode())
"""


@pytest.mark.parametrize(
    "code,printed",
    [(LOAD_FROM_A_PIPE, "{'loaded': True, 'text': '[1,2]'}"), (SAVE_TO_A_PIPE, "{'saved': True} True")],
    ids=["load", "save"],
)
def test_a_pipe_that_makes_the_call_wait_stops_no_other_thread(code, printed, run_python, tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    try:
        done = run_python(code, fifo, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the call held the interpreter lock while it waited on the pipe")
    assert (done.returncode, done.stdout.strip(), done.stderr) == (0, printed, "")


INTERRUPTED_LOAD = r"""
import os, signal, sys, threading, time
import velkin2_core as vk

fifo = os.path.realpath(sys.argv[1])

class Interrupted(Exception):
    pass

raised = []

def on_signal(signum, frame):
    if not raised:  # once: the signals sent after it find the load ended
        raised.append(signum)
        raise Interrupted

def pipe_descriptors():
    found = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            found += os.readlink(f"/proc/self/fd/{fd}") == fifo
        except OSError:
            pass
    return found

signal.signal(signal.SIGUSR1, on_signal)
writer = os.open(fifo, os.O_RDWR)  # a writer that never writes: load waits for text
done = threading.Event()

def interrupt_the_load():
    while pipe_descriptors() < 2:  # until load has opened the pipe
        time.sleep(0.001)
    while not done.is_set():
        signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
        done.wait(0.01)

threading.Thread(target=interrupt_the_load).start()
try:
    print("loaded", vk.JsonListDescriptor().load(fifo))
except Interrupted:
    print("interrupted")
done.set()
print(pipe_descriptors())
"""


def test_a_signal_handler_that_raises_ends_a_load_waiting_on_a_pipe(run_python, tmp_path):
    # As Ctrl-C ends an open() that waits.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    try:
        done = run_python(INTERRUPTED_LOAD, fifo, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the load went on waiting after the signal handler raised")
    assert (done.returncode, done.stdout.split(), done.stderr) == (0, ["interrupted", "1"], "")
