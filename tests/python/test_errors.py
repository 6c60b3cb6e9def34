"""errors(text): every violation of one document, each as validate would
raise it were it the first, in the order of the text; empty exactly when
validate passes. After a violation the value it concerns is skipped and
checking goes on; a syntax error (or the depth bound) ends the list."""
import json
from concurrent.futures import ThreadPoolExecutor

import pytest
from hypothesis import given, strategies as st

import velkin2_core as vc
from test_decode import DOCUMENTS, SCHEMAS, int_d, json_values, lst, obj, record, schemas, string_d


def described(error):
    if isinstance(error, vc.JsonReadError):
        return (type(error), str(error), error.offset, error.line, error.column, error.path)
    return (type(error), str(error))


def listed(errors):
    return [(str(e), e.offset, e.path) for e in errors]


def check_errors(descriptor, text):
    """The invariants that hold for any descriptor and text; returns the list."""
    before = descriptor.__getstate__()
    try:
        descriptor.validate(text)
        refused = None
    except Exception as e:  # noqa: BLE001 - compared below
        refused = e
    try:
        found = descriptor.errors(text)
    except Exception as e:  # noqa: BLE001 - only where validate raises the same
        assert refused is not None and not isinstance(e, vc.JsonReadError)
        assert described(e) == described(refused)
        return None
    if refused is None:
        assert found == []
    else:
        assert found, "validate refuses what errors finds no fault in"
        assert described(found[0]) == described(refused)
    assert all(type(e) is vc.JsonReadError and e.filename is None for e in found)
    offsets = [e.offset for e in found]
    assert offsets == sorted(offsets)
    assert descriptor.__getstate__() == before
    return found


@pytest.mark.parametrize("schema", SCHEMAS)
@pytest.mark.parametrize("text", DOCUMENTS)
def test_errors_begin_with_what_validate_raises(schema, text):
    check_errors(SCHEMAS[schema](), text)


INT = "error converting to int"
DEEP = "[" * 1100 + "]" * 1100


def list_of_ids():
    return lst(obj(("id", int_d(), True), ("name", string_d(), True)))


def nested():
    return obj(("inner", obj(("a", int_d(), True), ("b", string_d()), allow_undefined=False)),
               ("n", int_d()))


CASES = {
    "wrong kinds in a list": (
        lambda: lst(int_d()), '[1, "a", true, 2, [3], {"b": 4}, null]',
        [(INT, 4, "$[1]"), (INT, 9, "$[2]"), (INT, 18, "$[4]"), (INT, 23, "$[5]")]),
    "nulls in a list without them": (
        lambda: lst(int_d(), allow_null=False), "[null, 1, null]",
        [(INT, 1, "$[0]"), (INT, 10, "$[2]")]),
    "ints out of range": (
        lambda: lst(int_d()), "[9223372036854775808, 1, -9223372036854775809]",
        [(INT, 20, "$[0]"), (INT, 45, "$[2]")]),
    "nested objects": (
        nested, '{"inner": {"a": "x", "b": 2, "c": 3}, "n": "y"}',
        [(INT, 16, "$.inner.a"), ("error converting to string", 26, "$.inner.b"),
         ("member c is not defined.", 34, "$.inner.c"), (INT, 43, "$.n")]),
    "a wrong kind of container is skipped whole": (
        lambda: obj(("a", obj(("x", int_d(), True))), ("b", int_d())),
        '{"a": [{"x": "no"}], "b": "y"}',
        [("format error: expecting '{'", 6, "$.a"), (INT, 26, "$.b")]),
    "strict object, several undefined members": (
        record, '{"id": 1, "x": 1, "y": [1, 2], "z": {"q": 1}}',
        [("member x is not defined.", 15, "$.x"), ("member y is not defined.", 23, "$.y"),
         ("member z is not defined.", 36, "$.z")]),
    "an undefined member met again is undefined again": (
        record, '{"id": 1, "x": 1, "x": 2}',
        [("member x is not defined.", 15, "$.x"), ("member x is not defined.", 23, "$.x")]),
    "repeated members": (
        lambda: obj(("a", int_d())), '{"a": 1, "a": "x", "a": 2}',
        [("duplicated definition found for member a", 14, "$.a"),
         ("duplicated definition found for member a", 24, "$.a")]),
    "a mandatory member null is not also missing": (
        record, '{"id": null, "name": null}', [("member id is mandatory.", 7, "$.id")]),
    "mandatory members missing in several objects": (
        list_of_ids, '[{"id": 1}, {}, {"name": "a"}]',
        [("member name is mandatory.", 10, "$[0].name"), ("member id is mandatory.", 14, "$[1].id"),
         ("member name is mandatory.", 14, "$[1].name"), ("member id is mandatory.", 29, "$[2].id")]),
    "a violation inside an object, then its missing member": (
        list_of_ids, '[{"id": "7"}]',
        [(INT, 8, "$[0].id"), ("member name is mandatory.", 12, "$[0].name")]),
    "variants": (
        lambda: obj(("v", vc.JsonVariantDescriptor()), ("w", int_d())),
        '{"v": [1e39, 99999999999999999999, "ok", -], "w": "x"}',
        [("error converting to double", 11, "$.v[0]"), (INT, 33, "$.v[1]"), (INT, 42, "$.v[3]"),
         (INT, 50, "$.w")]),
    "learned objects": (
        vc.JsonObjectDescriptor, '{"a": 1e39, "b": [1, 99999999999999999999]}',
        [("error converting to double", 10, "$.a"), (INT, 41, "$.b[1]")]),
    "the root": (lambda: int_d(), '"x"', [(INT, 0, "$")]),
    "a violation, then a syntax error after it": (
        lambda: lst(int_d()), '[1, "a", 2 3]', [(INT, 4, "$[1]"), ("format error", 11, "$")]),
    "a violation, then a syntax error in the skipped value": (
        lambda: lst(int_d()), '[1, "a", "b\\q", "c"]',
        [(INT, 4, "$[1]"), (INT, 9, "$[2]"), ("escape sequence not implemented", 12, "$[2]")]),
    "a violation where the syntax breaks stands for both": (
        lambda: lst(int_d()), "[1, }", [(INT, 4, "$[1]")]),
    "a word read past whitespace is one value": (
        lambda: lst(vc.JsonNullDescriptor()), '[null, 1 2 3, "x"]',
        [("error converting to null", 12, "$[1]"), ("error converting to null", 14, "$[2]")]),
    "a word that no skip can follow": (
        lambda: lst(vc.JsonNullDescriptor()), "[x y, 1]", [("error converting to null", 4, "$[0]")]),
    "a violation, then the end of the text": (
        record, '{"id": "x", "name": "Ada',
        [(INT, 7, "$.id"), ("error converting to string", 24, "$.name")]),
    "a syntax error alone": (lambda: lst(int_d()), "[1 2, 3]", [("format error", 3, "$")]),
    "the depth bound in a skipped value": (
        lambda: lst(int_d()), '[1, "x", ' + DEEP + ', "y"]',
        [(INT, 4, "$[1]"), (INT, 9, "$[2]"),
         ("format error: nesting too deep", 9 + 1024, "$[2]" + "[0]" * 1023)]),
    "the depth bound in a read value": (
        vc.JsonVariantDescriptor, DEEP, [("format error: nesting too deep", 1025, "$" + "[0]" * 1024)]),
    "a fitting record": (record, '{"id": 1, "name": "Ada", "tags": ["a"], "note": null}', []),
    "a fitting variant": (vc.JsonVariantDescriptor, '[1, {"a": null}, "x"]', []),
    "a fitting learned object": (vc.JsonObjectDescriptor, '{"a": [1, {"b": 2}]}', []),
    "a fitting empty list": (lambda: lst(int_d()), "[]", []),
}


@pytest.mark.parametrize("case", CASES)
def test_errors_of_a_document(case):
    make, text, expected = CASES[case]
    found = check_errors(make(), text)
    assert listed(found) == expected


def test_errors_tell_line_and_column():
    schema = record()
    schema.get_member("tags").set_item_descriptor(string_d())  # a copied list has none
    doc = '{\n  "id": "7",\n  "tags": [1, "b", 2]\n}'
    found = check_errors(schema, doc)
    assert [(str(e), e.line, e.column, e.path) for e in found] == [
        (INT, 2, 9, "$.id"), ("error converting to string", 3, 12, "$.tags[0]"),
        ("error converting to string", 3, 20, "$.tags[2]")]


@pytest.mark.parametrize("kind", [str, bytes, bytearray, memoryview])
def test_every_text_type(kind):
    text = '[{"id": "x"}, {"name": 2}]'
    data = text if kind is str else kind(text.encode())
    assert listed(check_errors(list_of_ids(), data)) == [
        (INT, 8, "$[0].id"), ("member name is mandatory.", 12, "$[0].name"),
        ("error converting to string", 23, "$[1].name"), ("member id is mandatory.", 25, "$[1].id")]


def test_text_that_is_not_utf8(raises):
    # Without a violation, errors raises what validate raises.
    with raises(UnicodeDecodeError, "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"):
        vc.JsonVariantDescriptor().errors(b'["\xff"]')
    # A violation comes first, as in validate.
    assert listed(check_errors(lst(string_d()), b'["\xff", 1]')) == [
        ("error converting to string", 6, "$[1]")]


def test_many_violations_give_as_many_errors():
    found = lst(int_d()).errors("[" + ", ".join(['"x"'] * 20000) + "]")
    assert len(found) == 20000
    assert [e.offset for e in found] == [1 + 5 * i for i in range(20000)]


def test_threads_share_one_schema():
    schema = lst(record())
    text = json.dumps([{"id": str(i), "x": i} if i % 3 else {"id": i} for i in range(300)])
    expected = listed(schema.errors(text))
    assert len(expected) == 400
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: listed(schema.errors(text)), range(40)))
    assert all(result == expected for result in results)


@given(schemas(), json_values)
def test_errors_of_random_documents(schema, value):
    check_errors(schema, json.dumps(value))
    check_errors(schema, schema.to_json())
    check_errors(schema, json.dumps([value, value]))


@given(schemas(), json_values, st.data())
def test_a_syntax_error_ends_the_list(schema, value, data):
    # In a list, so that no prefix is a whole value and '#' is never text
    # after the value.
    schema = lst(schema)
    text = json.dumps([value])
    cut = data.draw(st.integers(0, len(text) - 1))
    prefix = text[:cut]
    found = check_errors(schema, prefix)
    assert found and found[-1].offset == len(prefix)
    broken = prefix + "#" + text[cut:]
    found = check_errors(schema, broken)
    try:
        json.loads(broken)
    except ValueError:
        assert found and found[-1].offset == cut
