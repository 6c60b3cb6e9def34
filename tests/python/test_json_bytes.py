"""to_json_bytes() is to_json().encode(), byte for byte, and keeps bytes
that are not UTF-8 where to_json() cannot decode them."""
import json

import pytest
from hypothesis import given

import velkin2_core as vk
from shared_data import BENCH, DATA
from support import learned
from support import variant as read_variant
from test_properties import ASCII_ONLY, COMMON, VALUES

ACCEPTED = sorted((DATA / "jsontestsuite" / "test_parsing").glob("y_*.json"))


@pytest.mark.parametrize("path", BENCH, ids=lambda p: p.name)
@pytest.mark.parametrize("make", [read_variant, learned], ids=["variant", "object"])
def test_benchmark_documents(path, make):
    d = make(path.read_text(encoding="utf-8"))
    assert d.to_json_bytes() == d.to_json().encode()
    assert str(d) == d.to_json()


def test_conformance_documents_that_read():
    compared = 0
    for path in ACCEPTED:
        try:
            d = read_variant(path.read_bytes().decode("utf-8"))
        except (RuntimeError, UnicodeDecodeError):
            continue  # refused by the reader, or not text: nothing to write
        assert d.to_json_bytes() == d.to_json().encode(), path.name
        compared += 1
    assert compared > 80


@COMMON
@given(VALUES, ASCII_ONLY)
def test_random_values(value, ascii_only):
    d = read_variant(json.dumps(value, ensure_ascii=ascii_only))
    assert d.to_json_bytes() == d.to_json().encode()


def test_bytes_that_are_not_utf8_are_kept():
    s = vk.JsonStringDescriptor()
    s.from_json('"a\\xFFb\\x80"')
    assert s.to_json_bytes() == b'"a\xffb\x80"'
    with pytest.raises(UnicodeDecodeError):
        s.to_json()
    lst = vk.JsonListDescriptor()
    lst += s
    assert lst.to_json_bytes() == b'["a\xffb\x80"]'


def test_refusals_are_those_of_to_json(raises):
    f = vk.JsonFloatDescriptor()
    f.value = float("nan")
    o = vk.JsonObjectDescriptor()
    o.add_member("f", f)
    for method in (o.to_json, o.to_json_bytes):
        with raises(RuntimeError, "error converting from float: not finite"):
            method()
    deep = vk.JsonObjectDescriptor()
    level = deep
    for _ in range(1100):  # deeper than a read or a copy may go, member by member
        level.add_member("a", vk.JsonObjectDescriptor())
        level = level.get_member("a")
    for method in (deep.to_json, deep.to_json_bytes):
        with raises(RuntimeError, "format error: nesting too deep"):
            method()


@pytest.mark.parametrize("size", [0, 1, 4095, 4096, 4097, 1 << 20])
def test_outputs_across_buffer_growth(size):
    s = vk.JsonStringDescriptor()
    s.value = "é" * (size // 2) + "a" * (size % 2)
    assert s.to_json_bytes() == ('"' + s.value + '"').encode()
    assert s.to_json() == '"' + s.value + '"'
