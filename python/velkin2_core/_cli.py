"""The command line: ``velkin`` and ``python -m velkin2_core``.

    velkin check --schema SCHEMA.json [--lines] [--format text|json]
                 [--workers N] [--quiet] FILE...
    velkin learn [--lines] [--strict] [-o SCHEMA.json] FILE...

Exit status: 0 when every document fits (check) or the schema was written
(learn), 1 when a document is refused, 2 on bad usage or an input that cannot
be read. Errors are one line on stderr, ``velkin COMMAND: error: ...``.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import contextlib
import errno
import functools
import json
import math
import os
import stat
import sys
import tempfile
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import IO, Any, NoReturn

import velkin2_core

from . import JsonDescriptor, JsonReadError
from ._ranges import line_aligned_ranges, open_range

STDIN = "-"
STDIN_NAME = "<stdin>"
LINES_SUFFIXES = (".jsonl", ".ndjson")
# Inputs larger than this get a progress bar when stderr is a terminal.
PROGRESS_MIN_BYTES = 4 << 20
# A file checked on N processes is cut into about 4 ranges per process (so
# that a slow range does not hold the others up), none smaller than this.
MIN_RANGE_BYTES = 1 << 20


class UsageError(Exception):
    """Bad usage or an input that cannot be read: exit status 2."""


@dataclass(frozen=True)
class Violation:
    """A refused document (or line): where, and the reader's message."""

    file: str
    line: int
    column: int
    offset: int
    path: str
    message: str

    def as_text(self) -> str:
        return f"{self.file}:{self.line}:{self.column}: {self.path}: {self.message}"

    def as_json(self) -> str:
        return json.dumps({"file": self.file, "line": self.line, "column": self.column,
                           "offset": self.offset, "path": self.path, "message": self.message})


# (line, column, offset, path, message), positions counted from the start of
# what was read: a range, stdin or a whole file.
_Place = tuple[int, int, int, str, str]


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, no usage text: the usage is what --help is for.
        self.exit(2, f"{self.prog}: error: {message}\n")


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, not {text!r}")
    return value


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="velkin", description="Check JSON and JSON Lines files against a JSON Schema, "
                     "or learn a JSON Schema from them.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    check = commands.add_parser(
        "check", help="check documents against a JSON Schema",
        description="Check each JSON document, or each line of a JSON Lines file, against a JSON "
        "Schema. Every refused document is printed as FILE:LINE:COLUMN: PATH: MESSAGE, then a "
        "summary goes to stderr. Exit status: 0 all fit, 1 some refused, 2 bad usage or an "
        "unreadable input.")
    check.add_argument("files", nargs="+", metavar="FILE",
                       help="JSON files; .jsonl and .ndjson files are JSON Lines; - is stdin")
    check.add_argument("--schema", required=True, metavar="SCHEMA", help="a JSON Schema file")
    check.add_argument("--lines", action="store_true", help="read every input as JSON Lines")
    check.add_argument("--format", choices=("text", "json"), default="text",
                       help="json: one JSON object per refused document")
    check.add_argument("--workers", type=_positive_int, default=1, metavar="N",
                       help="check each JSON Lines file on N processes (default 1)")
    check.add_argument("--quiet", action="store_true", help="no progress bar and no summary")
    check.set_defaults(run=_run_check)

    learn = commands.add_parser(
        "learn", help="learn a JSON Schema from documents",
        description="Learn a schema from the documents (every document, or every line of a JSON "
        "Lines file) and write it as a JSON Schema. Exit status: 0 written, 1 a document "
        "could not be read, 2 bad usage or an unreadable input.")
    learn.add_argument("files", nargs="+", metavar="FILE",
                       help="JSON files; .jsonl and .ndjson files are JSON Lines; - is stdin")
    learn.add_argument("--lines", action="store_true", help="read every input as JSON Lines")
    learn.add_argument("--strict", action="store_true", help="objects refuse members not seen")
    learn.add_argument("-o", "--output", default=STDIN, metavar="SCHEMA",
                       help="where to write the schema (default: stdout); an existing file is "
                       "replaced only by a complete schema")
    learn.set_defaults(run=_run_learn)
    return parser


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        return int(args.run(args))
    except UsageError as error:
        print(f"velkin {args.command}: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader of stdout went away (`velkin check ... | head`): stop
        # quietly, and keep Python from complaining while it flushes at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1


# ---------------------------------------------------------------- inputs

def _display_name(name: str) -> str:
    return STDIN_NAME if name == STDIN else name


@contextlib.contextmanager
def _reading(name: str) -> Iterator[None]:
    """Turns a failure to read the input `name` into a usage error."""
    try:
        yield
    except BrokenPipeError:
        raise  # stdout, not the input
    except OSError as error:
        raise UsageError(f"cannot read {_display_name(name)}: {error.strerror or error}") from None


def _check_inputs(names: list[str]) -> None:
    """Fails before any output when an input cannot be read. A file that is
    no regular file (a pipe) is opened only when it is read: what a pipe
    holds goes to the first reader to open it."""
    if names.count(STDIN) > 1:
        raise UsageError("stdin (-) can be read only once")
    for name in names:
        if name == STDIN:
            continue
        with _reading(name):
            if stat.S_ISDIR(os.stat(name).st_mode):
                raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
            if _is_regular_file(name):
                with open(name, "rb"):
                    pass


def _read_bytes(name: str) -> bytes:
    with _reading(name):
        if name == STDIN:
            return sys.stdin.buffer.read()
        with open(name, "rb") as file:
            return file.read()


def _is_lines(name: str, lines: bool) -> bool:
    return lines or name.lower().endswith(LINES_SUFFIXES)


def _is_regular_file(name: str) -> bool:
    return name != STDIN and stat.S_ISREG(os.stat(name).st_mode)


def _input_size(name: str) -> int:
    """The size of a file, 0 for stdin and what is no regular file (a pipe)."""
    return os.path.getsize(name) if _is_regular_file(name) else 0


# ---------------------------------------------------------------- check

def _load_schema(name: str) -> JsonDescriptor:
    text = _read_bytes(name)
    try:
        document = json.loads(text)
    except (ValueError, UnicodeDecodeError) as error:
        raise UsageError(f"schema {name} is not JSON: {error}") from None
    from_json_schema = getattr(velkin2_core, "from_json_schema", None)
    if from_json_schema is None:
        raise UsageError("this build of velkin2_core cannot import a JSON Schema (no from_json_schema)")
    try:
        schema: JsonDescriptor = from_json_schema(document)
    except (ValueError, TypeError, RuntimeError) as error:
        raise UsageError(f"schema {name}: {error}") from None
    return schema


def _read_error_place(error: JsonReadError) -> _Place:
    return (error.line, error.column, error.offset, error.path, str(error))


def _decode_error_place(error: UnicodeDecodeError) -> _Place:
    # decode_lines adds the line and the offset of the line's first byte.
    line, offset = getattr(error, "line", 0), getattr(error, "offset", 0)
    return (line, 1, offset, "$", f"text is not UTF-8: {error.reason}")


def _line_places(schema: JsonDescriptor, source: IO[bytes] | Any) -> Iterator[_Place | None]:
    """For each line of the JSON Lines source that holds a value: None when it
    fits, else where and why it was refused."""
    lines = schema.decode_lines(source)
    while True:
        try:
            next(lines)
        except StopIteration:
            return
        except JsonReadError as error:
            yield _read_error_place(error)
        except UnicodeDecodeError as error:
            yield _decode_error_place(error)
        else:
            yield None


class _CountingFile:
    """A binary file that passes another one's bytes on, counting them and
    the newlines among them, and telling `on_bytes` how many came."""

    def __init__(self, file: Any, on_bytes: Callable[[int], None] | None = None) -> None:
        self._file = file
        self._on_bytes = on_bytes
        self.newlines = 0

    def read(self, size: int = -1) -> bytes:
        block: bytes = self._file.read(size)
        self.newlines += block.count(b"\n")
        if self._on_bytes and block:
            self._on_bytes(len(block))
        return block


@dataclass
class _RangeResult:
    documents: int
    newlines: int
    places: list[_Place]


def _check_range(bounds: tuple[int, int], schema: JsonDescriptor, path: str) -> _RangeResult:
    """What a worker process does with one line-aligned range of a file."""
    with open_range(path, *bounds) as raw:
        counted = _CountingFile(raw)
        documents, places = 0, []
        for place in _line_places(schema, counted):
            documents += 1
            if place is not None:
                places.append(place)
    return _RangeResult(documents, counted.newlines, places)


class _Checker:
    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.documents = 0
        self.refused = 0
        self.progress: Any = None
        self.pool: concurrent.futures.ProcessPoolExecutor | None = None

    def run(self) -> int:
        _check_inputs(self.args.files)
        self.schema = _load_schema(self.args.schema)
        total = sum(_input_size(name) for name in self.args.files)
        self.progress = _progress_bar(total, self.args.quiet)
        try:
            for name in self.args.files:
                with _reading(name):
                    self.check_input(name)
        finally:
            if self.progress is not None:
                self.progress.close()
            if self.pool is not None:
                self.pool.shutdown(cancel_futures=True)
        if not self.args.quiet:
            files = len(self.args.files)
            print(f"{self.refused} of {_count(self.documents, 'document')} refused "
                  f"in {_count(files, 'file')}", file=sys.stderr)
        return 1 if self.refused else 0

    def check_input(self, name: str) -> None:
        if not _is_lines(name, self.args.lines):
            self.check_document(name)
        elif not _is_regular_file(name):
            self.check_lines_stream(name)
        elif self.args.workers > 1:
            self.check_lines_on_processes(name)
        else:
            self.check_lines_in_process(name)

    def check_document(self, name: str) -> None:
        text = _read_bytes(name)
        self.advance(_input_size(name))
        self.documents += 1
        try:
            self.schema.validate(text)
        except JsonReadError as error:
            self.report(name, _read_error_place(error))

    def check_lines_stream(self, name: str) -> None:
        if name == STDIN:
            self.check_lines(name, _CountingFile(sys.stdin.buffer))
            return
        with open(name, "rb") as file:
            self.check_lines(name, _CountingFile(file))

    def check_lines_in_process(self, name: str) -> None:
        with open_range(name, 0, os.path.getsize(name)) as raw:
            self.check_lines(name, _CountingFile(raw, self.advance))

    def check_lines(self, name: str, source: _CountingFile) -> None:
        for place in _line_places(self.schema, source):
            self.documents += 1
            if place is not None:
                self.report(name, place)

    def check_lines_on_processes(self, name: str) -> None:
        workers = self.args.workers
        size = os.path.getsize(name)
        chunk = max(MIN_RANGE_BYTES, math.ceil(size / (4 * workers)))
        ranges = line_aligned_ranges(name, chunk)
        if self.pool is None:
            self.pool = concurrent.futures.ProcessPoolExecutor(max_workers=workers)
        task = functools.partial(_check_range, schema=self.schema, path=name)
        lines_before, bytes_before = 0, 0
        # map gives the results in the order of the ranges, so the file's
        # order is kept whichever process finishes first.
        for (start, end), result in zip(ranges, self.pool.map(task, ranges)):
            self.advance(end - start)
            self.documents += result.documents
            for line, column, offset, path, message in result.places:
                self.report(name, (lines_before + line, column, bytes_before + offset, path, message))
            lines_before += result.newlines
            bytes_before = end

    def advance(self, count: int) -> None:
        if self.progress is not None:
            self.progress.update(count)

    def report(self, name: str, place: _Place) -> None:
        self.refused += 1
        violation = Violation(_display_name(name), *place)
        text = violation.as_json() if self.args.format == "json" else violation.as_text()
        if self.progress is not None:
            self.progress.write(text, file=sys.stdout)
        else:
            print(text)


def _count(number: int, noun: str) -> str:
    return f"{number} {noun}{'' if number == 1 else 's'}"


def _progress_bar(total: int, quiet: bool) -> Any:
    if quiet or total <= PROGRESS_MIN_BYTES or not sys.stderr.isatty():
        return None
    from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]

    try:
        size = os.get_terminal_size(sys.stderr.fileno())
        columns, rows = size.columns, size.lines
    except OSError:
        columns, rows = 0, 0
    # tqdm draws nothing on a terminal that tells no size (0 by 0, as a new
    # pseudo-terminal does).
    return tqdm(total=total, unit="B", unit_scale=True, unit_divisor=1024, file=sys.stderr,
                leave=False, ncols=columns or 80, nrows=rows or 24)


def _run_check(args: argparse.Namespace) -> int:
    return _Checker(args).run()


# ---------------------------------------------------------------- learn

@dataclass
class _Position:
    """The input and line the texts handed to learn have come to."""

    file: str = ""
    line: int = 0


def _texts(names: list[str], lines: bool, at: _Position) -> Iterator[str]:
    """Every document of the inputs as text, in order, keeping `at` on the
    document last handed out."""
    for name in names:
        data = _read_bytes(name)
        at.file = _display_name(name)
        as_lines = _is_lines(name, lines)
        for number, document in enumerate(data.split(b"\n") if as_lines else [data], 1):
            if as_lines and not document.strip():
                continue
            at.line = number
            try:
                yield document.decode("utf-8")
            except UnicodeDecodeError as error:
                raise _LearnRefused(f"{at.file}:{at.line}:{error.start + 1}: text is not UTF-8: "
                                    f"{error.reason}") from None


class _LearnRefused(Exception):
    """A document learn could not read: exit status 1."""


def _run_learn(args: argparse.Namespace) -> int:
    _check_inputs(args.files)
    if args.output != STDIN and os.path.isdir(args.output):
        raise UsageError(f"cannot write {args.output}: Is a directory")
    learn = getattr(velkin2_core, "learn", None)
    if learn is None:
        raise UsageError("this build of velkin2_core cannot learn a schema (no learn)")
    at = _Position()
    try:
        schema = learn(_texts(args.files, args.lines, at), strict=args.strict)
    except _LearnRefused as refused:
        print(refused, file=sys.stderr)
        return 1
    except JsonReadError as error:
        # Texts are handed out one at a time: the one that failed is the
        # last handed out, and the error's line is within that text.
        line = at.line + error.line - 1
        print(Violation(at.file, line, error.column, error.offset, error.path, str(error)).as_text(),
              file=sys.stderr)
        return 1
    _write_schema(schema.to_json_schema() + "\n", args.output)
    return 0


def _write_schema(text: str, output: str) -> None:
    """Writes to stdout, or to a temporary file beside `output` that then
    replaces it: a failure leaves an existing file as it was."""
    if output == STDIN:
        sys.stdout.write(text)
        return
    folder = os.path.dirname(os.path.abspath(output))
    try:
        mode = os.stat(output).st_mode & 0o7777
    except OSError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    temporary = None
    try:
        with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=folder, delete=False,
                                         prefix=f".{os.path.basename(output)}.", suffix=".tmp") as file:
            temporary = file.name
            file.write(text)
        os.chmod(temporary, mode)
        os.replace(temporary, output)
    except OSError as error:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass
        raise UsageError(f"cannot write {output}: {error.strerror or error}") from None
