"""examples/parallel_check.py: a learned schema checks a JSON Lines file on
concurrent.futures and on dask.bag with the same result as one process."""
import copy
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


# The second line reads member b as null, which turns it into a null member
# for good: from the schema that one process leaves behind, every line with
# a number for b is refused, the first line too.
SCHEMA_CHANGING_LINES = '{"a": 1, "b": 2}\n{"a": 2, "b": null}\n{"a": 3, "b": 4}\n'


def run_main(monkeypatch, path):
    monkeypatch.setattr(sys, "argv", ["parallel_check.py", str(path), "--workers", "1"])
    parallel_check.main()


def test_main_hands_the_engines_the_schema_as_learned(tmp_path, monkeypatch):
    path = tmp_path / "changing.jsonl"
    path.write_text(SCHEMA_CHANGING_LINES)
    learned = parallel_check.learn_schema(path).__getstate__()
    shipped = {}

    def engine(name):
        def run(schema, run_path, workers, chunk_bytes, keep_values=True):
            shipped[name] = schema.__getstate__()
            # As a worker gets it: a copy, which the caller's schema does not follow.
            return parallel_check.check_file(copy.deepcopy(schema), run_path, keep_values)
        return run

    monkeypatch.setattr(parallel_check, "check_file_with_processes", engine("processes"))
    monkeypatch.setattr(parallel_check, "check_file_with_dask", engine("dask"))
    run_main(monkeypatch, path)
    assert shipped == {"processes": learned, "dask": learned}


def test_main_runs_the_engines_to_the_same_result_on_a_schema_reading_changes(tmp_path, monkeypatch, capsys):
    path = tmp_path / "changing.jsonl"
    path.write_text(SCHEMA_CHANGING_LINES)
    run_main(monkeypatch, path)
    out = capsys.readouterr().out.splitlines()
    assert [line.split(":")[0].strip() for line in out[:3]] == ["one process", "concurrent.futures", "dask.bag"]
    assert all("2 lines" in line and "1 refused" in line for line in out[:3])
    assert out[3:] == ["  line 3 at $.b: error converting to null"]
