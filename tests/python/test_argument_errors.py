"""Arguments the module cannot use fail with the error Python code would
raise for them: text without a UTF-8 form, ints beyond 64 bits, list
positions beyond any list, and repr of text that is not UTF-8 (which repr
shows escaped instead)."""
import pytest

import velkin2_core as vk
from support import CONCRETE as CLASSES
from support import read

LONE_SURROGATES = ['"\ud800"', "\udfff", "a\udc80b"]


def encode_error(text):
    with pytest.raises(UnicodeEncodeError) as info:
        text.encode("utf-8")
    return str(info.value)


# ------------------------------------------------------- text without UTF-8


@pytest.mark.parametrize("text", LONE_SURROGATES, ids=ascii)
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_from_json_of_text_without_utf8_raises_the_encode_error(cls, text, raises):
    d = cls()
    before = d.to_json()
    with raises(UnicodeEncodeError, encode_error(text)):
        d.from_json(text)
    assert d.to_json() == before


MEMBER_NAME_CALLS = {
    "add_member": lambda o, name: o.add_member(name, vk.JsonIntDescriptor()),
    "add_member mandatory": lambda o, name: o.add_member(name, vk.JsonIntDescriptor(), True),
    "get_member": lambda o, name: o.get_member(name),
}


@pytest.mark.parametrize("name", LONE_SURROGATES, ids=ascii)
@pytest.mark.parametrize("call", MEMBER_NAME_CALLS.values(), ids=MEMBER_NAME_CALLS.keys())
def test_member_name_without_utf8_raises_the_encode_error(call, name, raises):
    o = vk.JsonObjectDescriptor()
    o.from_json('{"a":1}')
    with raises(UnicodeEncodeError, encode_error(name)):
        call(o, name)
    assert o.to_json() == '{"a":1}'


def test_other_wrong_arguments_are_reported_before_the_name():
    o = vk.JsonObjectDescriptor()
    for call in [lambda: o.add_member("\ud800", 5),
                 lambda: o.add_member("\ud800", vk.JsonIntDescriptor(), "x"),
                 lambda: o.add_member("\ud800")]:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            call()
    assert o.to_json() == "{}"


@pytest.mark.parametrize("kind", [str, bytes, bytearray], ids=lambda k: k.__name__)
def test_member_names_and_text_take_str_bytes_and_bytearray(kind):
    def text(s):
        return s if kind is str else kind(s.encode())

    o = vk.JsonObjectDescriptor()
    o.from_json(text('{"caf\u00e9":1}'))
    o.add_member(text("n\u00e8"), vk.get_descriptor(2))
    o.add_member(text("m"), vk.get_descriptor(3), True)
    assert o.get_member(text("caf\u00e9")).value == 1
    assert o.get_member(text("n\u00e8")).value == 2
    assert o.to_json() == '{"caf\u00e9":1,"n\u00e8":2,"m":3}'


# ---------------------------------------------------- positions past any list


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


FAR_POSITIONS = [2**31, -(2**31) - 1, 2**63, -(2**63) - 1, 2**100, -(2**100), Index(2**40)]


@pytest.mark.parametrize("index", FAR_POSITIONS, ids=lambda i: repr(getattr(i, "value", i)))
def test_position_beyond_the_c_int_range_is_out_of_range(index, raises):
    items = vk.JsonListDescriptor()
    items.from_json("[1,2]")
    with raises(IndexError, "list index out of range"):
        items[index]
    with raises(IndexError, "index not found."):
        items[index] = vk.get_descriptor(9)
    assert items.to_json() == "[1,2]"


@pytest.mark.parametrize("index, position", [(Index(1), 1), (Index(0), 0), (True, 1), (False, 0)],
                         ids=lambda i: repr(getattr(i, "value", i)))
def test_positions_come_from_index(index, position):
    items = vk.JsonListDescriptor()
    items.from_json("[1,2]")
    assert items[index].to_json() == str(position + 1)
    items[index] = vk.get_descriptor("x")
    assert items[position].to_json() == '"x"'


class IndexFails:
    def __index__(self):
        raise ValueError("no index")

    def __repr__(self):
        return "IndexFails()"


@pytest.mark.parametrize("index", [IndexFails(), 1.0, "1", None], ids=["__index__ raises", "1.0", "'1'", "None"])
def test_what_gives_no_int_is_a_type_error(index):
    items = vk.JsonListDescriptor()
    items.from_json("[1,2]")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        items[index]
    with pytest.raises(TypeError, match="incompatible function arguments"):
        items[index] = vk.get_descriptor(9)
    assert items.to_json() == "[1,2]"


# ------------------------------------ every argument that takes text or a number
#
# A value of the right type that the module cannot hold is refused with an
# error that says why, never as an argument of the wrong type: text without
# a UTF-8 form with the UnicodeEncodeError of str.encode() (open()'s, for a
# path), an int beyond 64 bits with OverflowError naming the range, a number
# beyond the float range with the ValueError of a float too large.

INT_RANGE = "error converting to int: not in the 64-bit range [-9223372036854775808, 9223372036854775807]"


def holding(cls, text):
    d = cls()
    d.from_json(text)
    return d


def learned_object():
    return holding(vk.JsonObjectDescriptor, '{"a":1}')


def nothing():
    return None


# name: (make the receiver, pass the argument to it)
TEXT_ENTRY_POINTS = {
    **{f"{cls.__name__}.from_json": (cls, lambda d, text: d.from_json(text)) for cls in CLASSES},
    "add_member": (learned_object, lambda o, name: o.add_member(name, vk.JsonIntDescriptor())),
    "add_member mandatory": (learned_object,
                             lambda o, name: o.add_member(name, vk.JsonIntDescriptor(), True)),
    "get_member": (learned_object, lambda o, name: o.get_member(name)),
    "JsonStringDescriptor.value": (lambda: holding(vk.JsonStringDescriptor, '"s"'),
                                   lambda d, text: setattr(d, "value", text)),
    "get_descriptor": (nothing, lambda _, text: vk.get_descriptor(text)),
    "load": (lambda: holding(vk.JsonVariantDescriptor, "[1]"), lambda d, path: d.load(path)),
    "save": (lambda: holding(vk.JsonVariantDescriptor, "[1]"), lambda d, path: d.save(path)),
    "iter_json_lines": (lambda: holding(vk.JsonVariantDescriptor, "[1]"),
                        lambda d, path: d.iter_json_lines(path)),
}
# Outside the range that a path's surrogateescape decoding gives bytes for.
UNENCODABLE = ["\ud800", "ab\udfff"]


@pytest.mark.parametrize("text", UNENCODABLE, ids=ascii)
@pytest.mark.parametrize("make, call", TEXT_ENTRY_POINTS.values(), ids=TEXT_ENTRY_POINTS.keys())
def test_text_without_utf8_raises_the_encode_error_everywhere(make, call, text, raises):
    receiver = make()
    before = repr(receiver)
    with raises(UnicodeEncodeError, encode_error(text)):
        call(receiver, text)
    assert repr(receiver) == before


def int_holding_nine():
    return holding(vk.JsonIntDescriptor, "9")


def float_holding_half():
    return holding(vk.JsonFloatDescriptor, "0.5")


BEYOND_INT64 = [2**63, -(2**63) - 1, 2**64, 2**100, -(2**100), 10**5000, Index(2**63)]
BEYOND_FLOAT = [10**39, -(10**39), 2**1024, -(2**1024), 10**400, 10**5000, Index(2**1024)]

def describe(value):
    number = getattr(value, "value", value)
    text = f"{'-' if number < 0 else ''}{abs(number).bit_length()} bits"
    return f"Index({text})" if isinstance(value, Index) else text


# (name, make the receiver, pass the argument, arguments, error, message)
NUMBER_ENTRY_POINTS = [
    ("JsonIntDescriptor.value", int_holding_nine, lambda d, v: setattr(d, "value", v),
     BEYOND_INT64, OverflowError, INT_RANGE),
    ("get_descriptor", nothing, lambda _, v: vk.get_descriptor(v),
     BEYOND_INT64, OverflowError, INT_RANGE),
    ("JsonFloatDescriptor.value", float_holding_half, lambda d, v: setattr(d, "value", v),
     BEYOND_FLOAT, ValueError, "error converting to double"),
]


@pytest.mark.parametrize(
    "make, call, value, error, message",
    [(make, call, value, error, message)
     for _, make, call, values, error, message in NUMBER_ENTRY_POINTS for value in values],
    ids=[f"{name}-{describe(value)}" for name, _, _, values, _, _ in NUMBER_ENTRY_POINTS for value in values],
)
def test_numbers_beyond_the_range_are_refused_naming_it(make, call, value, error, message, raises):
    receiver = make()
    before = repr(receiver)
    with raises(error, message):
        call(receiver, value)
    assert repr(receiver) == before


@pytest.mark.parametrize("value", [2**63 - 1, -(2**63), Index(2**63 - 1), True, 0])
def test_ints_at_the_ends_of_the_range_are_taken(value):
    expected = getattr(value, "value", int(value))
    d = vk.JsonIntDescriptor()
    d.value = value
    assert d.value == expected
    made = vk.get_descriptor(value)
    assert type(made) is (vk.JsonBoolDescriptor if value is True else vk.JsonIntDescriptor)
    assert made.value == expected


# --------------------------------------------------- repr of bytes not UTF-8


def string_value(raw):
    s = vk.JsonStringDescriptor()
    s.value = raw
    return s


@pytest.mark.parametrize(
    "make, shown",
    [
        (lambda: string_value(b"a\xffb"), '"a\\xffb"'),
        (lambda: string_value(b"\xc3"), '"\\xc3"'),
        (lambda: read(vk.JsonObjectDescriptor, b'{"\xfe":1,"ok":"\xe9t\xc3\xa9"}'),
         '{"\\xfe":1,"ok":"\\xe9t\u00e9"}'),
        (lambda: read(vk.JsonListDescriptor, b'["\x80",2]'), '["\\x80",2]'),
        (lambda: read(vk.JsonVariantDescriptor, b'{"k":["\xff"]}'), '{"k":["\\xff"]}'),
    ],
    ids=["string", "cut sequence", "object", "list", "variant"],
)
def test_repr_escapes_bytes_that_are_not_utf8(make, shown):
    d = make()
    assert repr(d) == shown
    # str and to_json hand out the text itself, which cannot be a str.
    with pytest.raises(UnicodeDecodeError):
        str(d)
    with pytest.raises(UnicodeDecodeError):
        d.to_json()


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1, 2), {}), ((), {"value": 1}), ((1,), {"x": 2})],
                         ids=["none", "two", "keyword", "one and a keyword"])
def test_encode_called_with_other_arguments_raises_the_bound_function_error(args, kwargs):
    d = vk.JsonVariantDescriptor()
    with pytest.raises(TypeError, match=r"^encode\(\): incompatible function arguments"):
        d.encode(*args, **kwargs)
    assert d.encode([1, "a"]) == b'[1,"a"]'
