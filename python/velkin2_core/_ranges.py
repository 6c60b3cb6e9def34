"""Byte ranges of a JSON Lines file that end on line boundaries, so that
several processes can each read one range with ``iter_json_lines`` or
``decode_lines`` and no line is split between two of them."""

from __future__ import annotations

import io
import os
from typing import Any, Union

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def line_aligned_ranges(path: _Path, chunk_bytes: int) -> list[tuple[int, int]]:
    """Byte ranges ``(start, end)`` of about ``chunk_bytes`` that cover the file
    in order, each ending just after a newline (the last at the end of the
    file). A line longer than ``chunk_bytes`` makes a range of its own; an
    empty file has no range."""
    if chunk_bytes < 1:
        raise ValueError(f"chunk_bytes must be at least 1, not {chunk_bytes}")
    ranges = []
    with open(path, "rb") as file:
        size = os.fstat(file.fileno()).st_size
        start = 0
        while start < size:
            end = min(start + chunk_bytes, size)
            if end < size:
                # Reading on from the byte before `end` finds the end of the
                # line `end` falls in, or `end` itself when a line ends there.
                file.seek(end - 1)
                file.readline()
                end = file.tell()
            ranges.append((start, end))
            start = end
    return ranges


class _RangeFile(io.RawIOBase):
    """A binary file holding the bytes [start, end) of the file at `path`."""

    def __init__(self, path: _Path, start: int, end: int) -> None:
        if not 0 <= start <= end:
            raise ValueError(f"not a byte range: ({start}, {end})")
        super().__init__()
        self._file = open(path, "rb")
        self._file.seek(start)
        self._left = end - start

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        view = memoryview(buffer).cast("B")
        wanted = min(len(view), self._left)
        if wanted == 0:
            return 0
        got = self._file.readinto(view[:wanted]) or 0
        self._left -= got
        return got

    def close(self) -> None:
        # Also reached from __del__ of an object whose __init__ failed (a
        # missing file): there is no file to close then.
        file = getattr(self, "_file", None)
        if file is not None and not self.closed:
            file.close()
        super().close()


def open_range(path: _Path, start: int, end: int) -> io.RawIOBase:
    """A binary file object (also a context manager) that reads the bytes
    ``[start, end)`` of the file at ``path`` and then ends, as
    ``iter_json_lines`` and ``decode_lines`` take it: a reader of a range
    given by ``line_aligned_ranges`` holds one line at a time, never the whole
    range. Lines are numbered and bytes counted from the start of the range;
    ``newlines_before`` turns them into positions in the file."""
    return _RangeFile(path, start, end)


def newlines_before(path: _Path, offsets: list[int]) -> list[int]:
    """For each of the ascending byte offsets, the count of newlines in the
    file before it, in one pass over the file: line ``n`` of a range that
    starts at ``offset`` is line ``newlines_before(path, [offset])[0] + n``
    of the file."""
    counts, count, position = [], 0, 0
    with open(path, "rb") as file:
        for offset in offsets:
            if offset < position:
                raise ValueError("offsets must be in ascending order")
            while position < offset:
                block = file.read(min(offset - position, 1 << 20))
                if not block:
                    break
                count += block.count(b"\n")
                position += len(block)
            counts.append(count)
    return counts
