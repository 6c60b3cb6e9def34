"""Properties over random JSON documents written by Python's json module."""
import json
import math

import pytest

from json_values import as_float32, same_value
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import velkin2_core as vk

INT64 = st.integers(min_value=-(2**63), max_value=2**63 - 1)
# Floats exactly representable in 32 bits, and doubles within the 32-bit
# range, which are compared after rounding to 32 bits.
FLOATS = st.floats(width=32, allow_nan=False, allow_infinity=False) | st.floats(
    min_value=-3.4e38, max_value=3.4e38, allow_nan=False, allow_infinity=False
)
# Any code point but surrogates (which have no UTF-8 form), with JSON's
# escaped characters and control characters drawn often.
CHARS = st.characters(exclude_categories=["Cs"]) | st.sampled_from('"\\/\b\f\n\r\t\x00\x01\x1f\x7f\u2028\U0001F600')
TEXT = st.text(CHARS, max_size=20)
SCALARS = st.none() | st.booleans() | INT64 | FLOATS | TEXT
VALUES = st.recursive(
    SCALARS,
    lambda inner: st.lists(inner, max_size=5) | st.dictionaries(TEXT, inner, max_size=5),
    max_leaves=15,
)
ASCII_ONLY = st.booleans()  # json.dumps's ensure_ascii

COMMON = settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@pytest.mark.parametrize(
    "expected, actual, same",
    [(1, 1.0, True), (True, 1, False), (0.1, 0.10000000149011612, True), (0.1, 0.1001, False),
     ({"a": [1]}, {"a": [1]}, True), ({"a": [1]}, {"a": [2]}, False), ({"a": 1}, {"b": 1}, False),
     ("x", "x", True), (None, 0, False)],
)
def test_same_value_is_strict(expected, actual, same):
    assert same_value(expected, actual) is same


@COMMON
@given(VALUES, ASCII_ONLY)
def test_variant_round_trip_keeps_the_value(value, ascii_only):
    v = vk.JsonVariantDescriptor()
    v.from_json(json.dumps(value, ensure_ascii=ascii_only))
    written = v.to_json()
    assert same_value(value, json.loads(written)), written


@COMMON
@given(VALUES, ASCII_ONLY)
def test_written_text_is_a_fixed_point(value, ascii_only):
    v = vk.JsonVariantDescriptor()
    v.from_json(json.dumps(value, ensure_ascii=ascii_only))
    written = v.to_json()
    again = vk.JsonVariantDescriptor()
    again.from_json(written)
    assert again.to_json() == written


@COMMON
@given(TEXT)
def test_strings_are_written_as_python_writes_them(text):
    s = vk.JsonStringDescriptor()
    s.value = text
    assert s.to_json() == json.dumps(text, ensure_ascii=False)
    for ascii_only in (True, False):
        s.from_json(json.dumps(text, ensure_ascii=ascii_only))
        assert s.value == text


@COMMON
@given(FLOATS)
def test_float_written_reads_back_to_the_same_float32(number):
    f = vk.JsonFloatDescriptor()
    f.value = number
    stored = f.value
    assert stored == as_float32(number)
    again = vk.JsonFloatDescriptor()
    again.from_json(f.to_json())
    assert again.value == stored and math.copysign(1, again.value) == math.copysign(1, stored)


# ------------------------------------------------------------ object schemas

NAMES = st.text(CHARS, max_size=8)
MEMBER_VALUES = st.recursive(
    SCALARS,
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(NAMES, inner, max_size=3),
    max_leaves=5,
)
NON_NULL = st.recursive(
    st.booleans() | INT64 | FLOATS | TEXT,
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(NAMES, inner, max_size=3),
    max_leaves=5,
)
DOCUMENTS = st.dictionaries(NAMES, MEMBER_VALUES, min_size=1, max_size=6)
# Mandatory members refuse null, so their documents hold none at the top.
STRICT_DOCUMENTS = st.dictionaries(NAMES, NON_NULL, min_size=1, max_size=6)


def learn(document):
    o = vk.JsonObjectDescriptor()
    o.from_json(json.dumps(document))
    return o


def mandatory_copy(learned):
    o = vk.JsonObjectDescriptor()
    o.set_members(learned.get_members())
    o.allow_undefined_members = False
    return o


def refusal(o, document):
    with pytest.raises(vk.JsonReadError) as caught:
        o.from_json(json.dumps(document))
    return str(caught.value)


@COMMON
@given(DOCUMENTS, ASCII_ONLY)
def test_learned_schema_accepts_its_document(document, ascii_only):
    o = learn(document)
    o.allow_undefined_members = False
    o.from_json(json.dumps(document, ensure_ascii=ascii_only))
    assert same_value(document, json.loads(o.to_json()))


@COMMON
@given(STRICT_DOCUMENTS, st.data())
def test_missing_mandatory_member_is_refused(document, data):
    strict = mandatory_copy(learn(document))
    strict.from_json(json.dumps(document))
    assert same_value(document, json.loads(strict.to_json()))
    name = data.draw(st.sampled_from(sorted(document)))
    shorter = {k: v for k, v in document.items() if k != name}
    assert refusal(mandatory_copy(learn(document)), shorter) == f"member {name} is mandatory."


@COMMON
@given(STRICT_DOCUMENTS, st.data())
def test_null_for_mandatory_member_is_refused(document, data):
    name = data.draw(st.sampled_from(sorted(document)))
    nulled = dict(document, **{name: None})
    assert refusal(mandatory_copy(learn(document)), nulled) == f"member {name} is mandatory."


@COMMON
@given(DOCUMENTS, NAMES, MEMBER_VALUES, st.data())
def test_undefined_member_is_refused(document, extra, value, data):
    assume(extra not in document)
    o = learn(document)
    o.allow_undefined_members = False
    items = list(document.items())
    at = data.draw(st.integers(min_value=0, max_value=len(items)))
    longer = dict(items[:at] + [(extra, value)] + items[at:])
    assert refusal(o, longer) == f"member {extra} is not defined."
    # With undefined members allowed the same document is taken, and the
    # new member is added.
    o.allow_undefined_members = True
    o.from_json(json.dumps(longer))
    assert extra in {name for name, _ in o.get_members()}
