"""The numbers decode and from_json convert, against Python's own
conversion: a float is the double nearest to the text, then the float
nearest to that (floats are kept at single precision); a text whose float
would be infinite fails. Ints are exact within 64 bits and fail past them.
Texts at the edges of the reader's exact conversion (2^53, 10^22, 19
significant digits, decimal exponents of +-27) and past them."""
import math
import struct

import pytest
from hypothesis import given, strategies as st

import velkin2_core as vc
from support import list_of

FLOAT_TEXTS = [
    "0.0", "-0.0", "0e0", "-0e-5", "0.000", "1.", "-1.", ".5", "-.5", "00012.5000", "0.1", "-0.1",
    "0.2", "0.3", "2.5e-3", "1E+05", "1e0027", "1e22", "1e23", "9.999999999999999e22",
    "9007199254740992.0", "9007199254740993.0", "9007199254740995.0", "-9007199254740993.0",
    "900719925474099.3e1", "4503599627370496.5", "4503599627370497.5", "18014398509481990.0",
    "1e27", "1e-27", "1e28", "1e-28", "9999999999999999999e18", "9999999999999999999e-27",
    "1234567890123456789.0", "12345678901234567890.0", "0.0000000001234567890123456789",
    "0.30000000000000004441", "-65.613616999999977", "43.420273000000009", "1e-7",
    "3.4028234663852886e38", "3.4028235e38", "1.17549435e-38", "1e-45", "1e-46", "-1e-50",
    "1e-400", "-1e-400", "5e-324", "1e-310", "123456789012345678901234567890.5",
]

INT_TEXTS = ["0", "7", "-7", "000123", "-000123", "999999999999999999", "-999999999999999999",
             "1000000000000000000", "9223372036854775807", "-9223372036854775808",
             "0000000000000000000001", "-000000000000000000009223372036854775808"]

FLOAT_ERRORS = ["3.4028236e38", "9999999999999999999e27", "1e39", "-1e39", "1e308", "1e999", "1.2.3", ".", "-.", "1e", "1e+",
                ".e5", "-e5"]
INT_ERRORS = ["-", "9223372036854775808", "-9223372036854775809", "18446744073709551616",
              "99999999999999999999"]


def single(text):
    """The float nearest to the double nearest to `text`, or None when either is infinite."""
    double = float(text)
    if math.isinf(double):
        return None
    try:
        return struct.unpack("<f", struct.pack("<f", double))[0]  # OverflowError past a float's range
    except OverflowError:
        return None


def typed_list(item):
    return list_of(vc.get_descriptor(item))


def same_float(got, expected):
    return type(got) is float and struct.pack("<d", got) == struct.pack("<d", expected)


@pytest.mark.parametrize("text", FLOAT_TEXTS)
def test_floats_are_the_nearest_single(text):
    expected = single(text)
    assert expected is not None
    for got in [vc.JsonVariantDescriptor().decode(text),
                vc.JsonVariantDescriptor().decode(f"[{text}]")[0],
                typed_list(0.0).decode(f"[{text}]")[0]]:
        assert same_float(got, expected), (text, got, expected)
    tree = vc.JsonVariantDescriptor()
    tree.from_json(text)
    assert same_float(tree.to_python(), expected)


@pytest.mark.parametrize("text", INT_TEXTS)
def test_ints_are_exact(text):
    for got in [vc.JsonVariantDescriptor().decode(text), typed_list(0).decode(f"[{text}]")[0]]:
        assert type(got) is int and got == int(text), text


def test_a_negative_zero_int_is_a_float_in_a_variant():
    for text in ["-0", "-00"]:
        assert same_float(vc.JsonVariantDescriptor().decode(text), -0.0)
    assert typed_list(0).decode("[-0]") == [0]


# Most numbers of a document have much text after them, where the reader
# scans a word at a time: the same values, and the same errors at the same
# offsets, as at the end of a text.
@pytest.mark.parametrize("text", FLOAT_TEXTS + INT_TEXTS + FLOAT_ERRORS + INT_ERRORS +
                         ["-65.625", "123456.789012345", "1234567890123.5", "12345678901234567.5"])
@pytest.mark.parametrize("after", [" " * 48, ", 7" + " " * 45, ",-1.5" * 12])
def test_numbers_before_long_text_read_as_at_the_end(text, after):
    variant = vc.JsonVariantDescriptor()
    try:
        expected = variant.decode(f"[{text}]")[0]
    except vc.JsonReadError as e:
        with pytest.raises(vc.JsonReadError) as info:
            variant.decode(f"[{text}{after}]")
        assert (str(info.value), info.value.offset) == (str(e), e.offset)
        return
    got = variant.decode(f"[{text}{after}]")[0]
    assert type(got) is type(expected) and struct.pack("<d", got) == struct.pack("<d", expected), text


@pytest.mark.parametrize("text", FLOAT_ERRORS)
def test_floats_out_of_range_or_malformed_fail_after_the_token(raises, text):
    if text not in ("1.2.3", ".e5", "-e5"):  # tokens only a value of any kind takes whole
        with raises(vc.JsonReadError, "error converting to double") as info:
            typed_list(0.0).decode(f"[{text}]")
        assert info.value.offset == 1 + len(text)
    with raises(vc.JsonReadError, "error converting to double") as info:
        vc.JsonVariantDescriptor().decode(f"[{text}]")
    assert info.value.offset == 1 + len(text)


@pytest.mark.parametrize("text", INT_ERRORS)
def test_ints_past_64_bits_fail_after_the_token(raises, text):
    for schema in [vc.JsonVariantDescriptor(), typed_list(0)]:
        with raises(vc.JsonReadError, "error converting to int") as info:
            schema.decode(f"[{text}]")
        assert info.value.offset == 1 + len(text)


@given(st.floats(allow_nan=False, allow_infinity=False), st.integers(0, 20))
def test_printed_doubles_convert_as_python_does(value, digits):
    for text in [repr(value), f"{value:.{digits}e}"]:
        expected = single(text)
        variant = vc.JsonVariantDescriptor()
        if expected is None:
            with pytest.raises(vc.JsonReadError):
                variant.decode(text)
        else:
            assert same_float(variant.decode(f"[{text}]")[0], expected), text


@given(st.integers(-(2**63), 2**63 - 1))
def test_every_int64_converts(value):
    assert vc.JsonVariantDescriptor().decode(str(value)) == value
    assert typed_list(0).decode(f"[{value}]") == [value]
