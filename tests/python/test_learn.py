"""velkin2_core.learn: one schema for a whole sample, from every kind of
source, and the errors of a source that cannot be learned from."""
import io
import json
import pathlib

import jsonschema
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velkin2_core as vk

KINDS = {"integer": "int", "number": "float", "string": "str", "boolean": "bool"}


def describe(descriptor):
    """A compact, exact picture of what the descriptor reads, from its JSON
    Schema: scalars by kind, "any", {name:..., name?:...} ("?" an optional
    member, "!{" an object that refuses undefined members), [item], and
    "|null" after an item that may be null."""
    schema = json.loads(descriptor.to_json_schema())
    del schema["$schema"]
    return shape(schema, member=True)


def shape(schema, member=False):
    if schema in ({}, {"not": {"type": "null"}}):
        return "any"
    types = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
    (kind,) = [t for t in types if t != "null"]
    if kind == "object":
        required = schema.get("required", [])
        members = ",".join(f"{name}{'' if name in required else '?'}:{shape(sub, member=True)}"
                           for name, sub in schema.get("properties", {}).items())
        text = ("!{" if schema.get("additionalProperties") is False else "{") + members + "}"
    elif kind == "array":
        text = "[" + shape(schema["items"]) + "]"
    else:
        text = KINDS[kind]
    return text + ("|null" if "null" in types and not member else "")


def as_texts(documents):
    return [json.dumps(d) for d in documents]


def as_bytes(documents):
    return tuple(json.dumps(d).encode() for d in documents)


def as_values(documents):
    return iter(documents)


def as_lines(documents):
    return io.BytesIO(b"\n".join(json.dumps(d).encode() for d in documents) + b"\n")


SOURCES = [as_texts, as_bytes, as_values, as_lines]

MERGES = [
    ("present everywhere: mandatory", [{"a": 1}, {"a": 2}], "{a:int}"),
    ("absent once: optional", [{"a": 1, "b": "x"}, {"a": 2}], "{a:int,b?:str}"),
    ("null once: optional", [{"a": 1}, {"a": None}], "{a?:int}"),
    ("only null: any", [{"a": None}, {"a": None}], "{a?:any}"),
    ("int and float: float", [{"a": 1}, {"a": 1.5}], "{a:float}"),
    ("int and str: any", [{"a": 1}, {"a": "x"}], "{a:any}"),
    ("bool and int: any", [{"a": True}, {"a": 1}], "{a:any}"),
    ("list and object: any", [{"a": []}, {"a": {}}], "{a:any}"),
    ("nested objects merge", [{"u": {"id": 1, "n": "a"}}, {"u": {"id": 2, "e": True}}],
     "{u:{id:int,n?:str,e?:bool}}"),
    ("nested object null once", [{"u": {"id": 1}}, {"u": None}], "{u?:{id:int}}"),
    ("names in first-seen order", [{"b": 1, "a": 2}, {"c": 3, "a": 4, "b": 5}],
     "{b:int,a:int,c?:int}"),
    ("items merge", [[1, 2.5], [3]], "[float]"),
    ("a null item allows null", [[1, None]], "[int|null]"),
    ("items of objects merge", [[{"a": 1}, {"a": 2, "b": "x"}], [{"a": 3, "b": None}]],
     "[{a:int,b?:str}]"),
    ("always empty lists: any", [{"l": []}, {"l": []}], "{l:[any]}"),
    ("empty and filled lists", [[], [True]], "[bool]"),
    ("only null items: any", [[None, None]], "[any]"),
    ("mixed items: any", [[1, "a"]], "[any]"),
    # Items are read through a copy of the template, which keeps no template
    # of a list inside it: such a list reads any items.
    ("lists of lists", [[[1], [2, 3]]], "[[any]]"),
    ("empty objects learn any members", [{}, {}], "{}"),
    ("top-level ints", [1, 2], "int"),
    ("top-level int and float", [1, 2e3], "float"),
    ("top-level strings", ["x", "y"], "str"),
    ("top-level mix: any", [1, "x"], "any"),
    ("top-level null: any", [{"a": 1}, None], "any"),
]


# A str item of an iterable is a JSON text, so str values come as texts only.
MERGE_CASES = [pytest.param(documents, expected, source, id=f"{name}-{source.__name__}")
               for name, documents, expected in MERGES for source in SOURCES
               if not (source is as_values and any(isinstance(d, str) for d in documents))]


@pytest.mark.parametrize("documents,expected,source", MERGE_CASES)
def test_merge_rules(documents, expected, source):
    schema = vk.learn(source(documents))
    assert describe(schema) == expected
    for document in documents:
        schema.validate(json.dumps(document))


@pytest.mark.parametrize("strict,expected", [
    (False, "{a:{b:int},l:[{c:int}]}"),
    (True, "!{a:!{b:int},l:[!{c:int}]}"),
])
def test_strict_refuses_undefined_members_at_every_place(strict, expected):
    schema = vk.learn([{"a": {"b": 1}, "l": [{"c": 2}]}], strict=strict)
    assert describe(schema) == expected
    assert schema.allow_undefined_members is not strict


def test_the_result_is_a_descriptor_of_the_kind_learned():
    schema = vk.learn(['{"id": 7, "tags": ["a"]}'])
    assert type(schema) is vk.JsonObjectDescriptor
    assert type(schema.get_member("tags")) is vk.JsonListDescriptor
    assert schema.decode('{"id": 8, "tags": [], "new": 1}') == {"id": 8, "tags": [], "new": 1}
    assert type(vk.learn([1, 2.5])) is vk.JsonFloatDescriptor
    assert type(vk.learn([None])) is vk.JsonVariantDescriptor


def test_a_learned_schema_refuses_what_the_sample_never_held(raises):
    schema = vk.learn([{"id": 1, "name": "a"}, {"id": 2}])
    with raises(vk.JsonReadError, "member id is mandatory."):
        schema.decode('{"name": "b"}')
    with raises(vk.JsonReadError, "error converting to int"):
        schema.decode('{"id": "3"}')


def write_lines(folder, text):
    path = folder / "sample.jsonl"
    path.write_bytes(text)
    return path


LINES = b'{"id": 1, "name": "a"}\n\n{"id": 2.5}\r\n'
EXPECTED = "{id:float,name?:str}"


@pytest.mark.parametrize("open_source", [
    lambda path: str(path),
    lambda path: path,
    lambda path: bytes(path),
    lambda path: open(path, "rb"),
    lambda path: io.BufferedReader(io.FileIO(path)),
    lambda path: io.BytesIO(path.read_bytes()),
], ids=["str", "pathlib", "bytes", "open", "buffered", "bytesio"])
def test_json_lines_sources(tmp_path, open_source):
    source = open_source(write_lines(tmp_path, LINES))
    assert describe(vk.learn(source)) == EXPECTED


def test_a_file_object_with_read_only():
    class Reader:
        def __init__(self):
            self.data = io.BytesIO(LINES)

        def read(self, size):
            return self.data.read(size)

    assert describe(vk.learn(Reader())) == EXPECTED


@pytest.mark.parametrize("source", [
    lambda: ['{"id": 1, "name": "a"}', b'{"id": 2.5}'],
    lambda: (t for t in [bytearray(b'{"id": 1, "name": "a"}'), memoryview(b'{"id": 2.5}')]),
    lambda: ['{"id": 1, "name": "a"}', {"id": 2.5}],
    lambda: [{"id": 1, "name": "a"}, {"id": 2.5, "name": None}],
], ids=["str and bytes", "bytearray and memoryview", "text and value", "values"])
def test_iterable_sources(source):
    assert describe(vk.learn(source())) == EXPECTED


def test_a_str_item_is_a_json_text(raises):
    assert describe(vk.learn(['"x"'])) == "str"
    with raises(vk.JsonReadError, "error parsing json"):
        vk.learn(["x"])


def test_tuples_are_lists_and_subclasses_their_base():
    class Name(str):
        pass

    assert describe(vk.learn([{"t": (1, 2)}, {"t": [Name("x")]}])) == "{t:[any]}"
    assert describe(vk.learn([{"t": (1, 2)}])) == "{t:[int]}"


def read_error(call):
    with pytest.raises(vk.JsonReadError) as info:
        call()
    e = info.value
    return str(e), e.offset, e.line, e.column, e.path, e.filename


def test_text_errors_are_the_reads():
    assert read_error(lambda: vk.learn(['{"a": 1}', '{"a": [1, x]}'])) == (
        "error parsing json", 10, 1, 11, "$.a[1]", None)
    assert read_error(lambda: vk.learn([b'{"o": {"a": 1, "a": 2}}'])) == (
        "duplicated definition found for member a", 19, 1, 20, "$.o.a", None)
    assert read_error(lambda: vk.learn(["9223372036854775808"])) == (
        "error converting to int", 19, 1, 20, "$", None)


def test_json_lines_errors_tell_the_line_and_file(tmp_path):
    path = write_lines(tmp_path, b'{"a": 1}\n\n{"a": 2} {"a": 3}\n')
    assert read_error(lambda: vk.learn(str(path))) == (
        "format error: text after the value", 19, 3, 10, "$", str(path))
    # As iter_json_lines reports it.
    assert read_error(lambda: vk.learn(io.BytesIO(b'1\n[1,\n'))) == (
        "error parsing json", 5, 2, 4, "$[1]", None)


def test_value_errors_are_from_pythons(raises):
    with raises(TypeError, "cannot fill from a value of type set at $.a[0]"):
        vk.learn([{"a": [{1}]}])
    with raises(TypeError, "cannot fill from a dict key of type int at $.a"):
        vk.learn([{"a": {1: 2}}])
    with raises(ValueError, "cannot fill from a float that is not finite (nan) at $"):
        vk.learn([float("nan")])
    with raises(vk.JsonReadError, "error converting to int"):
        vk.learn([{"big": 2**64}])


@pytest.mark.parametrize("source,error,message", [
    ([], ValueError, "learn(): the source holds no document"),
    (iter(()), ValueError, "learn(): the source holds no document"),
    (io.BytesIO(b"\n  \r\n"), ValueError, "learn(): the source holds no document"),
    (io.BytesIO(b""), ValueError, "learn(): the source holds no document"),
    (5, TypeError,
     "learn() takes an iterable of JSON texts or values, a path or a binary file object, not int"),
    (None, TypeError,
     "learn() takes an iterable of JSON texts or values, a path or a binary file object, "
     "not NoneType"),
    (io.StringIO("1\n"), TypeError, "a text-mode file cannot be read: open it in binary mode ('rb')"),
], ids=["empty list", "empty iterator", "blank lines", "empty file", "int", "None", "text file"])
def test_source_errors(raises, source, error, message):
    with raises(error, message):
        vk.learn(source)


def test_a_missing_file_raises_what_open_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        vk.learn(tmp_path / "missing.jsonl")


def test_an_error_of_the_iterable_passes_through():
    def documents():
        yield "1"
        raise KeyError("broken")

    with pytest.raises(KeyError):
        vk.learn(documents())


def test_strict_is_keyword_only():
    with pytest.raises(TypeError):
        vk.learn(["1"], True)


# ------------------------------------------------------------ property

NAMES = st.sampled_from(["a", "b", "c", "d", "é"])
SCALARS = st.none() | st.booleans() | st.integers(-(2**63), 2**63 - 1) | \
    st.floats(allow_nan=False, allow_infinity=False, width=32) | \
    st.text(st.characters(blacklist_categories=["Cs"]), max_size=5)
VALUES = st.recursive(SCALARS, lambda inner: st.lists(inner, max_size=4) |
                      st.dictionaries(NAMES, inner, max_size=4), max_leaves=12)
RECORDS = st.dictionaries(NAMES, VALUES, max_size=5)
# A str document would be a JSON text.
SAMPLES = st.lists((RECORDS | VALUES).filter(lambda d: not isinstance(d, str)), min_size=1, max_size=6)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(SAMPLES, st.booleans())
def test_a_learned_schema_accepts_every_document_of_its_sample(documents, strict):
    schema = vk.learn(documents, strict=strict)
    # Learning from the texts gives the same schema as from the values.
    assert vk.learn(as_texts(documents), strict=strict).to_json_schema() == schema.to_json_schema()
    validator = jsonschema.Draft202012Validator(json.loads(schema.to_json_schema()))
    for document in documents:
        schema.validate(json.dumps(document))
        schema.decode(json.dumps(document))
        assert validator.is_valid(document), (document, schema.to_json_schema())


def test_the_deepest_documents_read_learn_and_deeper_ones_fail(raises):
    deepest = '{"a":' * 1024 + "1" + "}" * 1024
    schema = vk.learn([deepest, deepest])
    schema.validate(deepest)
    with raises(vk.JsonReadError, "format error: nesting too deep"):
        vk.learn(["[" * 1025 + "]" * 1025])
