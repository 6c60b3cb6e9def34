"""JsonVariantDescriptor: reading any document, get_value and get_type."""
import json

import pytest

import velkin2_core as vk
from support import variant

NULL, BOOL, INT, FLOAT, STRING, OBJECT, LIST = range(7)


def test_new_variant_is_null():
    v = vk.JsonVariantDescriptor()
    assert v.to_json() == "null"
    assert str(v) == "null"
    assert repr(v) == "null"
    assert v.get_type() == NULL
    assert type(v.get_type()) is int


def test_get_value_of_an_empty_variant_is_a_new_plain_descriptor():
    v = vk.JsonVariantDescriptor()
    first, second = v.get_value(), v.get_value()
    assert type(first) is vk.JsonDescriptor
    assert first is not second
    assert v.to_json() == "null"


@pytest.mark.parametrize(
    "text, code, cls, written",
    [
        ("  42", INT, vk.JsonIntDescriptor, "42"),
        ("-7", INT, vk.JsonIntDescriptor, "-7"),
        ("0", INT, vk.JsonIntDescriptor, "0"),
        ("9223372036854775807", INT, vk.JsonIntDescriptor, "9223372036854775807"),
        ("0x1F", INT, vk.JsonIntDescriptor, "0"),
        ("3.25", FLOAT, vk.JsonFloatDescriptor, "3.25"),
        (".5", FLOAT, vk.JsonFloatDescriptor, "0.5"),
        ("7.", FLOAT, vk.JsonFloatDescriptor, "7"),
        ("1e5", FLOAT, vk.JsonFloatDescriptor, "100000"),
        ("1.5e3", FLOAT, vk.JsonFloatDescriptor, "1500"),
        ("1E+2", FLOAT, vk.JsonFloatDescriptor, "100"),
        ("-2.5e-3", FLOAT, vk.JsonFloatDescriptor, "-0.0025"),
        ('"ab"', STRING, vk.JsonStringDescriptor, '"ab"'),
        ('"a\\u00e9\\n"', STRING, vk.JsonStringDescriptor, '"a\u00e9\\n"'),
        ("true", BOOL, vk.JsonBoolDescriptor, "true"),
        ("false", BOOL, vk.JsonBoolDescriptor, "false"),
        ("null", NULL, vk.JsonDescriptor, "null"),
        (" [1, 2] ", LIST, vk.JsonListDescriptor, "[1,2]"),
        ("[]", LIST, vk.JsonListDescriptor, "[]"),
        ('{"a": 1}', OBJECT, vk.JsonObjectDescriptor, '{"a":1}'),
        ("{}", OBJECT, vk.JsonObjectDescriptor, "{}"),
        ("42 trailing text", INT, vk.JsonIntDescriptor, "42"),
    ],
    ids=repr,
)
def test_variant_reads_every_kind(text, code, cls, written):
    v = variant(text)
    assert v.get_type() == code
    assert type(v.get_type()) is int
    value = v.get_value()
    assert type(value) is cls
    assert v.to_json() == written
    if cls is not vk.JsonDescriptor:
        assert value.to_json() == written


@pytest.mark.parametrize(
    "text, message",
    [
        ("+1", "error parsing json"),
        ("x", "error parsing json"),
        ("]", "error parsing json"),
        ("}", "error parsing json"),
        (",", "error parsing json"),
        ("True", "error parsing json"),
        ("'a'", "error parsing json"),
        ("\u00e9", "error parsing json"),
        ("", "error parsing json"),
        ("  \n\t", "error parsing json"),
        ("1.2.3", "error converting to double"),
        (".", "error converting to double"),
        ("1e", "error converting to double"),
        ("1e+", "error converting to double"),
        ("1e39", "error converting to double"),
        ("--5", "error converting to int"),
        ("-", "error converting to int"),
        ("99999999999999999999", "error converting to int"),
        ("nul", "error converting to null"),
        ("tru", "error converting to bool"),
        ('"ab', "error converting to string"),
    ],
    ids=repr,
)
def test_variant_refuses_what_is_no_value(text, message, raises):
    with raises(vk.JsonReadError, message):
        variant(text)


@pytest.mark.parametrize("text", ["x", "+1", "]", ""], ids=repr)
def test_variant_that_cannot_tell_the_kind_keeps_what_it_held(text, raises):
    v = variant("7")
    with raises(vk.JsonReadError, "error parsing json"):
        v.from_json(text)
    assert v.get_type() == INT
    assert v.to_json() == "7"


def test_a_failed_nested_read_leaves_what_was_read(raises):
    v = variant("7")
    with raises(vk.JsonReadError, "error parsing json"):
        v.from_json("[1,x")
    assert v.get_type() == LIST
    assert v.to_json() == "[1]"


def test_get_value_of_a_list_is_a_copy_with_variant_items():
    v = variant("[1,2]")
    lst = v.get_value()
    assert type(lst) is vk.JsonListDescriptor
    assert len(lst) == 2
    assert [type(item) for item in lst] == [vk.JsonVariantDescriptor] * 2
    assert lst[1].get_value().value == 2
    # The copy has no item descriptor: it reads items of any kind.
    lst.from_json('["a",true]')
    assert lst.to_json() == '["a",true]'
    assert v.to_json() == "[1,2]"


def test_get_value_is_a_new_independent_copy_on_every_call():
    v = variant("7")
    first, second = v.get_value(), v.get_value()
    assert first is not second
    first.value = 8
    assert second.value == 7
    assert v.to_json() == "7"
    o = variant('{"a":{"b":1}}').get_value()
    o.get_member("a").get_member("b").value = 2
    assert o.to_json() == '{"a":{"b":2}}'


def test_get_value_of_null_is_a_plain_descriptor_without_methods():
    value = variant("null").get_value()
    assert type(value) is vk.JsonDescriptor
    assert not hasattr(value, "to_json")


def test_get_type_reports_every_kind_code():
    texts = ["null", "true", "1", "1.5", '"s"', "{}", "[]"]
    assert [variant(t).get_type() for t in texts] == list(range(7))


def test_each_read_replaces_the_held_value():
    v = vk.JsonVariantDescriptor()
    for text in ["[1]", '{"a":[]}', '"s"', "null", "2.5"]:
        v.from_json(text)
        assert v.to_json() == text


def test_document_of_every_kind_reads_and_writes_back():
    doc = {
        "id": 9007199254740993,
        "name": "caf\u00e9 \"quoted\" \\ \n",
        "ratio": 0.5,
        "neg": -0.25,
        "ok": True,
        "missing": None,
        "tags": ["a", "b", []],
        "nested": {"list": [1, [2, [3, {}]]], "empty": {}},
    }
    text = json.dumps(doc, indent=2, ensure_ascii=True)
    v = variant(text)
    assert json.loads(v.to_json()) == doc
    assert v.to_json() == json.dumps(doc, separators=(",", ":"), ensure_ascii=False)


def test_nesting_is_limited_to_1024_levels(raises):
    assert variant("[" * 1024 + "]" * 1024).get_type() == LIST
    assert variant('{"a":' * 1024 + "1" + "}" * 1024).get_type() == OBJECT
    with raises(vk.JsonReadError, "format error: nesting too deep"):
        variant("[" * 1025 + "]" * 1025)
    with raises(vk.JsonReadError, "format error: nesting too deep"):
        variant("[" * 100000)
    with raises(vk.JsonReadError, "format error: nesting too deep"):
        variant('{"a":' * 100000)


def test_deep_document_copies_and_writes():
    text = "[" * 1024 + "]" * 1024
    v = variant(text)
    assert v.get_value().to_json() == text
    assert v.to_json() == text


def test_variant_file_round_trip(tmp_path):
    path = tmp_path / "doc.json"
    path.write_text('[1, "a", {"b": null}]\n')
    v = vk.JsonVariantDescriptor()
    assert v.load(str(path)) is True
    assert v.to_json() == '[1,"a",{"b":null}]'
    out = tmp_path / "out.json"
    assert v.save(str(out)) is True
    assert out.read_text() == '[1,"a",{"b":null}]'


def test_variant_method_signatures():
    assert vk.JsonVariantDescriptor.get_value.__doc__.startswith(
        "get_value(self: velkin2_core.JsonVariantDescriptor) -> velkin2_core.JsonDescriptor"
    )
    assert vk.JsonVariantDescriptor.get_type.__doc__.startswith(
        "get_type(self: velkin2_core.JsonVariantDescriptor) -> int"
    )
