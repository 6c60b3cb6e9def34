#!/usr/bin/env python3
"""Times learning one schema from a JSON Lines file: velkin2_core.learn against
decode_lines with the schema it learns, and against GenSON.

The file is made in a temporary folder (deleted after), as benches/json_lines.py
makes its "statuses" file: the statuses of twitter.json, one per line, repeated
to about --size-mb MB.

Cases:
  learn(path)           velkin2_core.learn(path): the whole file, read in C++
  decode_lines(path)    schema.decode_lines(path), schema = learn(path): every
                        line decoded to Python values through the learned schema
                        (the learned schema must refuse none)
  genson lines          genson.SchemaBuilder().add_object(json.loads(line)) for
                        each line of open(path, "rb"), then to_schema()
  learn(values)         velkin2_core.learn(values) on the file's values already
                        parsed (the statuses as dicts, repeated by reference)
  genson values         SchemaBuilder().add_object(value) for the same values

Every figure is the best of --repeat rounds; the cases run round-robin in each
round, with the garbage collector off during a pass. MB/s is the file's size
over the time (for the values cases too, the size of their JSON lines).
"""
from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import sys
import tempfile
import time
from importlib import metadata
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import velkin2_core as vk  # noqa: E402
from json_lines import DEFAULT_DATA, status_lines, write_file  # noqa: E402

# learn(path) at least this share of decode_lines' MB/s.
TARGET = ("learn(path)", "decode_lines(path)", 0.8)

try:
    import genson
except ImportError:  # the table leaves GenSON out
    genson = None


def cases(path: str, values: list[object]) -> dict[str, object]:
    schema = vk.learn(path)

    def decode_all() -> int:
        return sum(1 for _ in schema.decode_lines(path))

    found = {
        "learn(path)": lambda: vk.learn(path),
        "decode_lines(path)": decode_all,
        "learn(values)": lambda: vk.learn(values),
    }
    if genson:
        def genson_lines():
            builder = genson.SchemaBuilder()
            with open(path, "rb") as f:
                for line in f:
                    builder.add_object(json.loads(line))
            return builder.to_schema()

        def genson_values():
            builder = genson.SchemaBuilder()
            for value in values:
                builder.add_object(value)
            return builder.to_schema()

        found["genson lines"] = genson_lines
        found["genson values"] = genson_values
    return found


def best_times(runs: dict[str, object], repeat: int) -> dict[str, float]:
    best = {name: float("inf") for name in runs}
    for _ in range(repeat):
        for name, run in runs.items():
            gc.collect()
            gc.disable()
            try:
                start = time.perf_counter()
                run()
                best[name] = min(best[name], time.perf_counter() - start)
            finally:
                gc.enable()
    return best


def version(name: str) -> str:
    try:
        return metadata.version(name)
    except metadata.PackageNotFoundError:
        return "not installed"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=100.0, help="size of the file (default 100)")
    parser.add_argument("--repeat", type=int, default=3, help="rounds per figure (default 3)")
    parser.add_argument("--data", type=Path, default=DEFAULT_DATA, help="folder holding twitter.json")
    args = parser.parse_args()

    print(f"velkin2_core {vk.__file__}, genson {version('genson')}")
    print(f"CPython {platform.python_version()}, {platform.machine()}, load average "
          f"{', '.join(f'{x:.2f}' for x in os.getloadavg())} on {os.cpu_count()} CPUs")
    lines = status_lines(args.data)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "statuses.jsonl")
        written = write_file(path, lines, int(args.size_mb * 1e6))
        copies = written // len(b"".join(lines))
        print(f"{len(lines)} statuses, {copies} times: {copies * len(lines)} lines, {written / 1e6:.0f} MB")
        values = [json.loads(line) for line in lines] * copies
        runs = cases(path, values)
        refused = copies * len(lines) - runs["decode_lines(path)"]()
        print(f"lines the learned schema refuses: {refused}")
        times = best_times(runs, args.repeat)
    print(f"\n{'case':<20} {'seconds':>8} {'MB/s':>7}")
    for name, seconds in times.items():
        print(f"{name:<20} {seconds:8.3f} {written / 1e6 / seconds:7.1f}")
    name, reference, least = TARGET
    ratio = times[reference] / times[name]
    print(f"\ntarget: {name} at least {least:.1f}x {reference}'s MB/s: {ratio:.2f}x, "
          f"{'met' if ratio >= least else 'missed'}")
    if genson:
        for ours, theirs in [("learn(path)", "genson lines"), ("learn(values)", "genson values")]:
            print(f"{ours} against {theirs}: {times[theirs] / times[ours]:.1f}x its MB/s")


if __name__ == "__main__":
    main()
