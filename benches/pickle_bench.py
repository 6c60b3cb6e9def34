#!/usr/bin/env python3
"""Times a pickle round trip of a learned object against a JSON round trip.

The tree is JsonObjectDescriptor().from_json(text) of a benchmark document
(twitter.json by default). A pickle round trip, pickle.loads(pickle.dumps(tree)),
copies the value and the whole schema; it is set against what a round trip
through text costs: to_json() plus from_json() of the text, once into a fresh
object (a learning read, which builds a tree as loads does) and once into the
learned tree itself (a checking read). copy.copy and copy.deepcopy, which go
the same way as pickle, are shown too.

Every figure is the best of --repeat rounds of a loop calibrated to about
--target-time seconds, with the garbage collector off, as timeit does.

    PYTHONPATH=build/<dir> python benches/pickle_bench.py [--document twitter.json]
"""
from __future__ import annotations

import argparse
import copy
import gc
import os
import pickle
import time
from pathlib import Path

import velkin2_core as vk

REPO = Path(__file__).resolve().parent.parent
DEFAULT_DATA = Path(os.environ.get("VELKIN_DATA_DIR") or REPO.parent / "shared" / "data") / "bench"


def best_time(action, repeat, target_time):
    """Seconds per call: the best of `repeat` rounds."""
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        calls = 1
        while True:  # calibrate
            start = time.perf_counter()
            for _ in range(calls):
                action()
            spent = time.perf_counter() - start
            if spent >= target_time / 4:
                break
            calls *= 2
        calls = max(1, int(calls * target_time / max(spent, 1e-9)))
        best = float("inf")
        for _ in range(repeat):
            start = time.perf_counter()
            for _ in range(calls):
                action()
            best = min(best, (time.perf_counter() - start) / calls)
        return best
    finally:
        if gc_was_enabled:
            gc.enable()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", type=Path, default=DEFAULT_DATA)
    parser.add_argument("--document", default="twitter.json")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--target-time", type=float, default=0.3)
    args = parser.parse_args()

    text = (args.data / args.document).read_text(encoding="utf-8")
    tree = vk.JsonObjectDescriptor()
    tree.from_json(text)
    written = tree.to_json()
    protocol = pickle.HIGHEST_PROTOCOL
    pickled = pickle.dumps(tree, protocol)
    assert pickle.loads(pickled).to_json() == written

    def learning_read():
        vk.JsonObjectDescriptor().from_json(written)

    figures = {
        "to_json()": lambda: tree.to_json(),
        "from_json() into a fresh object": learning_read,
        "from_json() into the learned tree": lambda: tree.from_json(written),
        "pickle.dumps": lambda: pickle.dumps(tree, protocol),
        "pickle.loads": lambda: pickle.loads(pickled),
        "pickle round trip": lambda: pickle.loads(pickle.dumps(tree, protocol)),
        "copy.copy": lambda: copy.copy(tree),
        "copy.deepcopy": lambda: copy.deepcopy(tree),
    }
    times = {name: best_time(action, args.repeat, args.target_time) for name, action in figures.items()}

    print(f"{args.document}: {len(text.encode())} bytes of JSON, {len(written.encode())} written, "
          f"{len(pickled)} pickled (protocol {protocol}); module {vk.__file__}")
    for name, seconds in times.items():
        print(f"  {name:36} {seconds * 1e3:8.3f} ms")
    round_trip = times["pickle round trip"]
    for read in ("from_json() into a fresh object", "from_json() into the learned tree"):
        text_trip = times["to_json()"] + times[read]
        print(f"pickle round trip / (to_json() + {read}): {round_trip / text_trip:.2f}")


if __name__ == "__main__":
    main()
