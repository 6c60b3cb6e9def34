"""Check and convert a large JSON Lines file on several processes.

A schema is learned from the first line of the file, pickled to worker
processes, and each worker checks and converts one byte range of the file;
ranges end on line boundaries (velkin2_core.line_aligned_ranges), so no line
is split. The same work runs on
concurrent.futures and on dask.bag:

    python examples/parallel_check.py [FILE.jsonl] [--workers N] [--chunk-mb M]

Without a file, a demonstration file of a few MB is generated.
"""
from __future__ import annotations

import argparse
import concurrent.futures
import copy
import functools
import json
import os
import random
import tempfile
import time
from dataclasses import dataclass, field
from typing import Any

import velkin2_core as vk
# The package cuts a file into byte ranges that end on line boundaries and
# reads one range as a file of its own.
from velkin2_core import line_aligned_ranges, newlines_before, open_range


@dataclass
class Range_result:
    start: int                      # byte offset of the range in the file
    count: int = 0                  # lines read and converted
    values: list[Any] = field(default_factory=list)
    # (line within the range, path in the document, message)
    errors: list[tuple[int, str, str]] = field(default_factory=list)


@dataclass
class File_result:
    count: int
    values: list[Any]
    # (line of the file, path in the document, message)
    errors: list[tuple[int, str, str]]


def learn_schema(path: str | os.PathLike[str]) -> vk.JsonObjectDescriptor:
    """An object schema learned from the file's first line."""
    schema = vk.JsonObjectDescriptor()
    for _ in schema.iter_json_lines(path):
        break
    return schema


def check_range(
    schema: vk.JsonDescriptor, path: str | os.PathLike[str], start: int, end: int, keep_values: bool = True
) -> Range_result:
    """Checks and converts the lines of [start, end); a line that does not
    fit the schema is recorded and the rest go on."""
    result = Range_result(start)
    with open_range(path, start, end) as file:
        lines = schema.iter_json_lines(file)
        while True:
            try:
                value = next(lines)
            except StopIteration:
                break
            except vk.JsonReadError as error:
                result.errors.append((error.line, error.path, str(error)))
                continue
            result.count += 1
            if keep_values:
                result.values.append(value)
    return result


def _merge(path: str | os.PathLike[str], results: list[Range_result]) -> File_result:
    merged = File_result(0, [], [])
    for result in results:
        merged.count += result.count
        merged.values.extend(result.values)
    failed = [result for result in results if result.errors]
    for result, first_line in zip(failed, newlines_before(path, [result.start for result in failed])):
        merged.errors.extend((first_line + line, where, message) for line, where, message in result.errors)
    return merged


def check_file(schema: vk.JsonDescriptor, path: str | os.PathLike[str], keep_values: bool = True) -> File_result:
    """The single-process reference: the whole file as one range."""
    return _merge(path, [check_range(schema, path, 0, os.path.getsize(path), keep_values)])


def _check_range_pair(bounds: tuple[int, int], schema: vk.JsonDescriptor, path: str, keep_values: bool) -> Range_result:
    return check_range(schema, path, bounds[0], bounds[1], keep_values)


def _range_task(schema: vk.JsonDescriptor, path: str | os.PathLike[str], keep_values: bool) -> functools.partial:
    """check_range of one (start, end) pair, as the engines ship it to their workers."""
    return functools.partial(_check_range_pair, schema=schema, path=os.fspath(path), keep_values=keep_values)


def check_file_with_processes(
    schema: vk.JsonDescriptor,
    path: str | os.PathLike[str],
    workers: int,
    chunk_bytes: int = 8 << 20,
    keep_values: bool = True,
) -> File_result:
    ranges = line_aligned_ranges(path, chunk_bytes)
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        results = list(pool.map(_range_task(schema, path, keep_values), ranges))
    return _merge(path, results)


def check_file_with_dask(
    schema: vk.JsonDescriptor,
    path: str | os.PathLike[str],
    workers: int,
    chunk_bytes: int = 8 << 20,
    keep_values: bool = True,
) -> File_result:
    import dask.bag

    ranges = line_aligned_ranges(path, chunk_bytes)
    bag = dask.bag.from_sequence(ranges, npartitions=max(1, len(ranges)))
    results = bag.map(_range_task(schema, path, keep_values)).compute(scheduler="processes", num_workers=workers)
    return _merge(path, list(results))


def write_demo_file(path: str, lines: int, seed: int = 7) -> None:
    """Orders, one per line, with one order in 500 that breaks the schema."""
    rng = random.Random(seed)
    with open(path, "w", encoding="utf-8") as file:
        for number in range(lines):
            order = {
                "id": number,
                "customer": f"customer-{rng.randrange(10_000)}",
                "total_cents": rng.randrange(100, 50_000),
                # Floats are read as 32-bit floats: eighths of a kilogram are exact.
                "weight_kg": rng.randrange(1, 400) / 8,
                "paid": rng.random() < 0.9,
                "items": [{"sku": f"sku-{rng.randrange(999)}", "quantity": rng.randrange(1, 5)}],
            }
            if number and number % 500 == 0:
                order["total_cents"] = "unknown"
            file.write(json.dumps(order) + "\n")


def _report(engine: str, result: File_result, seconds: float, size: int) -> None:
    print(f"{engine:>18}: {result.count} lines in {seconds:.2f} s ({size / seconds / 1e6:.0f} MB/s), "
          f"{len(result.errors)} refused")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?", help="a JSON Lines file (a demonstration file is made when omitted)")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--chunk-mb", type=float, default=1.0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        path = args.file
        if path is None:
            path = os.path.join(scratch, "orders.jsonl")
            write_demo_file(path, 20_000)
        size = os.path.getsize(path)
        chunk_bytes = max(1, int(args.chunk_mb * (1 << 20)))
        schema = learn_schema(path)
        # A checking read can change a learned schema (an optional member read
        # as null becomes a null member), so the one-process run below leaves
        # `schema` as its last line left it: the engines get it as learned.
        learned = copy.deepcopy(schema)

        started = time.perf_counter()
        single = check_file(schema, path)
        _report("one process", single, time.perf_counter() - started, size)
        for engine, run in (("concurrent.futures", check_file_with_processes), ("dask.bag", check_file_with_dask)):
            started = time.perf_counter()
            result = run(learned, path, args.workers, chunk_bytes)
            _report(engine, result, time.perf_counter() - started, size)
            if result != single:
                raise SystemExit(f"{engine} disagrees with the single-process run")
        for line, where, message in single.errors[:3]:
            print(f"  line {line} at {where}: {message}")


if __name__ == "__main__":
    main()
