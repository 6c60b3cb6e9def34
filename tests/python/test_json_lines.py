"""iter_json_lines: a JSON Lines text read a line at a time into a
descriptor, from a path or a binary file object. Each value comes out as
to_python gives it; a failed line raises the read's JsonReadError placed in
the whole file (line, offset), and the iteration goes on after it."""
import contextlib
import gc
import io
import json
import os
import threading
import tracemalloc

import pytest

import velkin2_core as vk
from support import Fspath, asan_loaded, tsan_loaded

CHUNK = 1 << 18  # what the reader asks a file object for at a time


class ReadOnly:
    """A binary file object with read() and nothing else."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def read(self, size=-1):
        return self._data.read(size)


SOURCES = {
    "str path": lambda p: str(p),
    "pathlib.Path": lambda p: p,
    "bytes path": lambda p: os.fsencode(p),
    "bytearray path": lambda p: bytearray(os.fsencode(p)),
    "PathLike": lambda p: Fspath(str(p)),
    "BytesIO": lambda p: io.BytesIO(p.read_bytes()),
    "buffered file": lambda p: open(p, "rb"),
    "raw file": lambda p: open(p, "rb", buffering=0),
    "read() only": lambda p: ReadOnly(p.read_bytes()),
}
PATH_SOURCES = ["str path", "pathlib.Path", "bytes path", "bytearray path", "PathLike"]


def written(tmp_path, data, name="lines.jsonl"):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def outcomes(reader):
    """Every value and every error of a reader, in order, until it ends."""
    seen = []
    while True:
        try:
            seen.append(next(reader))
        except StopIteration:
            return seen
        except vk.JsonReadError as e:
            seen.append(("error", str(e), e.line, e.offset, e.column, e.path))


@pytest.fixture(params=list(SOURCES))
def source(request, tmp_path):
    opened = []

    def make(data):
        made = SOURCES[request.param](written(tmp_path, data))
        if hasattr(made, "close"):
            opened.append(made)
        return made

    yield make
    for f in opened:
        f.close()


# ------------------------------------------------------------ splitting lines

SPLITS = [
    ("0-byte file", b"", []),
    ("one line", b"1\n", [1]),
    ("final line without newline", b"1\n[2]", [1, [2]]),
    ("CRLF", b'{"a":1}\r\n[2]\r\n"x"\r\n', [{"a": 1}, [2], "x"]),
    ("final CRLF line without newline", b"1\r\n2\r", [1, 2]),
    ("empty lines", b"\n\n1\n\n\n2\n\n", [1, 2]),
    ("whitespace-only lines", b" \n\t\t\n1\n \r\n  \f\v\n", [1]),
    ("nothing but blank lines", b"\n \n\r\n\t", []),
    ("blanks around values", b"  1  \n\t[ 2 , 3 ]\t\n", [1, [2, 3]]),
]


@pytest.mark.parametrize("data, values", [s[1:] for s in SPLITS], ids=[s[0] for s in SPLITS])
def test_each_line_that_holds_a_value_gives_it(data, values, source):
    assert list(vk.JsonVariantDescriptor().iter_json_lines(source(data))) == values


def test_lines_longer_than_a_chunk_and_across_chunk_ends(tmp_path):
    values = [{"n": i, "s": "x" * (i * 7919 % 40000)} for i in range(60)]
    values.insert(30, ["y" * (3 * CHUNK)])  # one line of three chunks
    data = "".join(json.dumps(v) + "\n" for v in values).encode()
    assert len(data) > 4 * CHUNK
    path = written(tmp_path, data)
    assert list(vk.JsonVariantDescriptor().iter_json_lines(path)) == values
    assert list(vk.JsonVariantDescriptor().iter_json_lines(ReadOnly(data))) == values


# -------------------------------------------------------- each descriptor kind

KINDS = [
    (vk.JsonNullDescriptor, b"null\n null \n", [None, None]),
    (vk.JsonBoolDescriptor, b"true\nfalse\n", [True, False]),
    (vk.JsonIntDescriptor, b"1\n-2\n", [1, -2]),
    (vk.JsonFloatDescriptor, b"2.5\n-0.5\n", [2.5, -0.5]),
    (vk.JsonStringDescriptor, '"a"\n"h\u00e9\\n"\n'.encode(), ["a", "h\u00e9\n"]),
    (vk.JsonObjectDescriptor, b'{"a":1,"b":"x"}\n{"a":2,"b":"y"}\n',
     [{"a": 1, "b": "x"}, {"a": 2, "b": "y"}]),
    (vk.JsonListDescriptor, b'[1,"x"]\n[]\n', [[1, "x"], []]),
    (vk.JsonVariantDescriptor, b'1\n"x"\n{"a":[null,true]}\n', [1, "x", {"a": [None, True]}]),
]


@pytest.mark.parametrize("cls, data, values", KINDS, ids=[k[0].__name__ for k in KINDS])
def test_every_kind_reads_each_line_as_from_json_and_keeps_the_last(cls, data, values, tmp_path):
    d = cls()
    assert list(d.iter_json_lines(written(tmp_path, data))) == values
    last = data.splitlines()[-1]
    expected = cls()
    expected.from_json(last)
    assert d.to_json() == expected.to_json()
    assert d.to_python() == values[-1] == expected.to_python()


@pytest.mark.parametrize("bad", [b"  ?", b"[", b"-"], ids=repr)
@pytest.mark.parametrize("cls, data, values", KINDS, ids=[k[0].__name__ for k in KINDS])
def test_every_kind_goes_on_after_a_failed_line(cls, data, values, bad, tmp_path):
    first, second = data.splitlines()[:2]
    with pytest.raises(vk.JsonReadError) as alone:
        d = cls()
        d.from_json(first)
        d.from_json(bad)
    reader = cls().iter_json_lines(written(tmp_path, first + b"\n" + bad + b"\n" + second + b"\n"))
    assert next(reader) == values[0]
    with pytest.raises(vk.JsonReadError) as caught:
        next(reader)
    assert (str(caught.value), caught.value.line, caught.value.offset, caught.value.column) == (
        str(alone.value), 2, len(first) + 1 + alone.value.offset, alone.value.column)
    assert next(reader) == values[1]


def test_a_line_that_overflows_leaves_the_next_lines_readable(tmp_path):
    data = b"99999999999999999999999\n5\n-\n6"
    assert outcomes(vk.JsonIntDescriptor().iter_json_lines(written(tmp_path, data))) == [
        ("error", "error converting to int", 1, 23, 24, "$"),
        5,
        ("error", "error converting to int", 3, 27, 2, "$"),
        6,
    ]


def test_an_empty_object_learns_from_the_first_line_and_checks_the_rest(tmp_path):
    data = b'{"a":1,"b":"x"}\n{"a":"no","b":"y"}\n{"a":3,"b":"z","c":0}\n{"b":"w","a":4}\n'
    o = vk.JsonObjectDescriptor()
    assert outcomes(o.iter_json_lines(written(tmp_path, data))) == [
        {"a": 1, "b": "x"},
        ("error", "error converting to int", 2, 21, 6, "$.a"),
        {"a": 3, "b": "z", "c": 0},  # undefined members are allowed: c joins, as from_json does
        {"a": 4, "b": "w"},  # each value is its line's; the descriptor keeps c as from_json does
    ]
    assert o.to_json() == '{"a":4,"b":"w","c":0}'
    o.allow_undefined_members = False
    assert outcomes(o.iter_json_lines(io.BytesIO(b'{"a":5,"b":"v"}\n{"a":6,"d":0}\n'))) == [
        {"a": 5, "b": "v"},
        ("error", "member d is not defined.", 2, 27, 12, "$.d"),
    ]


def declared_user():
    user = vk.JsonObjectDescriptor()
    user.add_member("id", vk.get_descriptor(0))
    user.add_member("email", vk.get_descriptor("nobody@x"))
    return user


def rows_of_a_template():
    row = vk.JsonObjectDescriptor()
    row.add_member("a", vk.get_descriptor(0))
    row.add_member("b", vk.get_descriptor("t"))
    rows = vk.JsonListDescriptor()
    rows.set_item_descriptor(row)
    return rows


MANY_ROWS = [[{"a": i} if i % 3 else {"b": str(i)} for i in range(n, n + 300)] for n in (0, 1)]

# A checking read leaves the members that the text does not hold as they
# were; none of them may show in a line's value.
LINE_VALUES = [
    ("a member left out", vk.JsonObjectDescriptor,
     b'{"id":1,"name":"ada","email":"a@x"}\n{"id":2,"name":"bob"}\n',
     [{"id": 1, "name": "ada", "email": "a@x"}, {"id": 2, "name": "bob"}]),
    ("members left out at two levels", vk.JsonObjectDescriptor,
     b'{"id":1,"u":{"a":1,"b":2}}\n{"u":{"a":3}}\n{"u":{"b":4},"id":5}\n',
     [{"id": 1, "u": {"a": 1, "b": 2}}, {"u": {"a": 3}}, {"id": 5, "u": {"b": 4}}]),
    ("after a refused line", vk.JsonObjectDescriptor,
     b'{"id":1}\n{"id":2,"x":5,"y":tru}\n{"id":3}\n',
     [{"id": 1}, ("error", "error converting to bool", 2, 30, 22, "$.y"), {"id": 3}]),
    ("after a refused line, in a nested object", vk.JsonObjectDescriptor,
     b'{"u":{"a":1}}\n{"u":{"a":2,"b":3,"c":x}}\n{"u":{"a":4}}\n',
     [{"u": {"a": 1}}, ("error", "error parsing json", 2, 36, 23, "$.u.c"), {"u": {"a": 4}}]),
    ("declared members", declared_user,
     b'{"id":1}\n{"id":2,"email":"b@x"}\n{"email":"c@x"}\n',
     [{"id": 1}, {"id": 2, "email": "b@x"}, {"email": "c@x"}]),
    ("items read through an object template", rows_of_a_template,
     b'[{"a":1}]\n[{"b":"x"},{"a":2}]\n[{"a":3},{}]\n',
     [[{"a": 1}], [{"b": "x"}, {"a": 2}], [{"a": 3}, {}]]),
    ("many objects with members left out", rows_of_a_template,
     "".join(json.dumps(rows) + "\n" for rows in MANY_ROWS).encode(), MANY_ROWS),
]


@pytest.mark.parametrize("make, data, expected", [c[1:] for c in LINE_VALUES],
                         ids=[c[0] for c in LINE_VALUES])
def test_each_value_holds_what_its_line_holds_and_nothing_of_earlier_lines(make, data, expected):
    assert outcomes(make().iter_json_lines(io.BytesIO(data))) == expected


def test_the_descriptor_keeps_the_members_a_line_left_out_as_from_json_does():
    data = b'{"id":1,"email":"a@x"}\n{"id":2}\n'
    user = vk.JsonObjectDescriptor()
    assert list(user.iter_json_lines(io.BytesIO(data))) == [{"id": 1, "email": "a@x"}, {"id": 2}]
    twin = vk.JsonObjectDescriptor()
    for line in data.splitlines():
        twin.from_json(line)
    assert user.to_json() == twin.to_json() == '{"id":2,"email":"a@x"}'
    assert user.to_python() == {"id": 2, "email": "a@x"}


def test_a_learned_object_checks_every_line(tmp_path):
    o = vk.JsonObjectDescriptor()
    o.from_json('{"id":0}')
    assert outcomes(o.iter_json_lines(written(tmp_path, b'{"id":1}\n{"id":true}\n'))) == [
        {"id": 1},
        ("error", "error converting to int", 2, 15, 7, "$.id"),
    ]


# Lines whose lists change from one line to the next: items of other kinds,
# objects with other members, more and fewer items, a failed line between.
CHANGING_LISTS = [
    b'[{"a":1,"b":[1,2,{"c":"x"}]},{"d":{"e":[]}},"s",3]',
    b'[[1],{"a":"y","z":null},{"b":[{"c":1},[]]}]',
    b'[{"a":1,"b":[1,2,',
    b'[]',
    b'[{"a long member name":"a long string value","b":[true,false,null]},7,{"d":{"e":[1,[2,[3]]]}}]',
    b'[{"d":{"e":{}}},{"a":2}]',
]


def fresh_outcome(make, text):
    """What a read of `text` into a new descriptor gives, as `outcomes` shows it
    (without the place in the file)."""
    d = make()
    try:
        d.from_json(text)
    except vk.JsonReadError as e:
        return ("error", str(e), e.column, e.path)
    return d.to_python()


def without_place(outcome):
    return (outcome[0], outcome[1], outcome[4], outcome[5]) if isinstance(outcome, tuple) else outcome


@pytest.mark.parametrize("cls", [vk.JsonListDescriptor, vk.JsonVariantDescriptor], ids=lambda c: c.__name__)
def test_lists_read_again_give_each_line_as_a_new_read_would(cls, tmp_path):
    got = outcomes(cls().iter_json_lines(written(tmp_path, b"\n".join(CHANGING_LISTS))))
    assert [without_place(o) for o in got] == [fresh_outcome(cls, line.decode()) for line in CHANGING_LISTS]
    assert got[0] == json.loads(CHANGING_LISTS[0])
    assert got[2][:2] == ("error", "error parsing json")


def test_a_learned_object_reads_its_lists_again_as_new_reads_would(tmp_path):
    lines = [b'{"id":%d,"rows":%s}' % (i, rows) for i, rows in enumerate(CHANGING_LISTS)]
    o = vk.JsonObjectDescriptor()
    got = outcomes(o.iter_json_lines(written(tmp_path, b"\n".join(lines))))
    for i, outcome in enumerate(got):
        rows = fresh_outcome(vk.JsonListDescriptor, CHANGING_LISTS[i].decode())
        if isinstance(rows, tuple):
            assert without_place(outcome) == (rows[0], rows[1], rows[2] + len(b'{"id":2,"rows":'), "$.rows" + rows[3][1:])
        else:
            assert outcome == {"id": i, "rows": rows}
    fresh = vk.JsonListDescriptor()
    fresh.from_json(CHANGING_LISTS[-1].decode())
    assert o.get_member("rows").to_json() == fresh.to_json()


# ------------------------------------------------------------------- failures

# Into a variant: (lines of the file, index of the failing line)
FAILING = [
    ("bad word", [b"1", b"nul", b"3"], 1),
    ("unclosed list", [b'[1,{"a":2}', b"[]"], 0),
    ("bad member after blank lines", [b"", b"  ", b'{"a":[1,{"b":x}]}', b"4"], 2),
    ("after CRLF lines", [b"1\r", b"\r", b"  [1, 2,, 3]\r", b"5\r"], 2),
    ("last line without newline", [b"1", b'{"a":'], 1),
]


@pytest.mark.parametrize("lines, failing", [f[1:] for f in FAILING], ids=[f[0] for f in FAILING])
def test_a_failed_line_raises_the_reads_error_placed_in_the_file_and_the_rest_follows(
        lines, failing, tmp_path):
    data = b"\n".join(lines)
    with pytest.raises(vk.JsonReadError) as alone:
        vk.JsonVariantDescriptor().from_json(lines[failing])
    line_offset = sum(len(line) + 1 for line in lines[:failing])
    expected = [json.loads(line) for line in lines[:failing] if line.strip()]
    error = ("error", str(alone.value), failing + 1, line_offset + alone.value.offset,
             alone.value.column, alone.value.path)
    expected.append(error)
    expected += [json.loads(line) for line in lines[failing + 1:] if line.strip()]
    path = written(tmp_path, data)
    assert outcomes(vk.JsonVariantDescriptor().iter_json_lines(path)) == expected
    assert outcomes(vk.JsonVariantDescriptor().iter_json_lines(io.BytesIO(data))) == expected
    assert data[error[3]:].startswith(lines[failing][alone.value.offset:])


# from_json ignores the text after its value; a line must hold nothing but
# whitespace there, or records would be dropped without a word.
AFTER_THE_VALUE = "format error: text after the value"
TEXT_AFTER_VALUES = [
    ("two values on a line", vk.JsonVariantDescriptor, b'{"id":1}{"id":2}\n{"id":3}\n',
     [("error", AFTER_THE_VALUE, 1, 8, 9, "$"), {"id": 3}]),
    ("words after a value", vk.JsonVariantDescriptor, b'{"id":1}\n{"id":3} junk\n{"id":4}',
     [{"id": 1}, ("error", AFTER_THE_VALUE, 2, 18, 10, "$"), {"id": 4}]),
    ("lines ended by CR alone", vk.JsonVariantDescriptor, b'{"a":1}\r{"a":2}\r{"a":3}\r',
     [("error", AFTER_THE_VALUE, 1, 8, 9, "$")]),
    ("numbers", vk.JsonIntDescriptor, b"1 2\n0x1F\n3\n",
     [("error", AFTER_THE_VALUE, 1, 2, 3, "$"), ("error", AFTER_THE_VALUE, 2, 5, 2, "$"), 3]),
    ("a NUL byte", vk.JsonStringDescriptor, b'"a"\0\n"b"\n',
     [("error", AFTER_THE_VALUE, 1, 3, 4, "$"), "b"]),
    ("into a learned object", vk.JsonObjectDescriptor, b'{"a":1}\n{"a":2},{"a":3}\n{"a":4}\n',
     [{"a": 1}, ("error", AFTER_THE_VALUE, 2, 15, 8, "$"), {"a": 4}]),
    ("whitespace after the value", vk.JsonVariantDescriptor, b"[1] \t\v\f\r\n2\r\r\n",
     [[1], 2]),
]


@pytest.mark.parametrize("make, data, expected", [c[1:] for c in TEXT_AFTER_VALUES],
                         ids=[c[0] for c in TEXT_AFTER_VALUES])
def test_text_after_the_value_of_a_line_fails_that_line(make, data, expected, tmp_path):
    assert outcomes(make().iter_json_lines(written(tmp_path, data))) == expected
    for outcome in expected:
        if isinstance(outcome, tuple):
            assert not data[outcome[3]:outcome[3] + 1].isspace()


def test_the_error_offset_is_the_byte_in_the_file_where_reading_stopped(tmp_path):
    data = b'{"a":1}\n\n{"a":\xc3\xa9}\n'
    with pytest.raises(vk.JsonReadError) as caught:
        list(vk.JsonVariantDescriptor().iter_json_lines(written(tmp_path, data)))
    e = caught.value
    assert (str(e), e.line, e.offset, e.column, e.path) == ("error parsing json", 3, 14, 6, "$.a")
    assert data[e.offset:].startswith(b"\xc3\xa9}")


@pytest.mark.parametrize("make", PATH_SOURCES)
def test_an_error_from_a_path_carries_the_path_as_open_keeps_it(make, tmp_path):
    path = written(tmp_path, b"1\nx\n")
    given = SOURCES[make](path)
    with pytest.raises(vk.JsonReadError) as caught:
        list(vk.JsonIntDescriptor().iter_json_lines(given))
    assert str(caught.value) == "error converting to int"
    assert caught.value.filename == (bytes(given) if isinstance(given, bytearray) else os.fspath(given))
    assert type(caught.value.filename) is (str if make in ("str path", "pathlib.Path", "PathLike") else bytes)


@pytest.mark.parametrize("make", ["BytesIO", "buffered file", "raw file", "read() only"])
def test_an_error_from_a_file_object_has_no_filename(make, tmp_path):
    with SOURCES[make](written(tmp_path, b"x\n")) if make.endswith("file") else \
            contextlib.nullcontext(SOURCES[make](written(tmp_path, b"x\n"))) as given:
        with pytest.raises(vk.JsonReadError) as caught:
            list(vk.JsonIntDescriptor().iter_json_lines(given))
    assert caught.value.filename is None


def test_errors_of_other_reads_have_no_filename(tmp_path):
    with pytest.raises(vk.JsonReadError) as caught:
        vk.JsonIntDescriptor().from_json("x")
    assert caught.value.filename is None


def test_invalid_utf8_in_a_line(tmp_path):
    data = b'"ok"\n"\xff"\n{"\xfe":1}\n"end"\n'
    o = vk.JsonObjectDescriptor()
    o.from_json('{"a":1}')
    o.allow_undefined_members = False
    s = vk.JsonStringDescriptor()
    reader = s.iter_json_lines(written(tmp_path, data))
    assert next(reader) == "ok"
    with pytest.raises(UnicodeDecodeError):
        next(reader)  # read, but not text: to_python refuses it as s.value does
    with pytest.raises(vk.JsonReadError) as caught:
        next(reader)
    assert str(caught.value) == "error converting to string"
    assert next(reader) == "end"
    with pytest.raises(vk.JsonReadError) as caught:
        list(o.iter_json_lines(io.BytesIO(b'{"\xfe":1}\n')))
    assert str(caught.value) == "member \\xfe is not defined."


# Lines that read but hold bytes that are not UTF-8 (through the \\xFF escape or
# raw): (descriptor, lines, the failing line's index, the bytes to_python cannot
# decode).
UNDECODABLE = [
    ("a member name", vk.JsonObjectDescriptor,
     [b'{"id":1}', b'{"id":2,"\\xFF":0}', b'{"id":3}'], 1, b"\xff"),
    ("a nested member name after a blank line", vk.JsonObjectDescriptor,
     [b'{"u":{"a":1}}', b"", b'{"u":{"a":2,"n\\xFE":0}}', b'{"u":{"a":3}}'], 2, b"n\xfe"),
    ("a raw byte in a member name", vk.JsonObjectDescriptor,
     [b'{"id":1}', b'{"\xfe":2}', b'{"id":3}'], 1, b"\xfe"),
    ("a string", vk.JsonVariantDescriptor, [b'"a"', b'"\\xFF"', b'"b"'], 1, b"\xff"),
    ("a list item", vk.JsonListDescriptor, [b"[1]", b'["x","\\xC3"]', b"[2]"], 1, b"\xc3"),
]


@pytest.mark.parametrize("from_path", [True, False], ids=["path", "BytesIO"])
@pytest.mark.parametrize("make, lines, failing, undecodable", [c[1:] for c in UNDECODABLE],
                         ids=[c[0] for c in UNDECODABLE])
def test_a_line_that_is_not_text_fails_alone_and_tells_where_it_is(
        make, lines, failing, undecodable, from_path, tmp_path):
    data = b"\n".join(lines) + b"\n"
    path = str(written(tmp_path, data))
    reader = make().iter_json_lines(path if from_path else io.BytesIO(data))
    seen = []
    while True:
        try:
            seen.append(next(reader))
        except StopIteration:
            break
        except UnicodeDecodeError as e:  # what to_python raises for the same value
            assert type(e) is UnicodeDecodeError
            seen.append(("undecodable", e.object, e.line, e.offset, e.filename))
    offset = sum(len(line) + 1 for line in lines[:failing])
    error = ("undecodable", undecodable, failing + 1, offset, path if from_path else None)
    assert seen == [json.loads(line) for line in lines[:failing] if line] + [error] + [
        json.loads(line) for line in lines[failing + 1:]]
    assert data[offset:].startswith(lines[failing])


# ------------------------------------------------------- sources that fail

def same_error_as_open(path, call):
    with pytest.raises(OSError) as expected:
        open(path, "rb")
    with pytest.raises(OSError) as caught:
        call()
    assert type(caught.value) is type(expected.value)
    assert str(caught.value) == str(expected.value)
    assert caught.value.filename == expected.value.filename


@pytest.mark.parametrize("make", PATH_SOURCES)
def test_a_missing_file_or_a_directory_raises_what_open_raises(make, tmp_path):
    for path in [tmp_path / "missing.jsonl", tmp_path]:
        given = SOURCES[make](path)
        same_error_as_open(given if not isinstance(given, bytearray) else bytes(given),
                           lambda: vk.JsonIntDescriptor().iter_json_lines(given))


@pytest.mark.parametrize("form", [str, os.fsencode, lambda p: bytearray(os.fsencode(p)), Fspath],
                         ids=["str", "bytes", "bytearray", "PathLike"])
def test_a_nul_byte_in_the_path_is_refused(form, tmp_path, raises):
    written(tmp_path, b"1\n", "a")
    with raises(ValueError, "embedded null byte"):
        vk.JsonIntDescriptor().iter_json_lines(form(str(tmp_path / "a") + "\0.jsonl"))


class ReturnsStr:
    def read(self, size=-1):
        return "1\n"


class ReadRaises:
    def read(self, size=-1):
        raise OSError(5, "disk gone")


class ReadReturns:
    def __init__(self, result):
        self.result = result

    def read(self, size=-1):
        return self.result


class ReadintoReturns:
    def __init__(self, result):
        self.result = result

    def readinto(self, b):
        return self.result


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda p: open(p, "r"), TypeError, "a text-mode file cannot be read: open it in binary mode ('rb')"),
        (lambda p: io.StringIO("1\n"), TypeError,
         "a text-mode file cannot be read: open it in binary mode ('rb')"),
        (lambda p: 3, TypeError,
         "iter_json_lines() takes a path (str, bytes or os.PathLike) or a binary file object, not int"),
        (lambda p: None, TypeError,
         "iter_json_lines() takes a path (str, bytes or os.PathLike) or a binary file object, not NoneType"),
        (lambda p: Fspath(3), TypeError, "expected Fspath.__fspath__() to return str or bytes, not int"),
    ],
    ids=["open(r)", "StringIO", "int", "None", "PathLike to int"],
)
def test_sources_that_are_not_binary_files_nor_paths_are_refused(make, error, message, tmp_path, raises):
    given = make(written(tmp_path, b"1\n"))
    try:
        with raises(error, message):
            vk.JsonIntDescriptor().iter_json_lines(given)
    finally:
        if hasattr(given, "close"):
            given.close()


@pytest.mark.parametrize(
    "given, error, message",
    [
        (ReturnsStr(), TypeError, "read() returned str, not bytes: open the file in binary mode ('rb')"),
        (ReadRaises(), OSError, "[Errno 5] disk gone"),
        (ReadReturns(None), TypeError, "read() returned NoneType, not bytes"),
        (ReadReturns(b"1" * (CHUNK + 1)), ValueError,
         f"read() returned {CHUNK + 1} bytes, more than the {CHUNK} asked for"),
        (ReadintoReturns(None), TypeError, "readinto() returned NoneType, not int"),
        (ReadintoReturns(-1), ValueError, f"readinto() returned -1, outside 0..{CHUNK}"),
        (ReadintoReturns(CHUNK + 1), ValueError, f"readinto() returned {CHUNK + 1}, outside 0..{CHUNK}"),
    ],
    ids=["read returns str", "read raises", "read returns None", "read returns too much",
         "readinto returns None", "readinto below 0",
         "readinto past the buffer"],
)
def test_a_file_object_that_fails_raises_at_next_each_time(given, error, message, raises):
    reader = vk.JsonIntDescriptor().iter_json_lines(given)
    for _ in range(2):
        with raises(error, message):
            next(reader)


@pytest.mark.parametrize("kind", [bytearray, memoryview], ids=lambda k: k.__name__)
def test_read_may_return_any_bytes_like_object(kind):
    source = ReadOnly(b"1\n2\n")
    plain = source.read
    source.read = lambda size=-1: kind(plain(size))
    assert list(vk.JsonIntDescriptor().iter_json_lines(source)) == [1, 2]


def test_a_read_that_calls_back_into_the_reader_is_refused(raises):
    class Reentrant:
        def read(self, size=-1):
            return str(next(reader)).encode()

    reader = vk.JsonIntDescriptor().iter_json_lines(Reentrant())
    with raises(ValueError, "JsonLinesReader already executing"):
        next(reader)


def test_a_fifo_is_read_as_a_stream(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)

    def write():
        with open(fifo, "wb") as f:
            for i in range(3):
                f.write(b'{"i":%d}\n' % i)
                f.flush()

    writer = threading.Thread(target=write)
    writer.start()
    try:
        assert list(vk.JsonObjectDescriptor().iter_json_lines(fifo)) == [{"i": 0}, {"i": 1}, {"i": 2}]
    finally:
        writer.join()


# --------------------------------------------------------- memory and lifetime

class Endless:
    """Generates `size` bytes of JSON Lines on demand, keeping none of them."""

    LINE = b'{"id":12345,"name":"a name of some length","tags":["x","y","z"],"ok":true}\n'

    def __init__(self, size):
        self.left = size
        self.handed_out = 0

    def read(self, size=-1):
        n = min(size, self.left) // len(self.LINE) * len(self.LINE)
        self.left -= n
        self.handed_out += n
        return self.LINE * (n // len(self.LINE))


def test_memory_follows_the_chunk_and_the_line_not_the_file():
    size = (6 << 20) // len(Endless.LINE) * len(Endless.LINE)
    source = Endless(size)
    reader = vk.JsonObjectDescriptor().iter_json_lines(source)
    first = next(reader)
    assert first["id"] == 12345
    assert source.handed_out <= CHUNK  # nothing read ahead of the first chunk
    tracemalloc.start()
    try:
        count = 1 + sum(1 for _ in reader)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert count * len(Endless.LINE) == source.handed_out == size
    assert peak < 4 * CHUNK  # a chunk as bytes, a few values; never the 6 MiB at once


def test_the_reader_keeps_its_descriptor_and_file_alive():
    def reader():
        holder = vk.JsonObjectDescriptor()
        holder.from_json('{"m":{"a":0}}')
        return holder.get_member("m").iter_json_lines(io.BytesIO(b'{"a":1}\n{"a":2}\n'))

    r = reader()
    gc.collect()
    assert list(r) == [{"a": 1}, {"a": 2}]


def test_the_descriptor_may_be_used_between_lines(tmp_path):
    lines = [b'{"a":1}', b'{"a":2,"b":3}', b'{"a":4}']
    o = vk.JsonObjectDescriptor()
    twin = vk.JsonObjectDescriptor()  # the same calls, through from_json
    reader = o.iter_json_lines(written(tmp_path, b"\n".join(lines)))
    twin.from_json(lines[0])
    assert next(reader) == twin.to_python() == {"a": 1}
    for d in (o, twin):
        d.add_member("b", vk.get_descriptor(0))
        d.from_json('{"a":9,"b":9}')
    assert list(o.iter_json_lines(io.BytesIO(b'{"a":5}\n'))) == [{"a": 5}]
    twin.from_json('{"a":5}')
    for line in lines[1:]:
        twin.from_json(line)
        assert next(reader) == json.loads(line)
    assert o.to_json() == twin.to_json() == '{"a":4,"b":3}'
    with pytest.raises(StopIteration):
        next(reader)
    with pytest.raises(StopIteration):
        next(reader)


def test_the_reader_is_its_own_iterator_and_cannot_be_made_directly(raises):
    reader = vk.JsonNullDescriptor().iter_json_lines(io.BytesIO(b""))
    assert type(reader) is vk.JsonLinesReader
    assert iter(reader) is reader
    with raises(TypeError, "velkin2_core.JsonLinesReader: No constructor defined!"):
        vk.JsonLinesReader()


def test_iter_json_lines_takes_a_single_positional_argument(tmp_path):
    with pytest.raises(TypeError):
        vk.JsonIntDescriptor().iter_json_lines()
    with pytest.raises(TypeError):
        vk.JsonIntDescriptor().iter_json_lines(source=io.BytesIO(b""))


def test_lines_share_the_key_objects_of_their_member_names():
    long_name = "a member name longer than sixteen bytes"
    data = ('{"id":1,"%s":2}\n{"id":3,"%s":4}\n' % (long_name, long_name)).encode()
    first, second = vk.JsonVariantDescriptor().iter_json_lines(io.BytesIO(data))
    assert first == {"id": 1, long_name: 2} and second == {"id": 3, long_name: 4}
    assert all(a is b for a, b in zip(first, second))


def test_names_never_seen_again_are_read_right_past_any_cache():
    data = b"".join(b'{"name %d":%d,"x":0}\n' % (i, i) for i in range(40000))
    for i, value in enumerate(vk.JsonVariantDescriptor().iter_json_lines(io.BytesIO(data))):
        assert value == {f"name {i}": i, "x": 0}


# A reader over lines that each hold one name never seen before, of the given
# size. It reports how much the process grew (MiB of resident memory) and how
# much the Python objects still held after the lines grew (MiB, tracemalloc),
# or stops once it has grown far past the bound.
UNIQUE_NAMES = """
import json, os, sys, tracemalloc
import velkin2_core as vk

size, count = int(sys.argv[1]), int(sys.argv[2])
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_mib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE / 2**20


class UniqueNames:
    def __init__(self):
        self.made = 0
        self.left = b""

    def read(self, n):
        parts, length = [self.left], len(self.left)
        while length < n and self.made < count:
            name = b"%08d" % self.made + b"n" * (size - 8)
            parts.append(b'{"' + name + b'":%d}\\n' % self.made)
            length += len(parts[-1])
            self.made += 1
        text = b"".join(parts)
        self.left = text[n:]
        return text[:n]


reader = vk.JsonVariantDescriptor().iter_json_lines(UniqueNames())
for _ in range(10):
    next(reader)
tracemalloc.start()
start, held_at_start = rss_mib(), tracemalloc.get_traced_memory()[0]
peak = start
for i, value in enumerate(reader, 10):
    assert len(value) == 1 and value["%08d" % i + "n" * (size - 8)] == i
    del value
    if i % 64 == 0:
        peak = max(peak, rss_mib())
        if peak > start + 512:
            break
held = tracemalloc.get_traced_memory()[0] - held_at_start
print(json.dumps({"grown": max(peak, rss_mib()) - start, "held": held / 2**20}))
"""


@pytest.mark.skipif(asan_loaded(), reason="AddressSanitizer keeps freed memory in quarantine")
@pytest.mark.skipif(tsan_loaded(), reason="ThreadSanitizer's allocator holds freed memory")
@pytest.mark.parametrize("size, count", [(50_000, 2_000), (2_000, 20_000), (120, 40_000)],
                         ids=["50 KB names", "2 KB names", "120-byte names"])
def test_the_names_a_reader_keeps_are_bounded_in_bytes(size, count, run_python):
    done = run_python(UNIQUE_NAMES, size, count)
    assert done.returncode == 0, done.stderr
    memory = json.loads(done.stdout)
    # Lines that no longer exist keep nothing: a few lines' worth, and a
    # small cache of the short names.
    assert memory["grown"] < 16 and memory["held"] < 2, memory
