"""Descriptor trees to plain Python values (to_python) and back (from_python),
and iteration over a list's items."""
import gc
import json

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velkin2_core as vk
from json_values import as_float32
from support import int_list, learned, read
from support import variant as held

# ---------------------------------------------------------------- helpers


def identical(actual, expected):
    """Equal values of the same types throughout, dicts in the same order
    (repr tells 1 from 1.0 and True, 0.0 from -0.0, and shows key order)."""
    return repr(actual) == repr(expected)


def mandatory_a_b():
    o = vk.JsonObjectDescriptor()
    o.add_member("a", vk.JsonIntDescriptor(), True)
    o.add_member("b", vk.JsonIntDescriptor(), True)
    return o


def null_copy():
    return held("null").get_value()


def outcome(fill):
    """None, or the read error's message and path; offset, line and column
    are 0 for a fill, since there is no text."""
    try:
        fill()
    except vk.JsonReadError as error:
        return str(error), error.path
    return None


# ---------------------------------------------------------------- to_python

TO_PYTHON = [
    # (make, text or None, expected)
    (vk.JsonNullDescriptor, None, None),
    (vk.JsonVariantDescriptor, None, None),  # empty
    (null_copy, None, None),  # a plain JsonDescriptor
    (vk.JsonBoolDescriptor, "true", True),
    (vk.JsonIntDescriptor, "-9223372036854775808", -(2**63)),
    (vk.JsonFloatDescriptor, "0.1", 0.10000000149011612),  # the 32-bit value
    (vk.JsonFloatDescriptor, "-0", -0.0),
    (vk.JsonFloatDescriptor, "7", 7.0),
    (vk.JsonStringDescriptor, r'"caf\u00e9 \ud83d\ude00 \"q\""', 'café \U0001f600 "q"'),
    (vk.JsonStringDescriptor, '""', ""),
    (vk.JsonVariantDescriptor, "1.5e3", 1500.0),  # an exponent makes a float
    (vk.JsonVariantDescriptor, "-0", -0.0),
    (vk.JsonVariantDescriptor, '{"b": 1, "a": [1, 2.5, null, "x", true, {}, []]}',
     {"b": 1, "a": [1, 2.5, None, "x", True, {}, []]}),
    (vk.JsonVariantDescriptor, '{"a": 1, "b": 2, "a": 3}', {"a": 1, "b": 2}),  # the first a
    (vk.JsonObjectDescriptor, '{"z": {"y": null}, "x": [[]]}', {"z": {"y": None}, "x": [[]]}),
    (vk.JsonListDescriptor, '[1, null, "a", [2]]', [1, None, "a", [2]]),
    (int_list, "[4, null, 5]", [4, None, 5]),
]


@pytest.mark.parametrize("make,text,expected", TO_PYTHON,
                         ids=[f"{m.__name__}-{t}" for m, t, _ in TO_PYTHON])
def test_to_python_gives_plain_values(make, text, expected):
    d = read(make, text) if text is not None else make()
    assert identical(d.to_python(), expected)


@pytest.mark.parametrize("value", [0.1, 3.14159265, 1e-40, -2.5e38, 16777217.0])
def test_float_to_python_is_the_value_property(value):
    f = vk.JsonFloatDescriptor()
    f.value = value
    assert identical(f.to_python(), f.value)


def test_to_python_is_a_new_value_each_time():
    v = held('{"a": [1]}')
    first = v.to_python()
    first["a"].append(2)
    assert v.to_python() == {"a": [1]} and v.to_json() == '{"a":[1]}'


def test_repeated_names_share_one_key_object():
    rows = held('[{"name": 1, "id": 2}, {"name": 3, "id": 4}, {"name": 5}]').to_python()
    names = [next(iter(row)) for row in rows]
    assert names[0] is names[1] is names[2]


def test_reference_from_get_member_converts_its_subtree():
    o = learned('{"a": {"b": [1, 2]}, "c": 3}')
    a = o.get_member("a")
    assert identical(a.to_python(), {"b": [1, 2]})
    o.from_json('{"a": {"b": [3]}}')
    assert identical(a.to_python(), {"b": [3]})


@pytest.mark.parametrize("make,text,bad_string", [
    (vk.JsonStringDescriptor, r'"ok \xFF"', r'"ok \xFF"'),
    (vk.JsonVariantDescriptor, r'{"a": ["fine", "bad \xC3"]}', r'"bad \xC3"'),
    (vk.JsonVariantDescriptor, r'{"bad \xFF name": 1}', r'"bad \xFF name"'),
])
def test_bytes_that_are_not_utf8_fail_as_the_value_property_does(make, text, bad_string):
    with pytest.raises(UnicodeDecodeError) as caught:
        read(make, text).to_python()
    with pytest.raises(UnicodeDecodeError) as expected:
        read(vk.JsonStringDescriptor, bad_string).value  # noqa: B018
    assert str(caught.value) == str(expected.value)


def test_to_python_of_nesting_at_the_limit():
    text = "[" * 1024 + "]" * 1024
    value = held(text).to_python()
    for _ in range(1023):
        (value,) = value
    assert value == []


def test_to_python_of_a_tree_deeper_than_the_limit_fails(run_python):
    result = run_python("""
        import velkin2_core as vk
        root = vk.JsonObjectDescriptor()
        at = root
        for _ in range(1100):
            at.add_member("a", vk.JsonObjectDescriptor())
            at = at.get_member("a")
        for tree in (root, at):
            try:
                tree.to_python()
            except RuntimeError as error:
                print(type(error).__name__, error)
            else:
                print("converted")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["RuntimeError format error: nesting too deep", "converted"]


# ---------------------------------------------------------------- from_python: accepted

class Tag(int):
    pass


class Name(str):
    pass


class Ordered(dict):
    pass


FILLS = [
    # (make, value, text written afterwards)
    (vk.JsonNullDescriptor, None, "null"),
    (vk.JsonBoolDescriptor, False, "false"),
    (vk.JsonIntDescriptor, 2**63 - 1, "9223372036854775807"),
    (vk.JsonIntDescriptor, Tag(7), "7"),
    (vk.JsonFloatDescriptor, 2.5, "2.5"),
    (vk.JsonFloatDescriptor, 3, "3"),
    (vk.JsonFloatDescriptor, 2**70, "1.1805916e+21"),
    (vk.JsonFloatDescriptor, -0.0, "-0"),
    (vk.JsonFloatDescriptor, 1e-50, "0"),
    (vk.JsonStringDescriptor, 'é "q"\n\x00', '"é \\"q\\"\\n\\u0000"'),
    (vk.JsonStringDescriptor, Name("sub"), '"sub"'),
    (vk.JsonVariantDescriptor, None, "null"),
    (vk.JsonVariantDescriptor, True, "true"),
    (vk.JsonVariantDescriptor, -0.0, "-0"),
    (vk.JsonVariantDescriptor, 1.0, "1"),
    (vk.JsonVariantDescriptor, {"a": (1, [None]), "b": Ordered(c="d")}, '{"a":[1,[null]],"b":{"c":"d"}}'),
    (vk.JsonObjectDescriptor, {}, "{}"),
    (vk.JsonObjectDescriptor, {"x": 1, "y": {"z": [True]}}, '{"x":1,"y":{"z":[true]}}'),
    (lambda: learned('{"a": 1, "b": "s"}'), {"b": "t", "new": 2}, '{"a":1,"b":"t","new":2}'),
    (lambda: learned('{"a": 1, "b": {"c": 2}}'), {"b": None}, '{"a":1,"b":null}'),
    (vk.JsonListDescriptor, [1, "a", None, [2.5]], '[1,"a",null,[2.5]]'),
    (int_list, (1, None, Tag(3)), "[1,null,3]"),
]


@pytest.mark.parametrize("make,value,written", FILLS, ids=[repr(v)[:40] for _, v, _ in FILLS])
def test_from_python_fills_as_the_json_text_would(make, value, written):
    filled = make()
    filled.from_python(value)
    assert filled.to_json() == written
    twin = make()
    twin.from_json(json.dumps(value))
    assert twin.to_json() == written


def test_plain_null_takes_none():
    d = null_copy()
    d.from_python(None)
    assert d.to_python() is None


def test_every_class_has_both_methods():
    classes = [vk.JsonNullDescriptor, vk.JsonBoolDescriptor, vk.JsonIntDescriptor, vk.JsonFloatDescriptor,
               vk.JsonStringDescriptor, vk.JsonVariantDescriptor, vk.JsonObjectDescriptor, vk.JsonListDescriptor]
    for cls in classes:
        assert cls.to_python is vk.JsonDescriptor.to_python
        assert cls.from_python is vk.JsonDescriptor.from_python


def test_null_replaces_a_member_that_references_still_see():
    o = learned('{"a": {"b": 7}, "c": 1}')
    a = o.get_member("a")
    o.from_python({"a": None})
    assert type(o.get_member("a")) is vk.JsonDescriptor
    assert a.to_json() == '{"b":7}' and a.to_python() == {"b": 7}
    with pytest.raises(vk.JsonReadError, match="error converting to null"):
        o.from_python({"a": {"b": 8}})


# ---------------------------------------------------------------- from_python: refused as a read

REFUSED = [
    # (make, value, message, path)
    (vk.JsonNullDescriptor, 0, "error converting to null", "$"),
    (vk.JsonNullDescriptor, [], "error converting to null", "$"),
    (null_copy, False, "error converting to null", "$"),
    (vk.JsonBoolDescriptor, 1, "error converting to bool", "$"),
    (vk.JsonBoolDescriptor, None, "error converting to bool", "$"),
    (vk.JsonIntDescriptor, True, "error converting to int", "$"),
    (vk.JsonIntDescriptor, 1.5, "error converting to int", "$"),
    (vk.JsonIntDescriptor, 2**63, "error converting to int", "$"),
    (vk.JsonIntDescriptor, -(2**63) - 1, "error converting to int", "$"),
    (vk.JsonIntDescriptor, "1", "error converting to int", "$"),
    (vk.JsonFloatDescriptor, True, "error converting to double", "$"),
    (vk.JsonFloatDescriptor, "1.5", "error converting to double", "$"),
    (vk.JsonFloatDescriptor, 1e39, "error converting to double", "$"),
    (vk.JsonFloatDescriptor, -(10**39), "error converting to double", "$"),
    (vk.JsonFloatDescriptor, 2**1024, "error converting to double", "$"),
    (vk.JsonStringDescriptor, 1, "error converting to string", "$"),
    (vk.JsonStringDescriptor, ["a"], "error converting to string", "$"),
    (vk.JsonObjectDescriptor, [], "format error: expecting '{'", "$"),
    (vk.JsonObjectDescriptor, None, "format error: expecting '{'", "$"),
    (vk.JsonListDescriptor, {}, "format error", "$"),
    (vk.JsonListDescriptor, "ab", "format error", "$"),
    (vk.JsonVariantDescriptor, 123456789012345678901234, "error converting to int", "$"),
    (vk.JsonVariantDescriptor, [1, {"a": -3.5e38}], "error converting to double", "$[1].a"),
    (lambda: learned('{"a": 1}'), {"a": "x"}, "error converting to int", "$.a"),
    (lambda: learned('{"a": 1}', strict=True), {"a": 2, "b c": 3}, "member b c is not defined.", '$["b c"]'),
    (lambda: learned('{"a": null}'), {"a": 1}, "error converting to null", "$.a"),
    (mandatory_a_b, {"b": 1}, "member a is mandatory.", "$.a"),
    (mandatory_a_b, {"b": 1, "a": None}, "member a is mandatory.", "$.a"),
    (lambda: learned('{"u": [{"e": "x"}]}'), {"u": [{"e": "y"}, {"e": 2**64}]}, "error converting to int",
     "$.u[1].e"),
    (int_list, [1, 2, "3"], "error converting to int", "$[2]"),
    (lambda: int_list(allow_null=False), [1, None], "error converting to int", "$[1]"),
]


@pytest.mark.parametrize("make,value,message,path", REFUSED, ids=[repr(v)[:40] for _, v, _, _ in REFUSED])
def test_from_python_refuses_as_the_json_text_would(make, value, message, path, raises):
    filled = make()
    with raises(vk.JsonReadError, message) as caught:
        filled.from_python(value)
    assert caught.value.path == path
    assert (caught.value.offset, caught.value.line, caught.value.column) == (0, 0, 0)


@pytest.mark.parametrize("make,value,written", [
    (int_list, [1, 2, "x", 4], "[1,2]"),
    (vk.JsonObjectDescriptor, {"a": 1, "b": 2**70, "c": 3}, '{"a":1}'),
    (vk.JsonVariantDescriptor, 2**64, "0"),  # an int descriptor is installed before the check
    (vk.JsonVariantDescriptor, [True, {1, 2}], "[true]"),
    (mandatory_a_b, {"b": 5}, '{"a":0,"b":5}'),
])
def test_failed_fill_keeps_what_was_filled_before(make, value, written):
    filled = make()
    with pytest.raises((vk.JsonReadError, TypeError)):
        filled.from_python(value)
    assert filled.to_json() == written


def test_failed_fill_of_a_list_keeps_its_items_when_the_value_is_no_list():
    lst = int_list()
    lst.from_python([1, 2])
    with pytest.raises(vk.JsonReadError, match="format error"):
        lst.from_python({"a": 1})
    assert lst.to_json() == "[1,2]"


# ---------------------------------------------------------------- from_python: no JSON form

class Opaque:
    pass


NO_JSON_FORM = [
    # (make, value, error type, message)
    (vk.JsonVariantDescriptor, {1, 2}, TypeError, "cannot fill from a value of type set at $"),
    (vk.JsonVariantDescriptor, {"a": [1, 2, frozenset()]}, TypeError,
     "cannot fill from a value of type frozenset at $.a[2]"),
    (vk.JsonVariantDescriptor, b"x", TypeError, "cannot fill from a value of type bytes at $"),
    (vk.JsonVariantDescriptor, [Opaque()], TypeError, "cannot fill from a value of type Opaque at $[0]"),
    (vk.JsonVariantDescriptor, 1j, TypeError, "cannot fill from a value of type complex at $"),
    (vk.JsonVariantDescriptor, {1: "one"}, TypeError, "cannot fill from a dict key of type int at $"),
    (vk.JsonVariantDescriptor, {"x y": {None: 1}}, TypeError,
     'cannot fill from a dict key of type NoneType at $["x y"]'),
    (vk.JsonVariantDescriptor, float("nan"), ValueError, "cannot fill from a float that is not finite (nan) at $"),
    (vk.JsonVariantDescriptor, [0, float("-inf")], ValueError,
     "cannot fill from a float that is not finite (-inf) at $[1]"),
    (vk.JsonFloatDescriptor, float("inf"), ValueError, "cannot fill from a float that is not finite (inf) at $"),
    (vk.JsonVariantDescriptor, {"s": "a\ud800b"}, ValueError,
     "cannot fill from a str holding the surrogate U+D800 at $.s"),
    (vk.JsonVariantDescriptor, {"\udfff": 1}, ValueError, "cannot fill from a str holding the surrogate U+DFFF at $"),
    (vk.JsonIntDescriptor, {1}, TypeError, "cannot fill from a value of type set at $"),
    (lambda: learned('{"a": 1}'), {"a": b"1"}, TypeError, "cannot fill from a value of type bytes at $.a"),
]


@pytest.mark.parametrize("make,value,error,message", NO_JSON_FORM,
                         ids=[message for _, _, _, message in NO_JSON_FORM])
def test_value_without_json_form_is_refused_with_its_path(make, value, error, message, raises):
    with raises(error, message):
        make().from_python(value)


# ---------------------------------------------------------------- hostile values

def test_value_that_contains_itself_ends_at_the_nesting_limit(raises):
    looped = []
    looped.append(looped)
    with raises(vk.JsonReadError, "format error: nesting too deep") as caught:
        vk.JsonVariantDescriptor().from_python(looped)
    assert caught.value.path == "$" + "[0]" * 1024
    mapping = {}
    mapping["again"] = mapping
    with raises(vk.JsonReadError, "format error: nesting too deep") as caught:
        vk.JsonObjectDescriptor().from_python(mapping)
    assert caught.value.path == "$" + ".again" * 1024


class Loud(dict):
    """A dict whose methods would change it; a fill reads what it holds."""

    def items(self):
        self.clear()
        raise AssertionError("items() called")

    def __iter__(self):
        self.clear()
        raise AssertionError("__iter__ called")

    def keys(self):
        self.clear()
        raise AssertionError("keys() called")


class Shouting(str):
    def __str__(self):
        raise AssertionError("__str__ called")


class Huge(int):
    def __index__(self):
        raise AssertionError("__index__ called")


def test_subclasses_are_read_for_what_they_hold_without_calling_them():
    v = vk.JsonVariantDescriptor()
    v.from_python(Loud(a=[Shouting("x"), Huge(5)], b=(Loud(),)))
    assert v.to_json() == '{"a":["x",5],"b":[{}]}'


# ---------------------------------------------------------------- the collector

@pytest.mark.parametrize("call", [
    lambda: held("[1]").to_python(),
    lambda: vk.JsonVariantDescriptor().from_python([1]),
    lambda: vk.JsonVariantDescriptor().from_python([{1}]),
    lambda: vk.JsonIntDescriptor().from_python("x"),
    lambda: read(vk.JsonStringDescriptor, r'"\xFF"').to_python(),
])
@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_restored(call, enabled):
    (gc.enable if enabled else gc.disable)()
    try:
        try:
            call()
        except (vk.JsonReadError, TypeError, UnicodeDecodeError):
            pass
        assert gc.isenabled() is enabled
    finally:
        gc.enable()


# ---------------------------------------------------------------- the defining property

INT64 = st.integers(min_value=-(2**63), max_value=2**63 - 1)
FLOATS = st.floats(width=32, allow_nan=False, allow_infinity=False) | st.floats(
    min_value=-3.4e38, max_value=3.4e38, allow_nan=False, allow_infinity=False)
TEXT = st.text(st.characters(exclude_categories=["Cs"]), max_size=12)
SCALARS = st.none() | st.booleans() | INT64 | FLOATS | TEXT
VALUES = st.recursive(
    SCALARS,
    lambda inner: st.lists(inner, max_size=5) | st.dictionaries(TEXT, inner, max_size=5),
    max_leaves=20,
)
OBJECTS = st.dictionaries(TEXT, VALUES, max_size=6)
PROPERTY = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def shape(d):
    """The classes of a tree's descriptors, which its text does not show."""
    if isinstance(d, vk.JsonObjectDescriptor):
        return "object", [(name, shape(member)) for name, member in d.get_members()]
    if isinstance(d, vk.JsonListDescriptor):
        return "list", [shape(item) for item in d]
    if isinstance(d, vk.JsonVariantDescriptor):
        return "variant", shape(d.get_value())
    return type(d).__name__


def fill_twins(make, value, first=None):
    """The same descriptor filled from the value and from its JSON text (after
    both took `first` the same way): same ending, same tree."""
    filled, twin = make(), make()
    if first is not None:
        filled.from_python(first)
        twin.from_json(json.dumps(first))
    ended = outcome(lambda: filled.from_python(value))
    assert ended == outcome(lambda: twin.from_json(json.dumps(value)))
    assert filled.to_json() == twin.to_json()
    assert shape(filled) == shape(twin)
    return ended


@PROPERTY
@given(VALUES)
def test_variant_fills_as_from_its_json_text(value):
    fill_twins(vk.JsonVariantDescriptor, value)


@PROPERTY
@given(OBJECTS)
def test_object_learns_as_from_its_json_text(value):
    fill_twins(vk.JsonObjectDescriptor, value)


def read_leniently(learned_from, value):
    """Where the text reader takes more than a fill does: a bool member reads
    the number 1 (or 0) as a word, an int member stops at the '.' of 1.5 (and
    the object reader then fails on what is left). A fill refuses both."""
    is_number = isinstance(value, (int, float)) and not isinstance(value, bool)
    if isinstance(learned_from, bool):
        return is_number
    return isinstance(learned_from, int) and isinstance(value, float)


@st.composite
def changed(draw, value):
    """The value with members added, removed, nulled or replaced (by a value
    of any kind), at any depth."""
    if isinstance(value, list):
        return [draw(changed(item)) for item in value]
    if not isinstance(value, dict):
        return value
    result = {}
    for name, member in value.items():
        change = draw(st.sampled_from(["keep", "keep", "drop", "null", "replace"]))
        if change == "keep":
            result[name] = draw(changed(member))
        elif change == "null":
            result[name] = None
        elif change == "replace":
            result[name] = draw(VALUES.filter(lambda new, old=member: not read_leniently(old, new)))
    added = st.dictionaries(TEXT.filter(lambda name: name not in value), VALUES, max_size=2)
    result.update(draw(added))
    return result


@PROPERTY
@given(st.data())
def test_learned_object_checks_as_from_its_json_text(data):
    value = data.draw(OBJECTS)
    fill_twins(vk.JsonObjectDescriptor, data.draw(changed(value)), first=value)


def held_as(original, converted):
    """`converted` is what a variant holding `original` gives back: the same
    types (tuples become lists), floats rounded to 32 bits, dicts in order."""
    if isinstance(original, (list, tuple)):
        return type(converted) is list and len(original) == len(converted) and all(
            map(held_as, original, converted))
    if isinstance(original, dict):
        return type(converted) is dict and list(original) == list(converted) and all(
            held_as(original[name], converted[name]) for name in original)
    if isinstance(original, float):
        return type(converted) is float and converted == as_float32(original)
    return type(converted) is type(original) and converted == original


@PROPERTY
@given(VALUES)
def test_to_python_gives_back_what_from_python_took(value):
    v = vk.JsonVariantDescriptor()
    v.from_python(value)
    assert held_as(value, v.to_python())

# ---------------------------------------------------------------- iteration

@pytest.mark.parametrize("make,text", [
    (vk.JsonListDescriptor, '[1, null, "a", [2], {"b": 3}]'),
    (int_list, "[3, null, 1]"),
    (vk.JsonListDescriptor, "[]"),
])
def test_iteration_yields_what_indexing_yields(make, text):
    lst = read(make, text)
    items = list(lst)
    assert [type(item) for item in items] == [type(lst[i]) for i in range(len(lst))]
    assert identical([item.to_python() for item in items], [lst[i].to_python() for i in range(len(lst))])


def test_iterated_items_are_copies():
    lst = read(int_list, "[1, 2]")
    for item in lst:
        item.value = 10
    assert lst.to_json() == "[1,2]"


def test_iteration_follows_a_list_changed_meanwhile():
    lst = read(int_list, "[1, 2, 3]")
    seen = []
    for item in lst:
        seen.append(item.value)
        if len(seen) == 1:
            lst.from_json("[7, 8, 9, 10]")
        elif len(seen) == 3:
            lst.from_json("[]")
    assert seen == [1, 8, 9]


def test_iterator_keeps_the_list_alive():
    o = learned('{"items": [5, 6]}')
    it = iter(o.get_member("items"))
    del o
    gc.collect()
    assert [item.to_python() for item in it] == [5, 6]


def test_to_python_gives_float32_values_like_the_value_property():
    v = held("[0.1, 1e-45, 3.4028235e38]")
    assert identical(v.to_python(), [item.get_value().value for item in v.get_value()])
