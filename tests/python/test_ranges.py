"""Line-aligned byte ranges of JSON Lines files (line_aligned_ranges,
open_range, newlines_before): each range read on its own gives, joined, what
the whole file gives, with the file's line numbers and offsets."""
import gc
import sys

import pytest

import velkin2_core as vk
from support import Fspath


@pytest.mark.parametrize(
    "text, chunk",
    [
        (b"", 4),
        (b"1\n2\n3\n", 1),
        (b"1\n2\n3\n", 2),          # every range ends exactly on a newline
        (b"10\n20\n30", 4),         # last line without newline
        (b"1\r\n\r\n22\r\n333\n", 3),
        (b"123456789\n1\n", 2),     # a line longer than a range
        (b"1\n2\n", 100),           # one range for the whole file
    ],
)
def test_ranges_cover_the_file_and_end_on_line_boundaries(tmp_path, text, chunk):
    path = tmp_path / "lines.jsonl"
    path.write_bytes(text)
    ranges = vk.line_aligned_ranges(path, chunk)
    assert b"".join(text[start:end] for start, end in ranges) == text
    assert all(text[end - 1 : end] == b"\n" for _, end in ranges[:-1])
    assert all(start < end for start, end in ranges)
    schema = vk.JsonIntDescriptor()
    joined = []
    for start, end in ranges:
        with vk.open_range(path, start, end) as file:
            assert file.read() == text[start:end]
        with vk.open_range(path, start, end) as file:
            joined.extend(schema.decode_lines(file))
    assert joined == [int(line) for line in text.split() if line]


LINES = b'1\n"two"\n\n3\n[4,\n5\n'


def refusals(source, lines_before=0, bytes_before=0):
    found, values = [], vk.JsonIntDescriptor().decode_lines(source)
    while True:
        try:
            next(values)
        except StopIteration:
            return found
        except vk.JsonReadError as error:
            found.append((lines_before + error.line, bytes_before + error.offset, error.column, str(error)))


def test_a_range_counts_lines_from_its_start_and_newlines_before_gives_the_file_line(tmp_path):
    path = tmp_path / "lines.jsonl"
    path.write_bytes(LINES)
    whole = refusals(str(path))
    assert whole == [(2, 2, 1, "error converting to int"), (5, 11, 1, "error converting to int")]
    ranges = vk.line_aligned_ranges(path, 1)
    assert len(ranges) == 6
    starts = [start for start, _ in ranges]
    assert vk.newlines_before(path, starts) == [0, 1, 2, 3, 4, 5]
    pieces = []
    for (start, end), before in zip(ranges, vk.newlines_before(path, starts)):
        with vk.open_range(path, start, end) as file:
            pieces.extend(refusals(file, before, start))
    assert pieces == whole


def test_newlines_before_counts_to_each_offset_and_past_the_end(tmp_path):
    path = tmp_path / "lines.jsonl"
    path.write_bytes(LINES)
    assert vk.newlines_before(Fspath(str(path)), [0, 2, 2, 9, len(LINES), len(LINES) + 10]) == [0, 1, 1, 3, 6, 6]
    assert vk.newlines_before(path, []) == []


@pytest.mark.parametrize("call, message", [
    (lambda path: vk.line_aligned_ranges(path, 0), "chunk_bytes must be at least 1, not 0"),
    (lambda path: vk.open_range(path, 3, 2), "not a byte range: (3, 2)"),
    (lambda path: vk.open_range(path, -1, 2), "not a byte range: (-1, 2)"),
    (lambda path: vk.newlines_before(path, [3, 2]), "offsets must be in ascending order"),
])
def test_bad_arguments_raise_value_error(tmp_path, raises, call, message):
    path = tmp_path / "lines.jsonl"
    path.write_bytes(LINES)
    with raises(ValueError, message):
        call(path)


def test_a_range_beyond_the_end_of_the_file_ends_with_the_file(tmp_path):
    path = tmp_path / "lines.jsonl"
    path.write_bytes(LINES)
    with vk.open_range(path, 8, 1000) as file:
        assert file.read() == LINES[8:]
    assert file.closed


def test_a_missing_file_raises_what_open_raises(tmp_path, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)

    def open_missing():
        with pytest.raises(FileNotFoundError):
            vk.open_range(tmp_path / "missing.jsonl", 0, 1)

    open_missing()
    gc.collect()
    # The half-made range file is collected without an error of its own.
    assert [str(u.exc_value) for u in unraisable] == []
    with pytest.raises(FileNotFoundError):
        vk.line_aligned_ranges(tmp_path / "missing.jsonl", 1)
