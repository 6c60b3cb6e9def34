"""examples/parallel_check.py: a learned schema checks a JSON Lines file on
concurrent.futures and on dask.bag with the same result as one process."""
import json
import sys
from pathlib import Path

import pytest

import velkin2_core as vk

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
import parallel_check  # noqa: E402

CHUNK = 256 << 10  # many ranges out of a few MB


@pytest.fixture(scope="module")
def orders(tmp_path_factory):
    path = tmp_path_factory.mktemp("lines") / "orders.jsonl"
    parallel_check.write_demo_file(str(path), 40_000)
    return path


@pytest.fixture(scope="module")
def reference(orders):
    schema = parallel_check.learn_schema(orders)
    return schema, parallel_check.check_file(schema, orders)


def test_single_process_reads_every_line_and_refuses_the_broken_ones(orders, reference):
    schema, single = reference
    lines = orders.read_text().splitlines()
    assert single.values == [json.loads(line) for line in lines if '"unknown"' not in line]
    broken = [number for number, line in enumerate(lines, 1) if '"unknown"' in line]
    assert len(broken) == 79
    assert [line for line, _, _ in single.errors] == broken
    assert {where for _, where, _ in single.errors} == {"$.total_cents"}
    # Each refusal is exactly what from_json says of that line.
    expected = set()
    for number in broken[:3]:
        with pytest.raises(vk.JsonReadError) as info:
            schema.from_json(lines[number - 1])
        expected.add(str(info.value))
    assert {message for _, _, message in single.errors[:3]} == expected


@pytest.mark.parametrize("engine", ["check_file_with_processes", "check_file_with_dask"])
def test_parallel_engines_agree_with_one_process(orders, reference, engine):
    schema, single = reference
    result = getattr(parallel_check, engine)(schema, orders, workers=2, chunk_bytes=CHUNK)
    assert result == single


@pytest.mark.parametrize(
    "text, chunk",
    [
        (b"", 4),
        (b"1\n2\n3\n", 1),
        (b"1\n2\n3\n", 2),          # every range ends exactly on a newline
        (b"10\n20\n30", 4),         # last line without newline
        (b"1\r\n\r\n22\r\n333\n", 3),
        (b"123456789\n1\n", 2),     # a line longer than a range
    ],
)
def test_ranges_cover_the_file_and_end_on_line_boundaries(tmp_path, text, chunk):
    path = tmp_path / "lines.jsonl"
    path.write_bytes(text)
    ranges = parallel_check.line_aligned_ranges(path, chunk)
    assert b"".join(text[start:end] for start, end in ranges) == text
    assert all(text[end - 1 : end] == b"\n" for _, end in ranges[:-1])
    assert all(start < end for start, end in ranges)
    schema = vk.JsonIntDescriptor()
    joined = [value for start, end in ranges for value in parallel_check.check_range(schema, path, start, end).values]
    assert joined == [int(line) for line in text.split() if line]
