"""decode, validate and encode against their definition. decode: a deep
copy of the descriptor reads the text with from_json and gives to_python(),
less the members the text leaves out (at every level), in the text's order;
or the copy's error, with its message, position and path. validate raises
what decode raises and returns None where decode returns a value. encode: a
deep copy filled with from_python gives to_json_bytes(), less the members the
value leaves out, in the value's order; or the copy's error."""
import copy
import ctypes
import io
import json
import math
import re
import struct
import string
import threading

import pytest
from hypothesis import given, strategies as st

import velkin2_core as vc
from json_values import as_float32


# ---------------------------------------------------------------- oracle


def pairs_of(text):
    """The structure of a standard JSON text, objects as lists of pairs;
    None for a text that is not (a number such as .5 that the reader takes)."""
    try:
        if isinstance(text, (bytes, bytearray, memoryview)):
            text = bytes(text).decode("utf-8")
        # The reader takes a comma before a closing bracket.
        text = re.sub(r",\s*([}\]])", r"\1", text)
        return json.loads(text, object_pairs_hook=lambda pairs: ("object", pairs))
    except ValueError:
        return None


def only_held(value, held):
    """`value` less the members that `held` (the text's structure) leaves
    out, with each object's members in the text's order."""
    if isinstance(held, tuple) and held[0] == "object" and isinstance(value, dict):
        kept = {}
        for name, inner in held[1]:
            if name in value and name not in kept:
                kept[name] = only_held(value[name], inner)
        return kept
    if isinstance(held, list) and isinstance(value, list):
        return [only_held(v, h) for v, h in zip(value, held)]
    assert held is not None or not isinstance(value, dict), "the oracle needs standard JSON"
    return value


def outcome_of(run):
    try:
        return ("value", typed(run()))
    except vc.JsonReadError as e:
        return ("error", type(e), str(e), e.offset, e.line, e.column, e.path)
    except Exception as e:  # noqa: BLE001 - the type and message are compared
        return ("error", type(e), str(e))


def typed(value):
    """A form of a value that tells bool from int and 1.0 from 1, and keeps
    the order of a dict's members."""
    if isinstance(value, dict):
        return ("dict", [(k, typed(v)) for k, v in value.items()])
    if isinstance(value, list):
        return ("list", [typed(v) for v in value])
    if isinstance(value, float):
        return ("float", repr(value))
    return (type(value).__name__, value)


def expected_decode(descriptor, text):
    def run():
        twin = copy.deepcopy(descriptor)
        twin.from_json(bytes(text) if isinstance(text, memoryview) else text)
        return only_held(twin.to_python(), pairs_of(text))

    return outcome_of(run)


def check_decode(descriptor, text):
    before = descriptor.__getstate__()
    expected = expected_decode(descriptor, text)
    assert outcome_of(lambda: descriptor.decode(text)) == expected
    validated = outcome_of(lambda: descriptor.validate(text))
    if expected[0] == "value":
        assert validated == ("value", ("NoneType", None))
    else:
        assert validated == expected
    # A schema never changes.
    assert descriptor.__getstate__() == before
    return expected


# ---------------------------------------------------------------- schemas


def obj(*members, allow_undefined=True):
    o = vc.JsonObjectDescriptor()
    o.allow_undefined_members = allow_undefined
    for member in members:
        o.add_member(*member)
    return o


def lst(item=None, allow_null=True, items=()):
    lst_ = vc.JsonListDescriptor()
    if item is not None:
        lst_.set_item_descriptor(item)
    lst_.allow_null_values = allow_null
    for i in items:
        lst_ += i
    return lst_


def string_d(value=""):
    return vc.get_descriptor(value)


def int_d(value=0):
    return vc.get_descriptor(value)


def float_d(value=0.0):
    return vc.get_descriptor(float(value))


def bool_d(value=False):
    return vc.get_descriptor(value)


def record():
    return obj(("id", int_d(), True), ("name", string_d("nobody")), ("score", float_d(2.5)),
               ("active", bool_d()), ("tags", lst(string_d())), ("note", vc.JsonNullDescriptor()),
               allow_undefined=False)


SCHEMAS = {
    "learned object": lambda: vc.JsonObjectDescriptor(),
    "variant": lambda: vc.JsonVariantDescriptor(),
    "null": lambda: vc.JsonNullDescriptor(),
    "bool": lambda: bool_d(True),
    "int": lambda: int_d(5),
    "float": lambda: float_d(1.5),
    "string": lambda: string_d("x"),
    "plain list": lambda: lst(),
    "list of ints": lambda: lst(int_d()),
    "list of ints, no nulls": lambda: lst(int_d(), allow_null=False),
    "list with items": lambda: lst(items=[int_d(1), string_d("a")]),
    "list of variants": lambda: lst(vc.JsonVariantDescriptor()),
    "record": record,
    "record, undefined allowed": lambda: obj(("id", int_d(), True), ("name", string_d("a"))),
    "list of records": lambda: lst(record()),
    "list of lists of ints": lambda: lst(lst(int_d())),
    "object of list of records": lambda: obj(("rows", lst(record())), ("count", int_d(), True)),
    "nested learned": lambda: obj(("inner", vc.JsonObjectDescriptor()), ("n", int_d())),
    "nested checked": lambda: obj(("inner", obj(("a", int_d(), True), ("b", string_d("d")),
                                                allow_undefined=False)), ("n", int_d())),
    "record in list in record": lambda: obj(("items", lst(obj(("sub", lst(int_d())),
                                                              ("k", string_d("z")))))),
    "variant member": lambda: obj(("v", vc.JsonVariantDescriptor()), ("w", int_d(3))),
    "null member": lambda: obj(("z", vc.JsonNullDescriptor(), True)),
    "repeated member name": lambda: obj(("a", int_d()), ("a", string_d())),
}

DOCUMENTS = [
    # values of every kind
    "null", "true", "false", "0", "-7", "3.25", "-0", "1e3", ".5", '"text"', '""', '"\\u00e9\\n"',
    "[]", "[1, 2, 3]", "[null, 1, null]", "[[1], [2, 3], []]", '["a", 1, 2.5, true, null, {}]',
    "{}", '{"a": 1}', '{"b": "x", "a": 2}', '{"a": 1, "a": 2}', '{"a": null}',
    '{"a": {"b": {"c": [1, {"d": null}]}}}',
    # records
    '{"id": 7, "name": "Ada", "tags": ["a", "b"], "score": 1.5, "active": true}',
    '{"name": "Ada", "id": 7}', '{"id": 7, "note": null}', '{"id": 7, "note": 1}',
    '{"id": null}', '{"name": "x"}', '{"id": 1, "id": 2}', '{"id": 1, "extra": 2}',
    '{"id": 1, "extra": 2, "extra": 3}', '{"id": 1, "tags": null}', '{"id": 1, "tags": [null, "x"]}',
    '{"id": 1, "score": null, "name": null, "active": null}',
    # containers of records
    '[{"id": 1}, {"id": 2, "name": "b"}, null]', '[{"id": 1}, {"name": "b"}]', '[{"id": 1}, 5]',
    '{"rows": [{"id": 1, "tags": ["q"]}], "count": 1}', '{"rows": [], "count": null}',
    '{"rows": [{"id": 1}]}', '{"items": [{"sub": [1, "x", null]}, {"k": "y"}]}',
    '{"items": [{"sub": [1, 2], "k": "w"}, null]}',
    '{"inner": {"a": 1}, "n": 2}', '{"inner": {"b": "q"}, "n": 2}', '{"inner": {"a": 1, "c": 1}}',
    '{"inner": {}, "n": 1}', '{"inner": {"x": [1, {"y": 2}]}}', '{"inner": null, "n": null}',
    '{"v": [1, "a"], "w": 4}', '{"v": {"k": null}}', '{"w": null}', '{"z": null}', '{"z": 1}',
    '{"a": 5}', '{"a": "s"}',
    # malformed
    "", "   ", "nul", "[1, 2", "[1 2]", "{", '{"a" 1}', '{"a": 1,}', '{"a": }', "{1: 2}", "[,]",
    '"unterminated', '"bad \\q escape"', "tru", "-", "1.2.3", "99999999999999999999", "1e999",
    '{"a": [1, 2}', '[{"id": 1}, {"id": "x"}]', '{"rows": [{"id": 1, "tags": [1]}], "count": 1}',
    "[" * 1100 + "]" * 1100, '{"a":' * 1100 + "1" + "}" * 1100,
]


@pytest.mark.parametrize("schema", SCHEMAS)
@pytest.mark.parametrize("text", DOCUMENTS)
def test_decode_is_a_copy_read_less_the_members_left_out(schema, text):
    check_decode(SCHEMAS[schema](), text)


@pytest.mark.parametrize("schema", ["record", "learned object", "list of records", "variant"])
@pytest.mark.parametrize("kind", [str, bytes, bytearray, memoryview])
def test_every_text_type(schema, kind):
    for text in ['{"id": 7, "name": "Ada"}', '[{"id": 1}]', '{"id": "x"}']:
        data = text if kind is str else kind(text.encode())
        check_decode(SCHEMAS[schema](), data)


@pytest.mark.parametrize("method", ["decode", "validate", "errors"])
@pytest.mark.parametrize("argument, type_name", [(1, "int"), (None, "NoneType"), ([], "list")])
def test_other_argument_types_are_refused(raises, method, argument, type_name):
    with raises(TypeError,
                f"{method}() argument must be str, bytes, bytearray or memoryview, not {type_name}"):
        getattr(vc.JsonObjectDescriptor(), method)(argument)


@pytest.mark.parametrize("text, expected", [
    (b'"\xff"', "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"),
    (b'{"\xc3": 1}', "'utf-8' codec can't decode byte 0xc3 in position 0: unexpected end of data"),
    (b'["\xed\xa0\x80"]', "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"),
])
def test_text_that_is_not_utf8_fails_as_to_python_would(raises, text, expected):
    for schema in ["variant", "learned object", "plain list"]:
        check_decode(SCHEMAS[schema](), text)
    with raises(UnicodeDecodeError, expected):
        vc.JsonVariantDescriptor().decode(text)
    with raises(UnicodeDecodeError, expected):
        vc.JsonVariantDescriptor().validate(text)


def test_a_read_error_after_bad_utf8_comes_first(raises):
    with raises(vc.JsonReadError, "error converting to string") as info:
        lst(string_d()).decode(b'["\xff", 1]')
    assert (info.value.offset, info.value.path) == (6, "$[1]")
    with raises(vc.JsonReadError, "error converting to string"):
        lst(string_d()).validate(b'["\xff", 1]')


def test_a_null_member_and_a_learned_object_stay_for_the_call_only():
    schema = obj(("a", int_d(1)), ("inner", vc.JsonObjectDescriptor()))
    assert schema.decode('{"a": null, "inner": {"x": 1}}') == {"a": None, "inner": {"x": 1}}
    assert schema.decode('{"a": 2, "inner": {"y": "z"}}') == {"a": 2, "inner": {"y": "z"}}
    assert schema.to_python() == {"a": 1, "inner": {}}


def test_the_small_document():
    text = '{"id": 7, "name": "Ada", "tags": ["a", "b"], "score": 1.5, "active": true}'
    expected = {"id": 7, "name": "Ada", "tags": ["a", "b"], "score": 1.5, "active": True}
    learned = vc.JsonObjectDescriptor()
    for _ in range(3):
        assert learned.decode(text) == expected
    assert list(learned.decode(text)) == ["id", "name", "tags", "score", "active"]
    assert learned.to_json() == "{}"


def test_many_undefined_names_and_a_repeat_among_them(raises):
    names = [f"n{i}" for i in range(300)]
    text = "{" + ", ".join(f'"{n}": {i}' for i, n in enumerate(names)) + ', "n150": 0}'
    schema = obj(("id", int_d()))
    check_decode(schema, text)
    with raises(vc.JsonReadError, "duplicated definition found for member n150"):
        schema.decode(text)


def test_a_schema_with_many_members():
    members = [(f"m{i}", int_d(i), i % 7 == 0) for i in range(200)]
    schema = obj(*members)
    text = "{" + ", ".join(f'"m{i}": {i * 2}' for i in reversed(range(200)) if i % 3) + "}"
    check_decode(schema, text)
    text = "{" + ", ".join(f'"m{i}": {i * 2}' for i in range(200)) + "}"
    assert check_decode(schema, text)[0] == "value"


def test_threads_share_one_schema():
    schema = lst(record())
    text = json.dumps([{"id": i, "name": str(i), "tags": ["t"] * (i % 4)} for i in range(200)])
    expected = schema.decode(text)
    results = []

    def work():
        results.extend(schema.decode(text) == expected for _ in range(20))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 80


def test_reads_after_failed_reads_on_threads_that_come_and_go():
    # The module keeps what a read sets up from one read to the next: each
    # read still gives what a copy's read gives, whatever the read before it
    # left behind and whichever thread made it.
    schema = SCHEMAS["object of list of records"]()
    texts = ['{"rows": [{"id": 1, "tags": [1]}], "count": 1}', '{"a":' * 1100 + "1" + "}" * 1100,
             '{"rows": [{"id": 1, "tags": ["q"]}], "count": 1}', "{", '{"count": 2}']
    expected = [expected_decode(schema, text) for text in texts]
    seen = []

    def work():
        seen.append([outcome_of(lambda t=text: schema.decode(t)) for text in texts])

    for _ in range(3):
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
        work()
    assert seen == [expected] * 6


# ---------------------------------------------------------------- properties

names = st.sampled_from(["a", "b", "c", "id", "é", "long name"])

json_values = st.recursive(
    st.none() | st.booleans() | st.integers(-(2**63), 2**63 - 1)
    | st.floats(allow_nan=False, allow_infinity=False, width=32) | st.text(string.printable, max_size=5),
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(names, inner, max_size=4),
    max_leaves=12,
)


def schemas(depth=2):
    leaves = st.sampled_from([
        vc.JsonVariantDescriptor, vc.JsonNullDescriptor, lambda: bool_d(True), lambda: int_d(3),
        lambda: float_d(0.5), lambda: string_d("s"), vc.JsonObjectDescriptor, lst,
    ]).map(lambda make: make())
    if depth == 0:
        return leaves

    inner = schemas(depth - 1)
    objects = st.builds(
        lambda members, strict: obj(*members, allow_undefined=not strict),
        st.lists(st.tuples(names, inner, st.booleans()), max_size=4), st.booleans())
    lists = st.builds(lambda item, nulls: lst(item, allow_null=nulls), st.none() | inner, st.booleans())
    return leaves | objects | lists


@given(schemas(), json_values)
def test_decode_matches_a_copy_read(schema, value):
    check_decode(schema, json.dumps(value))


@given(schemas(), json_values)
def test_decode_matches_a_copy_read_of_the_schema_own_value(schema, value):
    # Documents shaped like the schema fail less often.
    check_decode(schema, schema.to_json())
    check_decode(schema, json.dumps([value, value]))


# ---------------------------------------------------------------- encode


class Raw(str):
    """A number's text as the writer wrote it."""


def parsed_output(data):
    return json.loads(data, object_pairs_hook=lambda pairs: ("object", pairs),
                      parse_int=Raw, parse_float=Raw)


def only_given(parsed, value):
    """The parsed output less the members `value` leaves out, in the
    value's order."""
    if isinstance(parsed, tuple) and parsed[0] == "object" and isinstance(value, dict):
        written = {}
        for k, v in parsed[1]:
            written.setdefault(k, v)  # of repeated names, the first member is the one filled
        return ("object", [(k, only_given(written[k], v)) for k, v in value.items() if k in written])
    if isinstance(parsed, list) and isinstance(value, (list, tuple)):
        return [only_given(p, v) for p, v in zip(parsed, value)]
    return parsed


def written(parsed):
    """The text the core's writer gives for a parsed output."""
    if isinstance(parsed, Raw):
        return parsed.encode()
    if parsed is None:
        return b"null"
    if isinstance(parsed, bool):
        return b"true" if parsed else b"false"
    if isinstance(parsed, str):
        return vc.get_descriptor(parsed).to_json_bytes()
    if isinstance(parsed, list):
        return b"[" + b",".join(written(p) for p in parsed) + b"]"
    return b"{" + b",".join(written(k) + b":" + written(v) for k, v in parsed[1]) + b"}"


def expected_encode(descriptor, value):
    def run():
        twin = copy.deepcopy(descriptor)
        twin.from_python(value)
        return written(only_given(parsed_output(twin.to_json_bytes()), value))

    return outcome_of(run)


def check_encode(descriptor, value):
    before = descriptor.__getstate__()
    expected = expected_encode(descriptor, value)
    got = outcome_of(lambda: descriptor.encode(value))
    assert got == expected
    assert descriptor.__getstate__() == before
    return expected


VALUES = [
    None, True, False, 0, -7, 2**63 - 1, 2**63, -(2**63) - 1, 1.5, -0.0, 0.1, 1e30, 1e300,
    float("nan"), float("inf"), "", "text", "é\n\"\\\x01", "\ud800", 1 + 2j, b"bytes", {1, 2},
    [], [1, None, 2], (1, "a"), [[1], [2, 3], []], ["a", 1, 2.5, True, None, {}],
    {}, {"a": 1}, {"b": "x", "a": 2}, {"a": None}, {"a": {"b": {"c": [1, {"d": None}]}}},
    {1: 2}, {"a": {1, 2}},
    {"id": 7, "name": "Ada", "tags": ["a", "b"], "score": 1.5, "active": True},
    {"name": "Ada", "id": 7}, {"id": 7, "note": None}, {"id": 7, "note": 1}, {"id": None},
    {"name": "x"}, {"id": 1, "extra": 2}, {"id": 1, "tags": None}, {"id": 1, "tags": [None, "x"]},
    {"id": 1, "score": None, "name": None, "active": None}, {"id": True}, {"id": 1.0},
    [{"id": 1}, {"id": 2, "name": "b"}, None], [{"id": 1}, {"name": "b"}], [{"id": 1}, 5],
    {"rows": [{"id": 1, "tags": ["q"]}], "count": 1}, {"rows": [], "count": None}, {"rows": [{"id": 1}]},
    {"items": [{"sub": [1, "x", None]}, {"k": "y"}]}, {"items": [{"sub": (1, 2), "k": "w"}, None]},
    {"inner": {"a": 1}, "n": 2}, {"inner": {"b": "q"}, "n": 2}, {"inner": {"a": 1, "c": 1}},
    {"inner": {}, "n": 1}, {"inner": {"x": [1, {"y": 2}]}}, {"inner": None, "n": None},
    {"v": [1, "a"], "w": 4}, {"v": {"k": None}}, {"w": None}, {"z": None}, {"z": 1}, {"a": 5},
    {"a": "s"}, {"id": 1, "tags": ["x", 2]}, {"rows": [{"id": 1, "tags": [1]}], "count": 1},
]


def nested(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


@pytest.mark.parametrize("schema", SCHEMAS)
@pytest.mark.parametrize("value", VALUES + [nested(1100)],
                         ids=[repr(v)[:60] for v in VALUES] + ["1100 nested lists"])
def test_encode_is_a_copy_filled_less_the_members_left_out(schema, value):
    check_encode(SCHEMAS[schema](), value)


def test_encode_of_texts_on_either_side_of_the_first_buffer():
    # Short texts are written apart and made into bytes once whole; longer
    # ones move on into a bytes object as they grow: each is the same text,
    # whatever size the text before it had.
    variant = vc.JsonVariantDescriptor()
    values = [["ab" * 4] * n for n in (1, 45, 46, 47, 48, 400, 2)] + ["x" * n for n in (508, 509, 510, 511)]
    values += [{"k": ["é" * 90, list(range(60))]}, ""]
    for value in values + values[::-1]:
        assert check_encode(variant, value)[0] == "value"


def test_encode_examples(raises):
    schema = record()
    assert schema.encode({"name": "Ada", "id": 7}) == b'{"name":"Ada","id":7}'
    assert schema.encode({"id": 1, "score": 0.1}) == b'{"id":1,"score":0.1}'
    assert vc.JsonVariantDescriptor().encode([1, 2.5, None, "x"]) == b'[1,2.5,null,"x"]'
    with raises(vc.JsonReadError, "member id is mandatory.") as info:
        schema.encode({"name": "Ada"})
    assert (info.value.offset, info.value.path) == (0, "$.id")
    with raises(TypeError, "cannot fill from a value of type set at $.tags"):
        schema.encode({"id": 1, "tags": {"a"}})
    assert schema.to_json() == '{"id":0,"name":"nobody","score":2.5,"active":false,"tags":[],"note":null}'


def utf8_kept_inside(text):
    """`text`, made to keep its UTF-8 form inside it, as CPython does once
    something asks a str for it (other JSON writers do)."""
    ctypes.pythonapi.PyUnicode_AsUTF8.restype = ctypes.c_char_p
    ctypes.pythonapi.PyUnicode_AsUTF8.argtypes = [ctypes.py_object]
    assert ctypes.pythonapi.PyUnicode_AsUTF8(text) == text.encode()
    return text


@pytest.mark.parametrize("text", ["caf\u00e9", "\u65e5\u672c\u8a9e", "\U0001f600 \\ \"x\"", "a\u00e9\u20ac\U0001f600"])
def test_encode_of_a_str_keeping_its_utf8_gives_the_same_bytes(text):
    value = {"k\u00e9y" + text: [text, text * 3]}
    expected = vc.JsonVariantDescriptor().encode(value)
    for key, items in value.items():
        utf8_kept_inside(key)
        for item in items:
            utf8_kept_inside(item)
    assert vc.JsonVariantDescriptor().encode(value) == expected
    assert json.loads(expected) == value


@given(schemas(), json_values)
def test_encode_matches_a_copy_fill(schema, value):
    check_encode(schema, value)
    check_encode(schema, [value, (value,)])


class Text(str):
    pass


class Whole(int):
    pass


class Members(dict):
    pass


def strings_around_blocks():
    """Strs of each width whose plain ASCII runs end just before, at and
    just after the blocks of 8 and 16 characters that are copied at once,
    with what must be escaped at the edges."""
    made = []
    for wide in ("\u00e9", "\u65e5", "\U0001f600"):
        for run in (0, 1, 7, 8, 9, 15, 16, 17, 31, 33):
            for stop in ("", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", " ", wide):
                made.append(wide + "a" * run + stop + "b" * (run // 2) + wide)
    return made


@pytest.mark.parametrize("text", strings_around_blocks())
def test_encode_of_a_str_of_each_width_is_escaped_as_utf8(text):
    expected = json.dumps(text, ensure_ascii=False).encode()
    descriptor = vc.JsonVariantDescriptor()
    assert descriptor.encode(text) == expected
    assert descriptor.encode({text: text}) == b"{" + expected + b":" + expected + b"}"
    check_encode(descriptor, {text: [text]})


@pytest.mark.parametrize("text", ["\u00e9" * 5000 + "\n" * 3000, "x" * 4095 + "\u65e5" + '"' * 4097,
                                  "\U0001f600" * 4097 + "\\"])
def test_encode_of_a_long_str_that_is_not_ascii(text):
    assert vc.JsonVariantDescriptor().encode([text]) == json.dumps([text], ensure_ascii=False).encode()


@pytest.mark.parametrize("value, expected", [
    (Text("a\u00e9\n"), b'"a\xc3\xa9\\n"'),
    ({Text("k\u00e9"): Text("v")}, b'{"k\xc3\xa9":"v"}'),
    (Whole(-5), b"-5"),
    ([3.4028235677973362e38, -3.4028235e38, 1e-46, -1e-46], b"[3.4028235e+38,-3.4028235e+38,0,-0]"),
    (Members(a=1, b=[True, False, 1, 0]), b'{"a":1,"b":[true,false,1,0]}'),
    ([0, 1, -1, 9, 10, 99, 100, 2**30 - 1, 2**30, -(2**30), 2**31, 2**32 - 1, 2**32, 2**60 - 1, 2**60,
      -(2**60), 10**19 // 10, 2**63 - 1, -(2**63)],
     b"[0,1,-1,9,10,99,100,1073741823,1073741824,-1073741824,2147483648,4294967295,4294967296,"
     b"1152921504606846975,1152921504606846976,-1152921504606846976,1000000000000000000,"
     b"9223372036854775807,-9223372036854775808]"),
    ([12.375, 100000.5, 999999.5, 123456.7, 0.000123, -2.5e-7, 1e-4, 1e-5, 99999.99, 1234567.0,
      16777217.0, 3.4028234663852886e38, 1.401298464324817e-45, 1.1754943508222875e-38, 0.3, 2.0**-20],
     b"[12.375,100000.5,999999.5,123456.7,0.000123,-2.5e-07,0.0001,1e-05,99999.99,1.234567e+06,"
     b"1.6777216e+07,3.4028235e+38,1e-45,1.1754944e-38,0.3,9.536743e-07]"),
])
def test_encode_exact_outputs(value, expected):
    descriptor = vc.JsonVariantDescriptor()
    assert descriptor.encode(value) == expected
    check_encode(descriptor, value)


def float_of_bits(pattern):
    return struct.unpack("<f", struct.pack("<I", pattern))[0]


def bits_of_float(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def around(value):
    """The float nearest value and its neighbours below and above."""
    pattern = bits_of_float(as_float32(value))
    return [float_of_bits(pattern - 1), float_of_bits(pattern), float_of_bits(pattern + 1)]


def first_digit_place(digits):
    """The decimal exponent of the first significant digit of a number written without one."""
    whole, _, fraction = digits.partition(b".")
    if whole != b"0":
        return len(whole) - 1
    return -(len(fraction) - len(fraction.lstrip(b"0"))) - 1


def writers_agree(text):
    """The tree writes the float text back as encode wrote it."""
    tree = vc.JsonVariantDescriptor()
    tree.from_json(text)
    assert tree.to_json_bytes() == text
    assert tree.to_json() == text.decode()


FLOAT_EDGES = [
    ([0.0, -0.0], b"[0,-0]"),
    ([float_of_bits(1), float_of_bits(2), float_of_bits(3), float_of_bits(0x7FFFFF)],
     b"[1e-45,3e-45,4e-45,1.1754942e-38]"),
    ([float_of_bits(0x800000), float_of_bits(0x800001), -float_of_bits(0x800000)],
     b"[1.1754944e-38,1.1754945e-38,-1.1754944e-38]"),
    ([float_of_bits(0x7F7FFFFF), -float_of_bits(0x7F7FFFFF), float_of_bits(0x7F7FFFFE)],
     b"[3.4028235e+38,-3.4028235e+38,3.4028233e+38]"),
    ([2.0**24 - 1, 2.0**24, 2.0**24 + 2, 2.0**23, 0.5], b"[1.6777215e+07,1.6777216e+07,1.6777218e+07,8.388608e+06,0.5]"),
    (around(1e-5), b"[9.999999e-06,1e-05,1.0000001e-05]"),
    (around(1e-4), b"[9.999999e-05,0.0001,0.000100000005]"),
    (around(1e5), b"[99999.99,100000,100000.01]"),
    (around(1e6), b"[999999.94,1e+06,1.00000006e+06]"),
    (around(1e7), b"[9.999999e+06,1e+07,1.0000001e+07]"),
    (around(1e8), b"[9.999999e+07,1e+08,1.0000001e+08]"),
    (around(1e9), b"[9.9999994e+08,1e+09,1.00000006e+09]"),
    (around(1e10), b"[9.999999e+09,1e+10,1.0000001e+10]"),
    (around(1e38), b"[9.999999e+37,1e+38,1.0000001e+38]"),
    ([-123.456, 0.001234, -98765.43, 1.5e-3, 12345678.0], b"[-123.456,0.001234,-98765.43,0.0015,1.2345678e+07]"),
]


@pytest.mark.parametrize("value, expected", FLOAT_EDGES, ids=lambda x: repr(x)[:40])
def test_encode_floats_at_the_edges_of_each_layout_and_of_the_range(value, expected):
    assert vc.JsonVariantDescriptor().encode(value) == expected
    writers_agree(expected)


@pytest.mark.parametrize("exponent", range(-45, 39))
def test_encode_floats_around_each_power_of_ten_read_back_exactly(exponent):
    values = [f for f in around(10.0**exponent) if f != 0 and not math.isinf(f)]
    values += [-f for f in values]
    text = vc.JsonVariantDescriptor().encode(values)
    back = json.loads(text)
    assert [bits_of_float(f) for f in back] == [bits_of_float(f) for f in values]
    for number in text[1:-1].split(b","):
        digits, _, power = number.lstrip(b"-").partition(b"e")
        # The exponent form exactly when the first digit's place is below -4 or at least 6.
        place = int(power) if power else first_digit_place(digits)
        assert (place < -4 or place >= 6) == bool(power), number
    writers_agree(text)


INT_EDGES = sorted({sign * v for k in range(1, 19) for v in (10**k - 1, 10**k, 10**k + 1) for sign in (1, -1)}
                   | {0, 2**32 - 1, 2**32, -(2**32), 2**63 - 1, -(2**63), -(2**63) + 1, 10**18 * 9})


def test_encode_ints_at_each_digit_count_and_the_int64_bounds():
    text = vc.JsonVariantDescriptor().encode(INT_EDGES)
    assert text == ("[" + ",".join(str(v) for v in INT_EDGES) + "]").encode()
    writers_agree(text)


@pytest.mark.parametrize("value, error, message, path", [
    (2**63, vc.JsonReadError, "error converting to int", "$"),
    ([1, -(2**63) - 1], vc.JsonReadError, "error converting to int", "$[1]"),
    ({"a": 1, 2: 3}, TypeError, "cannot fill from a dict key of type int at $", None),
    ({"a": {(1,): 3}}, TypeError, "cannot fill from a dict key of type tuple at $.a", None),
    (["ok", "\u00e9\udc00"], ValueError, "cannot fill from a str holding the surrogate U+DC00 at $[1]", None),
    ({"\ud800": 1}, ValueError, "cannot fill from a str holding the surrogate U+D800 at $", None),
    ([3.4028235677973366e38], vc.JsonReadError, "error converting to double", "$[0]"),
    ({"f": [-3.4028236e38]}, vc.JsonReadError, "error converting to double", "$.f[0]"),
])
def test_encode_fast_paths_refuse_as_from_python(raises, value, error, message, path):
    descriptor = vc.JsonVariantDescriptor()
    with raises(error, message) as info:
        descriptor.encode(value)
    if path is not None:
        assert info.value.path == path
    check_encode(descriptor, value)


class Slots:
    def __init__(self):
        self.a = 1
        self.b = "x"


def dict_with_deleted_entries():
    made = {f"k{i}": i for i in range(20)}
    for i in range(0, 20, 3):
        del made[f"k{i}"]
    made["late"] = [made.pop("k1")]
    return made


@pytest.mark.parametrize("make", [
    dict_with_deleted_entries,
    lambda: Slots().__dict__,
    lambda: {Text("sub"): 1, "plain": {Text("k"): [2]}},
    lambda: {"a": 1, "b": {"c": {}, "d": {"e": None}}},
    lambda: Members({"m": Members(n=[Members()])}),
], ids=["deleted entries", "instance dict", "str subclass keys", "nested", "dict subclasses"])
def test_encode_of_dicts_of_each_layout(make):
    value = make()
    descriptor = vc.JsonVariantDescriptor()
    assert descriptor.encode(value) == json.dumps(value, separators=(",", ":")).encode()
    assert descriptor.encode([value, {"v": value}]) == json.dumps([value, {"v": value}],
                                                                  separators=(",", ":")).encode()
    check_encode(descriptor, value)
    check_encode(vc.JsonObjectDescriptor(), {"v": value})


def nested_in(depth, inner):
    value = inner
    for _ in range(depth):
        value = [value]
    return value


# Values of any kind below a schema's own levels, which encode writes
# without the schema's steps: depth counted across both, errors and paths.
VALUES_BELOW_A_SCHEMA = [
    {"inner": nested(200), "n": 1}, {"inner": nested(1024)}, {"inner": nested(1030)},
    {"v": nested(1024), "w": 1}, [{"id": 1, "tags": [nested(1023)]}],
    {"v": nested_in(150, {"deep": nested(2)})}, {"v": nested_in(1021, {"deep": nested(3)})},
    {"v": [1, {"b": 2**64}]}, {"v": [1.0, 1e39]}, {"v": [-1e39]}, {"v": [{"b": float("nan")}]},
    {"v": {"k": [{"x": {3}}]}}, {"v": [{"k\u00e9": "\udfff"}]}, {"v": {"ok": 1, 5: 2}},
    {"inner": {"x": [1e-46, -1e-46, 3.5, True, None, "s"]}, "n": 2},
]


@pytest.mark.parametrize("schema", SCHEMAS)
@pytest.mark.parametrize("value", VALUES_BELOW_A_SCHEMA,
                         ids=[f"value {i}" for i in range(len(VALUES_BELOW_A_SCHEMA))])
def test_encode_of_values_of_any_kind_below_a_schema(schema, value):
    check_encode(SCHEMAS[schema](), value)


def test_encode_depth_bound_below_a_learned_member(raises):
    descriptor = vc.JsonObjectDescriptor()
    assert descriptor.encode({"a": nested(1023)}) == b'{"a":' + b"[" * 1023 + b"1" + b"]" * 1023 + b"}"
    with raises(vc.JsonReadError, "format error: nesting too deep") as info:
        descriptor.encode({"a": nested(1024)})
    assert info.value.path == "$.a" + "[0]" * 1023


# ---------------------------------------------------------------- decode_lines


def line_outcomes(reader):
    outcomes = []
    while True:
        try:
            outcomes.append(("value", typed(next(reader))))
        except StopIteration:
            return outcomes
        except vc.JsonReadError as e:
            outcomes.append(("error", str(e), e.offset, e.line, e.column, e.path))
        except Exception as e:  # noqa: BLE001 - the type and message are compared
            outcomes.append(("error", type(e), str(e)))


def masked(text, keep):
    """`text` with every line but line `keep` (0-based) blanked to spaces of
    its length, so that offsets and line numbers stay."""
    lines = text.split(b"\n")
    return b"\n".join(line if i == keep else b" " * len(line) for i, line in enumerate(lines))


def expected_lines(descriptor, text, tmp_path):
    """Each line as a fresh copy reads it alone through iter_json_lines, at
    its own place in the text."""
    outcomes = []
    for i, line in enumerate(text.split(b"\n")):
        if not line.strip():
            continue
        path = tmp_path / f"line{i}.jsonl"
        path.write_bytes(masked(text, i))
        twin = copy.deepcopy(descriptor)
        outcomes.extend(
            (o[0], only_held(from_typed(o[1]), pairs_of(line.decode("utf-8", "replace"))))
            if o[0] == "value" else o
            for o in line_outcomes(twin.iter_json_lines(str(path))))
    return [(o[0], typed(o[1])) if o[0] == "value" else o for o in outcomes]


def from_typed(form):
    kind, inner = form
    if kind == "dict":
        return {k: from_typed(v) for k, v in inner}
    if kind == "list":
        return [from_typed(v) for v in inner]
    if kind == "float":
        return float(inner)
    return inner


LINES = (
    b'{"id": 1, "name": "a"}\n'
    b"\n"
    b'{"id": 2, "tags": ["x"]}\r\n'
    b'   \n'
    b'{"name": "no id"}\n'
    b'{"id": 3, "extra": 1}\n'
    b'[1, 2\n'
    b'{"id": 4, "note": null}\n'
    b'{"id": 6} {"id": 7}\n'
    b'{"id": 8}\t ,\n'
    b'{"id": 9} \t \r\n'
    b'{"id": 5, "name": null}'
)


@pytest.mark.parametrize("schema", ["record", "record, undefined allowed", "learned object",
                                    "variant", "nested learned", "int"])
def test_decode_lines_reads_each_line_as_decode_would(schema, tmp_path):
    descriptor = SCHEMAS[schema]()
    before = descriptor.__getstate__()
    path = tmp_path / "all.jsonl"
    path.write_bytes(LINES)
    expected = expected_lines(descriptor, LINES, tmp_path)
    assert line_outcomes(descriptor.decode_lines(str(path))) == expected
    assert line_outcomes(descriptor.decode_lines(io.BytesIO(LINES))) == expected
    assert descriptor.__getstate__() == before


def test_decode_lines_errors_name_the_file(tmp_path):
    path = tmp_path / "bad.jsonl"
    path.write_bytes(b'{"id": 1}\n{"id": "x"}\n')
    reader = record().decode_lines(str(path))
    assert next(reader) == {"id": 1}
    with pytest.raises(vc.JsonReadError) as info:
        next(reader)
    error = info.value
    assert (str(error), error.offset, error.line, error.column, error.path, error.filename) == (
        "error converting to int", 17, 2, 8, "$.id", str(path))
    assert list(reader) == []


def test_decode_lines_learns_for_each_line_only(tmp_path):
    learned = vc.JsonObjectDescriptor()
    lines = b'{"a": 1}\n{"b": [2]}\n{"a": "x", "a": 3}\n'
    assert list(learned.decode_lines(io.BytesIO(lines))) == [{"a": 1}, {"b": [2]}, {"a": "x"}]
    assert learned.to_json() == "{}"


def test_decode_lines_with_bad_utf8_fails_for_that_line_only(raises):
    reader = vc.JsonVariantDescriptor().decode_lines(io.BytesIO(b'"\xff"\n"ok"\n'))
    with raises(UnicodeDecodeError,
                "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"):
        next(reader)
    assert list(reader) == ["ok"]


@pytest.mark.parametrize("method", ["iter_json_lines", "decode_lines"])
def test_bad_utf8_in_a_line_tells_its_place(method, tmp_path):
    path = tmp_path / "bad.jsonl"
    path.write_bytes(b'"ok"\n["\xff"]\n')
    reader = getattr(vc.JsonVariantDescriptor(), method)(str(path))
    assert next(reader) == "ok"
    with pytest.raises(UnicodeDecodeError) as info:
        next(reader)
    assert (info.value.line, info.value.offset, info.value.filename) == (2, 5, str(path))


@pytest.mark.parametrize("text, offset", [(b'"\xff" 1\n', 4), (b'{"\xff": 1} x\n', 9),
                                          (b'["\xff"]]\n', 5)])
def test_text_after_a_line_value_comes_before_bad_utf8(text, offset):
    tree = line_outcomes(vc.JsonVariantDescriptor().iter_json_lines(io.BytesIO(text)))
    assert line_outcomes(vc.JsonVariantDescriptor().decode_lines(io.BytesIO(text))) == tree
    assert tree == [("error", "format error: text after the value", offset, 1, offset + 1, "$")]


def test_a_python_subclass_decodes_as_its_class():
    class Record(vc.JsonObjectDescriptor):
        pass

    schema = Record()
    schema.add_member("id", int_d(), True)
    assert schema.decode('{"id": 3}') == {"id": 3}
    schema.validate('{"id": 3}')
    with pytest.raises(vc.JsonReadError):
        schema.validate("{}")
    assert schema.encode({"id": 4}) == b'{"id":4}'


# ---------------------------------------------------------------- members found by place
#
# Members of a schema are looked up by name with an inlined compare, and
# their str keys are found by the member's place in the schema, checked
# against the name: these must give what the copy's read gives whatever
# the names, their order, and the schemas decoded before.


def names_differing_at_each_byte(size):
    base = "".join(string.ascii_lowercase[i % 26] for i in range(size))
    return [base] + [base[:i] + "#" + base[i + 1:] for i in range(size)]


def members_of(names, value=int_d, allow_undefined=True):
    return obj(*[(name, value()) for name in names], allow_undefined=allow_undefined)


@pytest.mark.parametrize("size", list(range(0, 21)) + [31, 64, 65, 200])
def test_names_that_differ_in_one_byte_find_their_own_member(size):
    names = names_differing_at_each_byte(size)
    schema = obj(*[(name, int_d(), False) for name in names], allow_undefined=False)
    for i, name in enumerate(names):
        text = json.dumps({name: i})
        check_decode(schema, text)
        assert schema.decode(text) == {name: i}
    # In reverse, all at once.
    check_decode(schema, json.dumps({name: i for i, name in reversed(list(enumerate(names)))}))


@pytest.mark.parametrize("text", [
    '{"a": 1}', '{"a": "x"}', '{"a": 1, "a": 2}', '{"b": 2, "a": 1}', '{"a": 1, "b": 2, "c": 3}',
])
def test_a_schema_holding_a_name_twice_reads_its_first_member(text):
    schema = obj(("a", int_d()), ("b", int_d()), ("a", string_d()), allow_undefined=False)
    check_decode(schema, text)


def test_a_name_twice_in_the_schema_keeps_its_first_member_after_reads_in_order():
    schema = obj(("a", int_d()), ("b", int_d()), ("a", string_d()))
    assert schema.decode('{"a": 1, "b": 2}') == {"a": 1, "b": 2}
    with pytest.raises(vc.JsonReadError) as info:
        schema.decode('{"b": 2, "a": "x"}')
    assert (str(info.value), info.value.offset, info.value.column, info.value.path) == (
        "error converting to int", 14, 15, "$.a")


@pytest.mark.parametrize("text", [
    '{"id": 1, "name": "x", "score": 1.5, "active": true, "tags": [], "note": null}',
    '{"note": null, "tags": ["a"], "active": false, "score": 2, "name": "y", "id": 2}',
    '{"name": "x", "id": 3}',
    '{"id": 4, "id": 5}',
    '{"id": 6, "zzz": 1}',
    '{"id": 7, "name": "x", "zzz": 1}',
    '{"name": "x", "zzz": 1, "id": 8}',
    '{"id": 9, "n\\u0061me": "escaped"}',
])
def test_a_strict_record_in_any_order(text):
    schema = record()
    check_decode(schema, text)


def test_a_strict_object_refuses_an_undefined_name_after_a_hit():
    schema = record()
    assert schema.decode('{"id": 1, "name": "x"}') == {"id": 1, "name": "x"}
    with pytest.raises(vc.JsonReadError) as info:
        schema.decode('{"id": 1, "name": "x", "nam": 2}')
    assert (str(info.value), info.value.offset, info.value.column, info.value.path) == (
        "member nam is not defined.", 30, 31, "$.nam")


@pytest.mark.parametrize("count", [5, 64, 65, 1500])
def test_many_members_in_a_shuffled_order(count):
    names = [f"member{i}" for i in range(count)]
    schema = members_of(names, allow_undefined=False)
    shuffled = names[1::2] + names[::2]
    for order in (names, shuffled, names[::-1]):
        text = json.dumps({name: i for i, name in enumerate(order)})
        check_decode(schema, text)
        assert list(schema.decode(text)) == order


def test_schemas_decoded_in_turn_keep_their_own_names():
    first = members_of(["alpha", "beta", "gamma"])
    second = members_of(["one", "two", "three"])
    for _ in range(3):
        assert first.decode('{"alpha": 1, "beta": 2, "gamma": 3}') == {"alpha": 1, "beta": 2, "gamma": 3}
        assert second.decode('{"one": 1, "two": 2, "three": 3}') == {"one": 1, "two": 2, "three": 3}
        assert second.decode('{"three": 3, "one": 1}') == {"three": 3, "one": 1}


def test_schemas_made_and_dropped_one_after_another_give_their_own_names():
    # A new schema may take the memory of one dropped before it.
    for i in range(300):
        names = [f"n{i}", f"other{i}", "shared"]
        schema = members_of(names, allow_undefined=False)
        text = json.dumps({name: k for k, name in enumerate(names)})
        assert schema.decode(text) == {name: k for k, name in enumerate(names)}
        del schema


def test_a_schema_changed_between_decodes_gives_its_new_names():
    schema = members_of(["a", "b"])
    assert schema.decode('{"a": 1, "b": 2}') == {"a": 1, "b": 2}
    changed = vc.JsonObjectDescriptor()
    changed.add_member("c", int_d())
    changed.add_member("a", int_d())
    schema.set_members(changed.get_members())
    check_decode(schema, '{"a": 1, "b": 2, "c": 3}')
    check_decode(schema, '{"c": 3, "a": 1}')


@pytest.mark.parametrize("names", [
    ["caf\u00e9", "na\u00efve", "x"],
    ["\u65e5\u672c", "\U0001f600", "plain"],
    ["k" * 64, "k" * 65, "k" * 200, "k" * 63],
])
def test_names_not_ascii_or_long(names):
    schema = members_of(names)
    for _ in range(2):
        text = json.dumps({name: i for i, name in enumerate(names)}, ensure_ascii=False)
        check_decode(schema, text)
        check_decode(schema, json.dumps({name: i for i, name in enumerate(reversed(names))}))
