"""Memory of descriptor trees is reused whichever thread frees it, is shared
by values of every kind, and goes back to the system once the trees are
gone: the resident size of a process that reads and drops documents stays
bounded. Each case runs in a child interpreter that reports its resident
sizes (MiB) and stops early once it has grown far beyond the bound."""
import json

import pytest

from support import asan_loaded, tsan_loaded

BOUND_MIB = 64

pytestmark = [
    pytest.mark.skipif(asan_loaded(), reason="AddressSanitizer keeps freed memory in quarantine"),
    pytest.mark.skipif(tsan_loaded(), reason="ThreadSanitizer's allocator holds freed memory"),
]

PRELUDE = """
import gc, json, os, sys, threading
from concurrent.futures import ThreadPoolExecutor
import velkin2_core as vk

PAGE = os.sysconf("SC_PAGE_SIZE")
LIMIT_MIB = 4 * 64


def rss_mib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE / 2**20


def read(text):
    tree = vk.JsonVariantDescriptor()
    tree.from_json(text)
    return tree
"""

# 0.8 MB of text: 2000 objects with a long string, an int and a short list,
# some 0.7 MB of nodes once read. Dropped on the main thread after being read
# on a worker thread: without reuse across threads each document would stay.
PRODUCER_CONSUMER = (
    PRELUDE
    + """
mode = sys.argv[1]
item = '{"id":%d,"text":"' + "x" * 370 + '","v":[%d,true]}'
text = "[" + ",".join(item % (i, i) for i in range(2000)) + "]"


def read_on_a_thread_that_ends():
    box = []
    worker = threading.Thread(target=lambda: box.append(read(text)))
    worker.start()
    worker.join()
    return box.pop()


with ThreadPoolExecutor(1) as pool:
    if mode == "pool":
        next_tree = lambda: pool.submit(read, text).result()
    else:
        next_tree = read_on_a_thread_that_ends
    assert next_tree().to_json() == text
    start = peak = rss_mib()
    for _ in range(1000):
        tree = next_tree()
        del tree
        peak = max(peak, rss_mib())
        if peak > start + LIMIT_MIB:
            break
print(json.dumps({"start": start, "peak": peak}))
"""
)


@pytest.mark.parametrize("mode", ["pool", "thread_per_document"])
def test_trees_read_on_worker_threads_and_dropped_on_the_main_thread_reuse_memory(run_python, mode):
    done = run_python(PRODUCER_CONSUMER, mode)
    assert done.returncode == 0, done.stderr
    rss = json.loads(done.stdout)
    assert rss["peak"] - rss["start"] < BOUND_MIB, rss


# Big lists of one kind after another, each read (on the main thread or on a
# worker), then dropped on the main thread. Nodes of one size must reuse the
# memory that nodes of other sizes freed, and memory no longer used must go
# back to the system: at once when the main thread read the tree, when the
# worker next reads or ends otherwise.
KINDS_IN_TURN = (
    PRELUDE
    + """
kinds = sys.argv[1].split(",")
where = sys.argv[2]
count = 1_000_000
items = {"ints": ("%d", count), "floats": ("%d.5", count), "strings": ('"s%d"', count),
         "lists": ("[%d]", count // 2), "objects": ('{"k":%d}', count // 4)}
texts = {kind: "[" + ",".join(items[kind][0] % (i % 997) for i in range(items[kind][1])) + "]"
         for kind in kinds}
pool = ThreadPoolExecutor(1)


def read_and_drop(kind):
    tree = read(texts[kind]) if where == "main" else pool.submit(read, texts[kind]).result()
    held = rss_mib()
    del tree
    gc.collect()
    return held, rss_mib()


report = {"start": rss_mib(), "rounds": []}
for kind in kinds:
    held, dropped = read_and_drop(kind)
    report["rounds"].append({"kind": kind, "held": held, "dropped": dropped})
    if held > report["start"] + 2048:
        break
pool.shutdown()
report["end"] = rss_mib()
print(json.dumps(report))
"""
)


@pytest.mark.parametrize(
    "kinds, where",
    [
        ("ints,strings,objects", "main"),
        ("objects,lists,floats,strings", "main"),
        ("ints,strings,objects", "worker"),
    ],
)
def test_dropped_trees_give_memory_to_trees_of_any_kind_and_to_the_system(run_python, kinds, where):
    done = run_python(KINDS_IN_TURN, kinds, where)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    rounds = report["rounds"]
    assert [r["kind"] for r in rounds] == kinds.split(","), report
    for r in rounds:
        assert r["held"] - rounds[0]["held"] < BOUND_MIB, report
        if where == "main":
            assert r["dropped"] - report["start"] < BOUND_MIB, report
    assert report["end"] - report["start"] < BOUND_MIB, report
