"""JsonBoolDescriptor, JsonIntDescriptor, JsonFloatDescriptor,
JsonStringDescriptor and get_descriptor: values, conversions, readers and
writers as seen from Python."""
import json
import math
import struct

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import velkin2_core as vk
from json_values import as_float32 as f32
from support import scalar as holding

SCALARS = [vk.JsonBoolDescriptor, vk.JsonIntDescriptor, vk.JsonFloatDescriptor, vk.JsonStringDescriptor]
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
LONE_SURROGATE = "lone surrogate escape \\u{}: only a high and low surrogate pair has a UTF-8 form"


def bits(x):
    return struct.pack("<f", x)


def read(cls, text):
    d = cls()
    d.from_json(text)
    return d.value


# ----------------------------------------------------------- construction


@pytest.mark.parametrize(
    "cls, value, text",
    [
        (vk.JsonBoolDescriptor, False, "false"),
        (vk.JsonIntDescriptor, 0, "0"),
        (vk.JsonFloatDescriptor, 0.0, "0"),
        (vk.JsonStringDescriptor, "", '""'),
    ],
)
def test_new_descriptor_holds_the_default_value(cls, value, text):
    d = cls()
    assert type(d.value) is type(value)
    assert d.value == value
    assert d.to_json() == text


@pytest.mark.parametrize("cls", SCALARS, ids=lambda c: c.__name__)
def test_constructor_takes_no_value(cls):
    with pytest.raises(TypeError):
        cls(5)


# --------------------------------------------------------- value property

SETTER_ACCEPTS = [
    (vk.JsonBoolDescriptor, True, True),
    (vk.JsonBoolDescriptor, None, False),
    (vk.JsonBoolDescriptor, 2, True),
    (vk.JsonBoolDescriptor, 0, False),
    (vk.JsonBoolDescriptor, 0.5, True),
    (vk.JsonBoolDescriptor, 0.0, False),
    (vk.JsonBoolDescriptor, 2**70, True),
    (vk.JsonIntDescriptor, -7, -7),
    (vk.JsonIntDescriptor, True, 1),
    (vk.JsonIntDescriptor, 3000000000, 3000000000),
    (vk.JsonIntDescriptor, 2**40, 2**40),
    (vk.JsonIntDescriptor, INT64_MAX, INT64_MAX),
    (vk.JsonIntDescriptor, INT64_MIN, INT64_MIN),
    (vk.JsonFloatDescriptor, 0.1, 0.10000000149011612),
    (vk.JsonFloatDescriptor, 3, 3.0),
    (vk.JsonFloatDescriptor, True, 1.0),
    (vk.JsonFloatDescriptor, 1234567.0, 1234567.0),
    (vk.JsonFloatDescriptor, 16777217, 16777216.0),
    (vk.JsonFloatDescriptor, 1e-50, 0.0),
    (vk.JsonFloatDescriptor, math.inf, math.inf),
    (vk.JsonFloatDescriptor, -math.inf, -math.inf),
    (vk.JsonStringDescriptor, "abc", "abc"),
    (vk.JsonStringDescriptor, "caf\u00e9 \U0001f600", "caf\u00e9 \U0001f600"),
    (vk.JsonStringDescriptor, "a\x00b", "a\x00b"),
    (vk.JsonStringDescriptor, b"ab", "ab"),
    (vk.JsonStringDescriptor, bytearray(b"\xc3\xa9"), "\u00e9"),
]


@pytest.mark.parametrize("cls, assigned, stored", SETTER_ACCEPTS, ids=repr)
def test_setter_converts_and_stores(cls, assigned, stored):
    d = holding(cls, assigned)
    assert type(d.value) is type(stored)
    assert d.value == stored


def test_setter_keeps_the_sign_of_zero():
    assert math.copysign(1.0, holding(vk.JsonFloatDescriptor, -0.0).value) == -1.0


SETTER_REFUSES = [
    (vk.JsonBoolDescriptor, "x"),
    (vk.JsonBoolDescriptor, []),
    (vk.JsonBoolDescriptor, [1]),
    (vk.JsonIntDescriptor, 1.5),
    (vk.JsonIntDescriptor, 1.0),
    (vk.JsonIntDescriptor, "1"),
    (vk.JsonIntDescriptor, None),
    (vk.JsonFloatDescriptor, "1.0"),
    (vk.JsonFloatDescriptor, None),
    (vk.JsonFloatDescriptor, [1.0]),
    (vk.JsonStringDescriptor, 1),
    (vk.JsonStringDescriptor, None),
    (vk.JsonStringDescriptor, ["a"]),
]


@pytest.mark.parametrize("cls, assigned", SETTER_REFUSES, ids=repr)
def test_setter_refuses_and_keeps_the_value(cls, assigned):
    d = cls()
    d.from_json({vk.JsonBoolDescriptor: "true", vk.JsonIntDescriptor: "9",
                 vk.JsonFloatDescriptor: "2.5", vk.JsonStringDescriptor: '"s"'}[cls])
    before = d.to_json()
    with pytest.raises(TypeError):
        d.value = assigned
    assert d.to_json() == before


def test_string_bytes_that_are_not_utf8_are_kept_byte_for_byte(tmp_path):
    d = holding(vk.JsonStringDescriptor, b"a\xffb")
    with pytest.raises(UnicodeDecodeError):
        d.value
    with pytest.raises(UnicodeDecodeError):
        d.to_json()
    path = tmp_path / "s.json"
    assert d.save(str(path)) is True
    assert path.read_bytes() == b'"a\xffb"'
    again = vk.JsonStringDescriptor()
    assert again.load(str(path)) is True
    with pytest.raises(UnicodeDecodeError):
        again.value
    copy = tmp_path / "copy.json"
    assert again.save(str(copy)) is True
    assert copy.read_bytes() == b'"a\xffb"'


def test_getter_returns_a_new_object_with_no_link_to_the_descriptor():
    d = holding(vk.JsonStringDescriptor, "abc")
    v = d.value
    d.value = "xyz"
    assert v == "abc"


# --------------------------------------------------------------- writers


@pytest.mark.parametrize(
    "cls, value, text",
    [
        (vk.JsonBoolDescriptor, True, "true"),
        (vk.JsonBoolDescriptor, False, "false"),
        (vk.JsonIntDescriptor, -17, "-17"),
        (vk.JsonIntDescriptor, 3000000000, "3000000000"),
        (vk.JsonIntDescriptor, INT64_MIN, "-9223372036854775808"),
        (vk.JsonIntDescriptor, INT64_MAX, "9223372036854775807"),
    ],
    ids=repr,
)
def test_bool_and_int_writers(cls, value, text):
    assert holding(cls, value).to_json() == text


@pytest.mark.parametrize(
    "value, text",
    [
        (0.1, "0.1"),
        (0.5, "0.5"),
        (3.14159265, "3.1415927"),
        (1234567, "1.234567e+06"),
        (1e10, "1e+10"),
        (0.0001, "0.0001"),
        (0.00001, "1e-05"),
        (3, "3"),
        (-0.0, "-0"),
        (-2.5, "-2.5"),
        (123456, "123456"),
        (1e-45, "1e-45"),
        (3.4028234663852886e38, "3.4028235e+38"),
    ],
    ids=repr,
)
def test_float_writer_writes_the_shortest_exact_text(value, text):
    d = holding(vk.JsonFloatDescriptor, value)
    assert d.to_json() == text
    back = vk.JsonFloatDescriptor()
    back.from_json(text)
    assert bits(back.value) == bits(d.value)


@pytest.mark.parametrize("value", [math.inf, -math.inf, math.nan], ids=repr)
def test_float_writer_refuses_values_that_are_not_finite(value, raises):
    d = holding(vk.JsonFloatDescriptor, value)
    with raises(RuntimeError, "error converting from float: not finite"):
        d.to_json()
    with raises(RuntimeError, "error converting from float: not finite"):
        repr(d)


@pytest.mark.parametrize(
    "value, text",
    [
        ("plain", '"plain"'),
        ('say "hi"', '"say \\"hi\\""'),
        ("back\\slash", '"back\\\\slash"'),
        ("\b\f\n\r\t", '"\\b\\f\\n\\r\\t"'),
        ("\x00", '"\\u0000"'),
        ("\x01\x07\x0b\x1f", '"\\u0001\\u0007\\u000b\\u001f"'),
        ("\x1b[0m", '"\\u001b[0m"'),
        ("a/b", '"a/b"'),
        ("\x7f", '"\x7f"'),
        ("caf\u00e9 \U0001f600", '"caf\u00e9 \U0001f600"'),
        ("'?", "\"'?\""),
    ],
    ids=repr,
)
def test_string_writer_escapes_quote_backslash_and_control_characters(value, text):
    d = holding(vk.JsonStringDescriptor, value)
    assert d.to_json() == text
    assert json.loads(d.to_json()) == value


# --------------------------------------------------------------- readers


@pytest.mark.parametrize(
    "text, value",
    [
        ("true", True), ("True", True), ("1", True), ("  true  ]", True),
        ("false", False), ("False", False), ("0", False), ("fa lse,", False), ("false}", False),
    ],
    ids=repr,
)
def test_bool_reader(text, value):
    assert read(vk.JsonBoolDescriptor, text) is value


@pytest.mark.parametrize(
    "text",
    ["null", "no", "yes", "", "   ", "FALSE", "TRUE", "00", "01", "tru", "truex", ",", '"true"'],
    ids=repr,
)
def test_bool_reader_refuses_other_words_and_keeps_the_value(text, raises):
    d = holding(vk.JsonBoolDescriptor, True)
    with raises(vk.JsonReadError, "error converting to bool"):
        d.from_json(text)
    assert d.value is True


@pytest.mark.parametrize(
    "text, value",
    [
        ("-17", -17),
        ("  42\n", 42),
        ("007", 7),
        ("12abc", 12),
        ("12.7", 12),
        ("1e3", 1),
        ("3000000000", 3000000000),
        ("9223372036854775807", INT64_MAX),
        ("-9223372036854775808", INT64_MIN),
    ],
    ids=repr,
)
def test_int_reader(text, value):
    assert read(vk.JsonIntDescriptor, text) == value


@pytest.mark.parametrize(
    "text",
    ["+5", "abc", "", "   ", "-", "- 5", "-x", ".5", "9223372036854775808", "-9223372036854775809",
     "99999999999999999999999"],
    ids=repr,
)
def test_int_reader_refuses_and_keeps_the_value(text, raises):
    d = holding(vk.JsonIntDescriptor, 5)
    with raises(vk.JsonReadError, "error converting to int"):
        d.from_json(text)
    assert d.value == 5


@pytest.mark.parametrize(
    "text, value",
    [
        (".25", 0.25),
        ("-.5", -0.5),
        ("-1.5e2", -150.0),
        ("2.5E-3", f32(2.5e-3)),
        ("1e+10", 1e10),
        ("7", 7.0),
        ("0.1", 0.10000000149011612),
        ("3.14159265", f32(3.14159265)),
        ("1e-45", f32(1e-45)),
        ("1e-50", 0.0),
        ("3.4028234e38", f32(3.4028234e38)),
        ("12abc", 12.0),
    ],
    ids=repr,
)
def test_float_reader(text, value):
    assert read(vk.JsonFloatDescriptor, text) == value


@pytest.mark.parametrize(
    "text",
    ["inf", "-inf", "nan", "NaN", "+1", ".", "-", "1e", "1.5e", "1e+", "", "x",
     "1e39", "-1e39", "3.5e38", "1e400"],
    ids=repr,
)
def test_float_reader_refuses_and_keeps_the_value(text, raises):
    d = holding(vk.JsonFloatDescriptor, 2.5)
    with raises(vk.JsonReadError, "error converting to double"):
        d.from_json(text)
    assert d.value == 2.5


# Finite doubles around the top of the float range: the largest that rounds
# to the largest float, the first that rounds to infinity, and beyond.
FLOAT_RANGE_EDGE = [
    ("3.4028235677973362e38", True),
    ("-3.4028235677973362e38", True),
    ("3.4028235677973366e38", False),
    ("-3.4028235677973366e38", False),
    ("1e39", False),
    ("-1e39", False),
    ("1.7976931348623157e308", False),
]


@pytest.mark.parametrize("text, fits", FLOAT_RANGE_EDGE, ids=repr)
def test_setter_and_get_descriptor_take_the_finite_doubles_a_read_takes(text, fits, raises):
    d = holding(vk.JsonFloatDescriptor, 2.5)
    if fits:
        d.value = float(text)
        assert d.value == read(vk.JsonFloatDescriptor, text) == math.copysign(f32(3.4028234e38), float(text))
        assert vk.get_descriptor(float(text)).value == d.value
        return
    with raises(vk.JsonReadError, "error converting to double"):
        d.from_json(text)
    with raises(ValueError, "error converting to double"):
        d.value = float(text)
    assert d.value == 2.5
    with raises(ValueError, "error converting to double"):
        vk.get_descriptor(float(text))


@pytest.mark.parametrize(
    "text, value",
    [
        ('""', ""),
        ('  "ab"  ', "ab"),
        ('"a\\tb"', "a\tb"),
        ('"\\"\\\\\\/"', '"\\/'),
        ('"\\b\\f\\n\\r\\t"', "\b\f\n\r\t"),
        ('"\\\'\\?\\a\\v"', "'?\x07\x0b"),
        ('"\\x41\\x4A"', "AJ"),
        ('"\\101\\000"', "A\x00"),
        ('"\\u0041"', "A"),
        ('"\\u00e9\\u00E9"', "\u00e9\u00e9"),
        ('"\\u20ac"', "\u20ac"),
        ('"\\ud83d\\ude00"', "\U0001f600"),
        ('"\\uD83D\\uDE00"', "\U0001f600"),
        ('"\\u0000"', "\x00"),
        ('"raw\nline\ttab"', "raw\nline\ttab"),
        ('"caf\u00e9"', "caf\u00e9"),
        ('"a\x00b"', "a\x00b"),
        ('"a\\ud83d\\ude00\\u00e9\\n\\t\\r\\/\\"\\\\\\b\\f\\u0000z"', "a\U0001f600\u00e9\n\t\r/\"\\\b\f\x00z"),
    ],
    ids=repr,
)
def test_string_reader(text, value):
    assert read(vk.JsonStringDescriptor, text) == value


def test_octal_escape_can_store_a_byte_that_is_not_utf8():
    d = vk.JsonStringDescriptor()
    d.from_json('"\\377"')
    with pytest.raises(UnicodeDecodeError):
        d.value


@pytest.mark.parametrize(
    "text, message",
    [
        ("'ab'", "error converting to string"),
        ("ab", "error converting to string"),
        ("", "error converting to string"),
        ('"abc', "error converting to string"),
        ('"', "error converting to string"),
        ('"\\', "error converting to string"),
        ('"\\u00', "error converting to string"),
        ('"\\x4', "error converting to string"),
        ('"\\x4a"', "escape sequence not implemented"),
        ('"\\X41"', "escape sequence not implemented"),
        ('"\\x:1"', "escape sequence not implemented"),
        ('"\\1"', "escape sequence not implemented"),
        ('"\\q"', "escape sequence not implemented"),
        ('"\\ "', "escape sequence not implemented"),
        ('"\\u12"', "escape sequence not implemented"),
        ('"\\u12g4"', "escape sequence not implemented"),
        ('"\\ud83d"', LONE_SURROGATE.format("D83D")),
        ('"\\ude00"', LONE_SURROGATE.format("DE00")),
        ('"\\ude00\\ud83d"', LONE_SURROGATE.format("DE00")),
        ('"\\ud83d\\u0041"', LONE_SURROGATE.format("D83D")),
        ('"\\ud83dx"', LONE_SURROGATE.format("D83D")),
        ('"\\ud83d\\u00g1"', "escape sequence not implemented"),
    ],
    ids=repr,
)
def test_string_reader_refuses_and_keeps_the_value(text, message, raises):
    d = holding(vk.JsonStringDescriptor, "kept")
    with raises(vk.JsonReadError, message):
        d.from_json(text)
    assert d.value == "kept"


@pytest.mark.parametrize(
    "value",
    ["plain", "caf\u00e9", "\u20ac100", "\U0001f600 and \U0001d11e", 'q"b\\s/', "\x00\x01\x1f\x7f",
     "\u2028\u2029", "\ufeff"],
    ids=repr,
)
@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_strings_written_by_json_dumps_read_back(value, ensure_ascii):
    assert read(vk.JsonStringDescriptor, json.dumps(value, ensure_ascii=ensure_ascii)) == value


@pytest.mark.parametrize("cls", SCALARS, ids=lambda c: c.__name__)
def test_scalar_file_round_trip(cls, tmp_path):
    d = cls()
    d.from_json({vk.JsonBoolDescriptor: "true", vk.JsonIntDescriptor: "-3000000000",
                 vk.JsonFloatDescriptor: "1.234567e+06", vk.JsonStringDescriptor: '"a\\"b\\n"'}[cls])
    path = tmp_path / "v.json"
    assert d.save(str(path)) is True
    again = cls()
    assert again.load(str(path)) is True
    assert again.value == d.value
    assert path.read_text() == d.to_json()


# ---------------------------------------------------------- get_descriptor

GET_DESCRIPTOR = [
    (True, vk.JsonBoolDescriptor, True),
    (False, vk.JsonBoolDescriptor, False),
    (None, vk.JsonBoolDescriptor, False),
    (0, vk.JsonIntDescriptor, 0),
    (1, vk.JsonIntDescriptor, 1),
    (-1, vk.JsonIntDescriptor, -1),
    (2**40, vk.JsonIntDescriptor, 2**40),
    (INT64_MAX, vk.JsonIntDescriptor, INT64_MAX),
    (INT64_MIN, vk.JsonIntDescriptor, INT64_MIN),
    (1.5, vk.JsonFloatDescriptor, 1.5),
    (0.1, vk.JsonFloatDescriptor, 0.10000000149011612),
    (0.0, vk.JsonFloatDescriptor, 0.0),
    ("x", vk.JsonStringDescriptor, "x"),
    ("caf\u00e9", vk.JsonStringDescriptor, "caf\u00e9"),
    (b"ab", vk.JsonStringDescriptor, "ab"),
    (bytearray(b"ab"), vk.JsonStringDescriptor, "ab"),
]


@pytest.mark.parametrize("arg, cls, value", GET_DESCRIPTOR, ids=repr)
def test_get_descriptor_picks_the_overload(arg, cls, value):
    d = vk.get_descriptor(arg)
    assert type(d) is cls
    assert type(d.value) is type(value)
    assert d.value == value


@pytest.mark.parametrize("arg", [[1], {}, (1,), object()], ids=["list", "dict", "tuple", "object"])
def test_get_descriptor_refuses_other_objects(arg):
    with pytest.raises(TypeError):
        vk.get_descriptor(arg)


def test_get_descriptor_argument_is_positional_only():
    with pytest.raises(TypeError):
        vk.get_descriptor(arg0=1)


def test_get_descriptor_documents_its_overloads():
    doc = vk.get_descriptor.__doc__
    for line in [
        "1. get_descriptor(arg0: bool) -> velkin2_core.JsonBoolDescriptor",
        "3. get_descriptor(arg0: float) -> velkin2_core.JsonFloatDescriptor",
        "4. get_descriptor(arg0: str) -> velkin2_core.JsonStringDescriptor",
    ]:
        assert line in doc.splitlines()
    assert "2. get_descriptor(arg0: " in doc


def test_get_descriptor_gives_independent_instances():
    a, b = vk.get_descriptor(3), vk.get_descriptor(3)
    assert a is not b
    a.value = 4
    assert b.value == 3


# ------------------------------------------------------- property tests


@given(st.text())
@example("")
@example('"\\\x00\x1f\x7f\u2028\ud7ff\ue000\uffff\U0010ffff')
def test_any_str_survives_to_json_and_from_json(value):
    d = holding(vk.JsonStringDescriptor, value)
    text = d.to_json()
    assert json.loads(text) == value
    back = vk.JsonStringDescriptor()
    back.from_json(text)
    assert back.value == value


@given(st.text(), st.booleans())
def test_any_str_written_by_json_dumps_reads_back(value, ensure_ascii):
    assert read(vk.JsonStringDescriptor, json.dumps(value, ensure_ascii=ensure_ascii)) == value


@given(st.floats(width=32, allow_nan=False, allow_infinity=False))
@example(-0.0)
@example(1.401298464324817e-45)
@example(3.4028234663852886e38)
@example(-1.1754942106924411e-38)
def test_any_finite_float32_survives_to_json_and_from_json(value):
    d = holding(vk.JsonFloatDescriptor, value)
    text = d.to_json()
    back = vk.JsonFloatDescriptor()
    back.from_json(text)
    assert bits(back.value) == bits(value)
    assert f32(float(text)) == value
    # Python's own repr of the widened value reads back to the same float too.
    assert bits(read(vk.JsonFloatDescriptor, repr(value))) == bits(value)


@given(st.integers(min_value=INT64_MIN, max_value=INT64_MAX))
def test_any_64_bit_int_survives_to_json_and_from_json(value):
    text = holding(vk.JsonIntDescriptor, value).to_json()
    assert text == str(value)
    assert read(vk.JsonIntDescriptor, text) == value
