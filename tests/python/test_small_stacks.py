"""Walks over the deepest trees a read accepts, on stacks too small to hold
them: a thread made after threading.stack_size, a main thread under a low
stack limit. Each walk stops with the error it gives for a tree nested too
deep, never with a crash. Every case runs in a child interpreter, so that a
crash shows as its return code."""
import pytest

from support import tsan_loaded

TOO_DEEP = "format error: nesting too deep"
SNAPSHOT_TOO_DEEP = "snapshot: nesting too deep"

# The smallest stack threading.stack_size accepts on Linux, and one that
# holds every walk of 1024 levels, sanitized builds included.
SMALLEST_THREAD_STACK = 32 * 1024
AMPLE_STACK = 16 * 1024 * 1024

# Each walk as the code that runs it, and what it raises where the stack
# left cannot hold the next level: the first where the stack is smallest.
READ_TOO_DEEP = f"JsonReadError {TOO_DEEP}"
WRITE_TOO_DEEP = f"RuntimeError {TOO_DEEP}"
SNAPSHOT = f"ValueError {SNAPSHOT_TOO_DEEP}"
WALKS = {
    "from_json": ("vk.JsonVariantDescriptor().from_json(text)", [READ_TOO_DEEP]),
    "from_json into the schema": ("target.from_json(text)", [READ_TOO_DEEP]),
    # Each line is read, then converted to Python values.
    "iter_json_lines": (
        "list(vk.JsonVariantDescriptor().iter_json_lines(io.BytesIO(text.encode() + b'\\n')))",
        [READ_TOO_DEEP, WRITE_TOO_DEEP],
    ),
    "to_json": ("tree.to_json()", [WRITE_TOO_DEEP]),
    "to_json_bytes": ("tree.to_json_bytes()", [WRITE_TOO_DEEP]),
    "str": ("str(tree)", [WRITE_TOO_DEEP]),
    "save": ("tree.save('out.json')", [WRITE_TOO_DEEP]),
    "to_python": ("tree.to_python()", [WRITE_TOO_DEEP]),
    "from_python": ("vk.JsonVariantDescriptor().from_python(value)", [READ_TOO_DEEP]),
    "from_python into the schema": ("target.from_python(value)", [READ_TOO_DEEP]),
    "add_member": ("vk.JsonObjectDescriptor().add_member('a', tree)", [WRITE_TOO_DEEP]),
    "to_json_schema": ("tree.to_json_schema()", [WRITE_TOO_DEEP]),
    "pickle.dumps": ("pickle.dumps(tree)", [SNAPSHOT]),
    "pickle.loads": ("pickle.loads(pickled)", [SNAPSHOT]),
    "copy.copy": ("copy.copy(tree)", [SNAPSHOT]),
    "copy.deepcopy": ("copy.deepcopy(tree)", [SNAPSHOT]),
    # Destroying never fails, at any depth.
    "destroying": ("doomed.pop()", []),
}

# 1024 levels, the deepest a read accepts. A list's schema nests through
# item templates only, which a list read has none of: it is left out.
SHAPES = {
    "lists": "'[' * 1024 + ']' * 1024",
    "objects": "'{\"a\":' * 1023 + '{}' + '}' * 1023",
}
CASES = [
    pytest.param(shape, walk, id=f"{shape}-{walk}")
    for shape in SHAPES
    for walk in WALKS
    if (shape, walk) != ("lists", "to_json_schema")
]

# Prints how the walk ended, on a thread of each stack size given or on the
# main thread under a stack limit. The trees are made on a thread of ample
# stack, so that the main thread walks nothing before its limit is set: the
# bounds of a thread's stack are looked up at its first walk, as they are
# at the first walk of a program started under ulimit -s.
SETUP = """
import copy, io, pickle, resource, sys, threading
import velkin2_core as vk


def on_a_thread(stack_size, run):
    threading.stack_size(stack_size)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()


def make_trees(copies):
    global text, tree, value, pickled, target, doomed
    text = {text}
    tree = (vk.JsonListDescriptor if text[0] == "[" else vk.JsonObjectDescriptor)()
    tree.from_json(text)
    value = tree.to_python()
    pickled = pickle.dumps(tree)
    target = pickle.loads(pickled)
    doomed = [pickle.loads(pickled) for _ in range(copies)]


def ended(walk):
    try:
        walk()
    except Exception as error:
        return f"{{type(error).__name__}} {{error}}"
    return "ok"
"""

ON_THREADS = SETUP + """
sizes = [int(size) for size in sys.argv[1:]]
on_a_thread({ample}, lambda: make_trees(len(sizes)))
for size in sizes:
    outcome = []
    on_a_thread(size, lambda: outcome.append(ended(lambda: {walk})))
    print(size, outcome[0], flush=True)
"""

ON_THE_MAIN_THREAD = SETUP + """
resource.setrlimit(resource.RLIMIT_STACK, (int(sys.argv[1]), resource.RLIM_INFINITY))
on_a_thread({ample}, lambda: make_trees(1))
print(ended(lambda: {walk}), flush=True)
"""


def allowed_outcomes(walk):
    return {"ok", *WALKS[walk][1]}


@pytest.mark.parametrize("shape, walk", CASES)
def test_a_walk_on_a_small_thread_stack_fails_cleanly(shape, walk, run_python):
    code, failures = WALKS[walk]
    sizes = list(range(SMALLEST_THREAD_STACK, 1024 * 1024 + 1, 32 * 1024)) + [AMPLE_STACK]
    done = run_python(ON_THREADS.format(text=SHAPES[shape], walk=code, ample=AMPLE_STACK), *sizes)
    assert done.returncode == 0, f"return code {done.returncode}\n{done.stdout}\n{done.stderr[-3000:]}"
    outcomes = dict(line.split(" ", 1) for line in done.stdout.splitlines())
    assert list(outcomes) == [str(size) for size in sizes]
    assert set(outcomes.values()) <= allowed_outcomes(walk), outcomes
    # Where the stack is smallest the room left stops the walk, and where it
    # is ample only the depth could. ThreadSanitizer's runtime raises a
    # thread's stack far above the smallest size asked for (to 899 KiB for
    # 32 KiB here), where some walks fit whole.
    smallest = {failures[0] if failures else "ok"}
    if tsan_loaded():
        smallest.add("ok")
    assert outcomes[str(SMALLEST_THREAD_STACK)] in smallest
    assert outcomes[str(AMPLE_STACK)] == "ok"


@pytest.mark.parametrize("limit_kib", [128, 256])
@pytest.mark.parametrize("shape, walk", CASES)
def test_a_walk_on_a_small_main_stack_fails_cleanly(shape, walk, limit_kib, run_python):
    code, _ = WALKS[walk]
    done = run_python(ON_THE_MAIN_THREAD.format(text=SHAPES[shape], walk=code, ample=AMPLE_STACK), limit_kib * 1024)
    assert done.returncode == 0, f"return code {done.returncode}\n{done.stdout}\n{done.stderr[-3000:]}"
    assert done.stdout.splitlines()[0] in allowed_outcomes(walk)
