"""Instances made without __init__. __new__ constructs the C++ object, so an
instance that pickle, copy or a subclass makes without calling __init__
behaves exactly as one made by the constructor; and every other way to
create an instance (a base class's __new__, object.__new__, the classes
Python cannot construct) is refused with a TypeError."""
import json

import pytest

import velkin2_core as vk
from support import CONCRETE as CONSTRUCTIBLE

# Run in a child interpreter, one per class: every way to get an instance
# without __init__, then every method and property of the class with it as
# receiver, and the methods that take a descriptor with it as argument. A
# line per call: [way, call, outcome].
EVERY_CALL = r'''
import copy, copyreg, io, json, pickle, sys
import velkin2_core as vk

cls = getattr(vk, sys.argv[1])
SAMPLE = {
    "JsonVariantDescriptor": '[1,"a",{"b":null}]', "JsonNullDescriptor": "null",
    "JsonBoolDescriptor": "true", "JsonIntDescriptor": "-42", "JsonFloatDescriptor": "2.5",
    "JsonStringDescriptor": '"x"', "JsonObjectDescriptor": '{"a":1,"b":[true]}',
    "JsonListDescriptor": '[1,"x"]',
}[cls.__name__]
VALUE = {"JsonBoolDescriptor": True, "JsonIntDescriptor": 7, "JsonFloatDescriptor": 0.5,
         "JsonStringDescriptor": "s", "JsonObjectDescriptor": False, "JsonListDescriptor": False}


class Stateful(cls):
    def __getstate__(self):
        return self.to_json()

    def __setstate__(self, state):
        self.from_json(state)


class SkipsInit(cls):
    def __init__(self):
        pass


def ways():
    yield "constructor", cls()
    yield "__new__", cls.__new__(cls)
    yield "subclass __new__", Stateful.__new__(Stateful)
    yield "__init__ skipped", SkipsInit()
    yield "pickle", pickle.loads(pickle.dumps(Stateful()))
    yield "copy", copy.copy(Stateful())
    yield "deepcopy", copy.deepcopy(Stateful())


def describe(value):
    if isinstance(value, vk.JsonObjectMembers):
        return [[name, describe(d)] for name, d in value]
    if isinstance(value, vk.JsonDescriptor):
        return [type(value).__name__, value.to_json() if hasattr(value, "to_json") else None]
    return repr(value)


def as_argument(call):
    def run(d):
        holder = vk.JsonObjectDescriptor()
        items = vk.JsonListDescriptor()
        items += vk.JsonNullDescriptor()
        call(d, holder, items)
        return [holder.to_json(), items.to_json()]
    return run


def item_template(d, holder, items):
    items.set_item_descriptor(d)
    items.from_json("[" + SAMPLE + "]")


def set_value(d):
    d.value = VALUE[cls.__name__]


def set_allow_undefined_members(d):
    d.allow_undefined_members = False


def set_allow_null_values(d):
    d.allow_null_values = False


def iadd(d):
    before = d
    d += vk.get_descriptor(3)
    return [d is before, d.to_json()]


def restored_in_a_new_one(d):
    again = type(d).__new__(type(d))
    vk.JsonDescriptor.__setstate__(again, vk.JsonDescriptor.__getstate__(d))
    return [vk.JsonDescriptor.__getstate__(again) == vk.JsonDescriptor.__getstate__(d), cls.to_json(again)]


ARGUMENT = [
    ("add_member(name, it)", as_argument(lambda d, holder, items: holder.add_member("m", d))),
    ("add_member(name, it, True)",
     as_argument(lambda d, holder, items: holder.add_member("m", d, True))),
    ("list += it", as_argument(lambda d, holder, items: items.__iadd__(d))),
    ("list[0] = it", as_argument(lambda d, holder, items: items.__setitem__(0, d))),
    ("set_item_descriptor(it)", as_argument(item_template)),
]
COMMON = [
    ("to_json", lambda d: d.to_json()),
    ("__str__", str),
    ("__repr__", repr),
    ("save", lambda d: d.save("doc.json")),
    ("load", lambda d: d.load("doc.json")),
    ("from_json", lambda d: d.from_json(SAMPLE)),
    ("to_json", lambda d: d.to_json()),
    ("to_json_bytes", lambda d: d.to_json_bytes()),
    ("iter_json_lines", lambda d: list(d.iter_json_lines(io.BytesIO((SAMPLE + "\n\n" + SAMPLE).encode())))),
    ("to_python", lambda d: d.to_python()),
    ("to_json_schema", lambda d: d.to_json_schema()),
    # The copies show what they hold as the instance itself does.
    ("pickle", lambda d: [pickle.loads(pickle.dumps(d, 2)).to_json(), d.to_json()]),
    ("copy", lambda d: [copy.copy(d).to_json_schema(), d.to_json_schema()]),
    ("deepcopy", lambda d: [copy.deepcopy(d).to_json(), d.to_json()]),
    ("__reduce__", lambda d: vk.JsonDescriptor.__reduce__(d) == (copyreg.__newobj__, (type(d),), d.__getstate__())),
    ("__getstate__", lambda d: vk.JsonDescriptor.__getstate__(d)[0] == vk.JsonDescriptor.__getstate__(cls())[0]),
    ("__setstate__", restored_in_a_new_one),
]
OWN = {
    "JsonNullDescriptor": [],
    "JsonVariantDescriptor": [("get_value", lambda d: d.get_value()),
                              ("get_type", lambda d: d.get_type())],
    "JsonObjectDescriptor": [
        ("allow_undefined_members", lambda d: d.allow_undefined_members),
        ("allow_undefined_members", set_allow_undefined_members),
        ("add_member", lambda d: d.add_member("c", vk.get_descriptor(1))),
        ("add_member", lambda d: d.add_member("d", vk.get_descriptor("s"), True)),
        ("get_member", lambda d: d.get_member("a")),
        ("get_members", lambda d: d.get_members()),
        ("set_members", lambda d: d.set_members(d.get_members())),
    ],
    "JsonListDescriptor": [
        ("set_item_descriptor", lambda d: d.set_item_descriptor(vk.JsonIntDescriptor())),
        ("allow_null_values", lambda d: d.allow_null_values),
        ("allow_null_values", set_allow_null_values),
        ("__getitem__", lambda d: d[1]),
        ("__setitem__", lambda d: d.__setitem__(0, vk.get_descriptor(2))),
        ("__iadd__", iadd),
        ("__len__", len),
        ("__iter__", lambda d: [item.to_json() for item in d]),
    ],
}
RECEIVER = COMMON + OWN.get(cls.__name__, [("value", lambda d: d.value), ("value", set_value),
                                           ("value", lambda d: d.value)])


def outcome(call, d):
    try:
        return ["returned", describe(call(d))]
    except Exception as error:
        return [type(error).__name__, str(error)]


members = {name for name in vars(cls) if not name.startswith(("_pybind11", "__pybind11"))}
members -= {"__module__", "__doc__", "__new__", "__init__"}
print(json.dumps(["covered", sorted(members - {name for name, _ in RECEIVER})]), flush=True)
for way, d in ways():
    print(json.dumps([way, "type", type(d).__name__]), flush=True)
    for label, call in ARGUMENT:
        print(json.dumps([way, label, outcome(call, d)]), flush=True)
    for label, call in RECEIVER:
        print(json.dumps([way, label, outcome(call, d)]), flush=True)
'''

WAYS = ["constructor", "__new__", "subclass __new__", "__init__ skipped", "pickle", "copy", "deepcopy"]


@pytest.mark.parametrize("cls", CONSTRUCTIBLE, ids=lambda c: c.__name__)
def test_instances_made_without_init_behave_as_constructed_ones(cls, run_python):
    done = run_python(EVERY_CALL, cls.__name__)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert done.returncode == 0, f"child ended with {done.returncode} after {lines[-1:]}\n{done.stderr}"
    assert lines.pop(0) == ["covered", []]  # every method and property was called
    calls = {}
    for way, label, result in lines:
        calls.setdefault(way, []).append((label, result))
    assert list(calls) == WAYS
    expected = calls.pop("constructor")
    assert expected[0] == ("type", cls.__name__)
    assert [label for label, result in expected[1:] if result[0] != "returned"] == []
    for way, results in calls.items():
        made_as = {"__new__": cls.__name__, "__init__ skipped": "SkipsInit"}.get(way, "Stateful")
        assert results[0] == ("type", made_as), way
        assert results[1:] == expected[1:], way


PICKLE_ROUND_TRIP = """
import copy, pickle
import velkin2_core as vk

class Stateful(vk.JsonObjectDescriptor):
    def __getstate__(self):
        return self.to_json()

    def __setstate__(self, state):
        self.from_json(state)

d = Stateful()
d.from_json('{"a":[1,{"b":"x"}],"c":null}')
for again in [pickle.loads(pickle.dumps(d)), copy.deepcopy(d)]:
    again.get_member("a").from_json("[2]")
    print(type(again).__name__, again.to_json(), d.to_json(), flush=True)
"""


def test_pickle_and_deepcopy_of_a_subclass_keep_its_document(run_python):
    done = run_python(PICKLE_ROUND_TRIP)
    assert done.returncode == 0, f"return code {done.returncode}\n{done.stderr[-2000:]}"
    after = 'Stateful {"a":[2],"c":null} {"a":[1,{"b":"x"}],"c":null}'
    assert done.stdout.splitlines() == [after, after]


TWO_BOUND_BASES = """
import copy, pickle
import velkin2_core as vk
Int, Float = vk.JsonIntDescriptor, vk.JsonFloatDescriptor

class Both(Int, Float):
    def __getstate__(self):
        return [Int.to_json(self), Float.to_json(self)]

    def __setstate__(self, state):
        Int.from_json(self, state[0])
        Float.from_json(self, state[1])

b = Both()
Int.from_json(b, "3")
Float.from_json(b, "1.5")
for x in [b, Both.__new__(Both), pickle.loads(pickle.dumps(b)), copy.deepcopy(b)]:
    print(Int.to_json(x), Float.to_json(x), flush=True)
"""


def test_a_subclass_of_two_classes_gets_both_built(run_python):
    done = run_python(TWO_BOUND_BASES)
    assert done.returncode == 0, f"return code {done.returncode}\n{done.stderr[-2000:]}"
    assert done.stdout.splitlines() == ["3 1.5", "0 0", "3 1.5", "3 1.5"]


class TakesItsOwnArguments(vk.JsonIntDescriptor):
    def __init__(self, value):
        super().__init__()
        self.value = value


def test_constructor_arguments_go_to_the_init_that_takes_them():
    assert TakesItsOwnArguments(5).value == 5
    with pytest.raises(TypeError, match=r"^__init__\(\): incompatible constructor arguments"):
        vk.JsonIntDescriptor.__new__(vk.JsonIntDescriptor, 5)
    with pytest.raises(TypeError, match=r"^__init__\(\): incompatible constructor arguments"):
        vk.JsonIntDescriptor(value=5)


class OwnNew(vk.JsonIntDescriptor):
    def __new__(cls):
        return object.__new__(cls)


@pytest.mark.parametrize("cls", CONSTRUCTIBLE, ids=lambda c: c.__name__)
def test_other_ways_to_a_bare_instance_are_refused(cls, raises):
    name = f"velkin2_core.{cls.__name__}"
    pybind11_object = cls.__mro__[-2]
    for make, message in [
        (lambda: vk.JsonDescriptor.__new__(cls),
         f"velkin2_core.JsonDescriptor.__new__({name}) is not safe, use {name}.__new__()"),
        (lambda: object.__new__(cls), f"object.__new__({name}) is not safe, use {name}.__new__()"),
        (lambda: pybind11_object.__new__(cls),
         f"pybind11_object.__new__({name}) is not safe, use {name}.__new__()"),
    ]:
        with raises(TypeError, message):
            make()
    other = vk.JsonNullDescriptor if cls is not vk.JsonNullDescriptor else vk.JsonIntDescriptor
    with raises(TypeError, f"{name}.__new__(velkin2_core.{other.__name__}): "
                           f"velkin2_core.{other.__name__} is not a subtype of {name}"):
        cls.__new__(other)


def test_subclass_new_that_skips_the_bound_new_is_refused(raises):
    with raises(TypeError,
                "object.__new__(OwnNew) is not safe, use velkin2_core.JsonIntDescriptor.__new__()"):
        OwnNew()


class PlainSubclass(vk.JsonDescriptor):
    pass


def members_iterator_type():
    o = vk.JsonObjectDescriptor()
    return type(iter(o.get_members()))


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: vk.JsonDescriptor.__new__(vk.JsonDescriptor),
         "velkin2_core.JsonDescriptor: No constructor defined!"),
        (lambda: vk.JsonObjectMembers.__new__(vk.JsonObjectMembers),
         "velkin2_core.JsonObjectMembers: No constructor defined!"),
        (lambda: members_iterator_type()(), "iterator: No constructor defined!"),
        (lambda: vk.JsonLinesReader.__new__(vk.JsonLinesReader),
         "velkin2_core.JsonLinesReader: No constructor defined!"),
        (lambda: members_iterator_type().__new__(members_iterator_type()),
         "iterator: No constructor defined!"),
        (PlainSubclass, "PlainSubclass: No constructor defined!"),
    ],
    ids=["JsonDescriptor", "JsonObjectMembers", "iterator()", "iterator.__new__",
         "JsonLinesReader.__new__", "subclass"],
)
def test_classes_without_constructor_have_no_bare_instances(make, message, raises):
    with raises(TypeError, message):
        make()
