#!/usr/bin/env python3
"""Times reading a JSON Lines file: velkin2_core's iter_json_lines against decoding
line by line with the peers, single process.

The file is made in a temporary folder (deleted after): the statuses of
twitter.json, one per line (compact, UTF-8), repeated to about --size-mb MB.
Two files are timed:

  statuses  every status of twitter.json
  fitting   the statuses that one object schema, learned from the first of them,
            reads one after the other without refusing any (a member learned as
            null reads only null, so a learned schema refuses the statuses whose
            nullable members differ from the first one's; see README "Learning
            read and checking read")

Cases, each over the whole file:
  velkin2_core learned   JsonObjectDescriptor learned by from_json(first line), then
                         iter_json_lines(path); refused lines are counted and skipped
  velkin2_core variant   JsonVariantDescriptor().iter_json_lines(path)
  orjson                 orjson.loads(line) for each line of open(path, "rb")
  msgspec lines          msgspec.json.Decoder().decode_lines(whole file's bytes), where
                         the installed msgspec has it
  msgspec typed          msgspec.json.Decoder(Status).decode(line) per line, with the
                         Struct of benches/schemas.py
  json                   json.loads(line) per line
  processes: N           examples/parallel_check.py: the learned schema checks and
                         converts 8 MiB byte ranges on a ProcessPoolExecutor of N
                         workers (N = 1, 2), the values dropped in the workers
  dask.bag: 2            the same ranges on dask.bag's process scheduler, 2 workers

Every figure is the best of --repeat rounds; the cases run round-robin in each
round, with the garbage collector off during a pass (as timeit does). MB/s is
the file size over the time; "x orjson" is the case's MB/s over orjson's.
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
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
DEFAULT_DATA = Path(os.environ.get("VELKIN_DATA_DIR") or HERE.parent.parent / "shared" / "data") / "bench"
TARGET = ("velkin2_core learned", 1.0)  # at least orjson's throughput
SCALING = ("processes: 2", "processes: 1", 1.7)  # two workers against one
CHUNK_BYTES = 8 << 20

sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "examples"))

import velkin2_core as vk  # noqa: E402


def status_lines(data_dir: Path) -> list[bytes]:
    with open(data_dir / "twitter.json", encoding="utf-8") as f:
        statuses = json.load(f)["statuses"]
    return [json.dumps(s, ensure_ascii=False, separators=(",", ":")).encode() + b"\n" for s in statuses]


def read_learned(path: str, first: bytes) -> tuple[int, int]:
    """Lines read and lines refused through a schema learned from `first`."""
    schema = vk.JsonObjectDescriptor()
    schema.from_json(first)
    reader = schema.iter_json_lines(path)
    read = refused = 0
    while True:
        try:
            for _ in reader:
                read += 1
            return read, refused
        except vk.JsonReadError:
            refused += 1


def fitting_lines(lines: list[bytes]) -> list[bytes]:
    """The lines that a schema learned from the first of them reads without
    refusing any, pass after pass."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "probe.jsonl")
        while True:
            Path(path).write_bytes(b"".join(lines) * 2)
            schema = vk.JsonObjectDescriptor()
            schema.from_json(lines[0])
            reader = schema.iter_json_lines(path)
            passed = []
            for index in range(2 * len(lines)):
                try:
                    next(reader)
                    passed.append(index)
                except vk.JsonReadError:
                    pass
            if len(passed) == 2 * len(lines):
                return lines
            lines = [lines[i - len(lines)] for i in passed if i >= len(lines)]


def write_file(path: str, lines: list[bytes], size: int) -> int:
    block = b"".join(lines)
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)
    return written


def per_line(path: str, decode: Callable[[bytes], object]) -> Callable[[], int]:
    """Decodes each line of `path` with `decode`; counts the values."""
    def run() -> int:
        with open(path, "rb") as f:
            return sum(1 for line in f if decode(line) is not None)
    return run


def cases(path: str, first: bytes) -> dict[str, Callable[[], object]]:
    found: dict[str, Callable[[], object]] = {
        "velkin2_core learned": lambda: read_learned(path, first),
        "velkin2_core variant": lambda: sum(1 for _ in vk.JsonVariantDescriptor().iter_json_lines(path)),
    }
    try:
        import orjson
    except ImportError:
        orjson = None
    if orjson is not None:
        found["orjson"] = per_line(path, orjson.loads)
    try:
        import msgspec
        import schemas
    except ImportError:
        msgspec = None
    if msgspec is not None:
        untyped = msgspec.json.Decoder()
        if hasattr(untyped, "decode_lines"):
            def with_decode_lines():
                with open(path, "rb") as f:
                    return len(untyped.decode_lines(f.read()))
            found["msgspec lines"] = with_decode_lines
        found["msgspec typed"] = per_line(path, msgspec.json.Decoder(schemas.SStatus).decode)

    try:
        import parallel_check
    except ImportError:
        parallel_check = None
    if parallel_check is not None:
        def in_processes(run, workers):
            schema = vk.JsonObjectDescriptor()
            schema.from_json(first)
            result = run(schema, path, workers, CHUNK_BYTES, keep_values=False)
            return result.count, len(result.errors)
        for workers in (1, 2):
            found[f"processes: {workers}"] = (
                lambda w=workers: in_processes(parallel_check.check_file_with_processes, w))
        try:
            import dask.bag  # noqa: F401
            found["dask.bag: 2"] = lambda: in_processes(parallel_check.check_file_with_dask, 2)
        except ImportError:
            pass

    found["json"] = per_line(path, json.loads)
    return found


def timed(run: Callable[[], object]) -> tuple[float, object]:
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        result = run()
        return time.perf_counter() - start, result
    finally:
        gc.enable()


def measure(label: str, path: str, first: bytes, size: int, repeat: int, only: set | None) -> dict:
    todo = {k: v for k, v in cases(path, first).items() if only is None or k in only}
    best = {name: float("inf") for name in todo}
    results: dict[str, object] = {}
    with open(path, "rb") as f:  # the file in the page cache for every case alike
        while f.read(1 << 24):
            pass
    for _ in range(repeat):
        for name, run in todo.items():
            seconds, results[name] = timed(run)
            best[name] = min(best[name], seconds)
    mb = size / 1e6
    print(f"\n== {label}: {mb:.1f} MB, best of {repeat}")
    print(f"{'case':<22} {'s':>7} {'MB/s':>7} {'x orjson':>9}  result")
    reference = mb / best["orjson"] if "orjson" in best else None
    rates = {}
    for name, seconds in best.items():
        rate = rates[name] = mb / seconds
        ratio = f"{rate / reference:9.2f}" if reference else f"{'':>9}"
        result = results[name]
        shown = f"{result[0]} read, {result[1]} refused" if isinstance(result, tuple) else f"{result} values"
        print(f"{name:<22} {seconds:7.3f} {rate:7.0f} {ratio}  {shown}")
    return {"rates": rates, "reference": reference}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=100.0, help="size of each file (default 100)")
    parser.add_argument("--repeat", type=int, default=3, help="rounds per figure (default 3)")
    parser.add_argument("--data", type=Path, default=DEFAULT_DATA, help="folder holding twitter.json")
    parser.add_argument("--files", default="statuses,fitting", help="which files to time")
    parser.add_argument("--cases", default=None, help="only these cases, comma-separated")
    args = parser.parse_args()

    print(f"velkin2_core {vk.__file__}")
    print(f"CPython {platform.python_version()}, {platform.machine()}, load average "
          f"{', '.join(f'{x:.2f}' for x in os.getloadavg())} on {os.cpu_count()} CPUs")
    only = set(args.cases.split(",")) if args.cases else None
    lines = status_lines(args.data)
    files = {"statuses": lines, "fitting": None}
    size = int(args.size_mb * 1e6)
    summary = {}
    with tempfile.TemporaryDirectory() as folder:
        for label in args.files.split(","):
            chosen = files[label] if files[label] is not None else fitting_lines(lines)
            path = os.path.join(folder, f"{label}.jsonl")
            written = write_file(path, chosen, size)
            print(f"\n{label}: {len(chosen)} of {len(lines)} statuses, {written / len(b''.join(chosen)):.0f} times")
            summary[label] = measure(label, path, chosen[0], written, args.repeat, only)
            os.remove(path)
    name, least = TARGET
    for label, found in summary.items():
        if name in found["rates"] and found["reference"]:
            ratio = found["rates"][name] / found["reference"]
            verdict = "met" if ratio >= least else "missed"
            print(f"target ({label}): {name} at least {least:.1f}x orjson's MB/s: {ratio:.2f}x, {verdict}")
    two, one, least = SCALING
    for label, found in summary.items():
        if two in found["rates"] and one in found["rates"]:
            ratio = found["rates"][two] / found["rates"][one]
            verdict = "met" if ratio >= least else "missed"
            print(f"target ({label}): {two} at least {least:.1f}x {one}: {ratio:.2f}x, {verdict}")


if __name__ == "__main__":
    main()
