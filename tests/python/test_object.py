"""JsonObjectDescriptor and JsonObjectMembers: declaring and fetching
members, learning and checking reads, member snapshots and the lifetime of
references into an object."""
import copy
import gc
import pickle
import weakref

import pytest

import velkin2_core as vk
from support import gone as _gone
from support import obj


def pairs(members):
    return [(name, d.to_json()) for name, d in members]


# --------------------------------------------------------------- declaring


def test_new_object():
    o = vk.JsonObjectDescriptor()
    assert o.to_json() == "{}"
    assert o.allow_undefined_members is True
    o.allow_undefined_members = False
    assert o.allow_undefined_members is False


@pytest.mark.parametrize("assigned, stored", [(True, True), (0, False), (2, True), (None, False)], ids=repr)
def test_allow_undefined_members_takes_what_converts_to_bool(assigned, stored):
    o = vk.JsonObjectDescriptor()
    o.allow_undefined_members = assigned
    assert o.allow_undefined_members is stored


def test_allow_undefined_members_refuses_a_str():
    o = vk.JsonObjectDescriptor()
    with pytest.raises(TypeError):
        o.allow_undefined_members = "no"
    assert o.allow_undefined_members is True


def test_add_member_appends_clones_in_order():
    o = vk.JsonObjectDescriptor()
    i = vk.get_descriptor(1)
    o.add_member("a", i)
    o.add_member("b", vk.get_descriptor("x"), True)
    assert o.to_json() == '{"a":1,"b":"x"}'
    i.value = 2
    assert o.to_json() == '{"a":1,"b":"x"}'
    o.get_member("a").value = 3
    assert i.value == 2


@pytest.mark.parametrize(
    "make, cls",
    [
        (vk.JsonNullDescriptor, vk.JsonDescriptor),
        (vk.JsonBoolDescriptor, vk.JsonBoolDescriptor),
        (vk.JsonIntDescriptor, vk.JsonIntDescriptor),
        (vk.JsonFloatDescriptor, vk.JsonFloatDescriptor),
        (vk.JsonStringDescriptor, vk.JsonStringDescriptor),
        (vk.JsonVariantDescriptor, vk.JsonVariantDescriptor),
        (vk.JsonObjectDescriptor, vk.JsonObjectDescriptor),
        (vk.JsonListDescriptor, vk.JsonListDescriptor),
    ],
    ids=lambda x: x.__name__,
)
def test_member_arrives_as_the_class_of_its_kind(make, cls):
    o = vk.JsonObjectDescriptor()
    o.add_member("m", make())
    assert type(o.get_member("m")) is cls


def test_an_object_may_be_given_a_copy_of_itself():
    o = obj('{"a":1}')
    o.add_member("self", o)
    assert o.to_json() == '{"a":1,"self":{"a":1}}'


def test_add_member_refuses_wrong_arguments_and_changes_nothing():
    o = obj('{"a":1}')
    for call in [
        lambda: o.add_member("b", 5),
        lambda: o.add_member(1, vk.JsonIntDescriptor()),
        lambda: o.add_member("b", vk.JsonIntDescriptor(), "yes"),
        lambda: o.add_member("b"),
        lambda: o.add_member("b", o.get_members()),
        lambda: o.add_member(arg0="b", arg1=vk.JsonIntDescriptor()),
    ]:
        with pytest.raises(TypeError):
            call()
    assert o.to_json() == '{"a":1}'


def test_object_method_signatures():
    o = "velkin2_core.JsonObjectDescriptor"
    lines = vk.JsonObjectDescriptor.add_member.__doc__.splitlines()
    assert f"1. add_member(self: {o}, arg0: str, arg1: velkin2_core.JsonDescriptor) -> None" in lines
    assert f"2. add_member(self: {o}, arg0: str, arg1: velkin2_core.JsonDescriptor, arg2: bool) -> None" in lines
    assert vk.JsonObjectDescriptor.get_member.__doc__.startswith(
        f"get_member(self: {o}, arg0: str) -> velkin2_core.JsonDescriptor")
    assert vk.JsonObjectDescriptor.get_members.__doc__.startswith(
        f"get_members(self: {o}) -> velkin2_core.JsonObjectMembers")
    assert vk.JsonObjectDescriptor.set_members.__doc__.startswith(
        f"set_members(self: {o}, arg0: velkin2_core.JsonObjectMembers) -> None")


# ---------------------------------------------------------------- get_member


def test_get_member_is_a_live_reference_into_the_object():
    o = obj(a=(vk.JsonIntDescriptor(), False))
    m = o.get_member("a")
    o.from_json('{"a":7}')
    assert m.value == 7
    m.value = 9
    assert o.to_json() == '{"a":9}'
    m.from_json("11")
    assert o.to_json() == '{"a":11}'


def test_get_member_gives_the_same_python_object_while_it_lives():
    o = obj('{"a":1,"b":{"c":2}}')
    assert o.get_member("a") is o.get_member("a")
    b = o.get_member("b")
    b.add_member("d", vk.get_descriptor(True))
    assert o.to_json() == '{"a":1,"b":{"c":2,"d":true}}'


def test_get_member_finds_the_first_of_a_repeated_name():
    o = obj('{"a":1,"a":2}')
    assert o.get_member("a").value == 1


@pytest.mark.parametrize("name", ["b", "", "A", "a "], ids=repr)
def test_get_member_of_a_missing_name_is_a_runtime_error(name, raises):
    o = obj('{"a":1}')
    with raises(RuntimeError, "member not found"):
        o.get_member(name)


def test_member_names_are_compared_as_utf8_bytes():
    o = obj('{"caf\\u00e9":1,"caf\u00e9s":2}')
    assert o.get_member("caf\u00e9").value == 1
    assert o.get_member("caf\u00e9s").value == 2


def test_member_names_may_hold_nul():
    o = obj('{"a\\u0000b":1,"a":2}')
    assert o.get_member("a\x00b").value == 1
    assert o.get_member("a").value == 2
    assert o.to_json() == '{"a\\u0000b":1,"a":2}'
    assert [name for name, _ in o.get_members()] == ["a", "a\x00b"]


# ------------------------------------- get_member on objects of many members
#
# Objects of more than 64 members keep an index of their names from one
# lookup to the next; whatever changed the object since, get_member gives
# the first member of the name, as to_python() keeps it.

MANY = 300


def many_members():
    """Members m0 to m299 holding their position, then m7 and m150 again."""
    o = vk.JsonObjectDescriptor()
    o.from_json("{" + ",".join(f'"m{i}":{i}' for i in range(MANY)) + ',"m7":-7,"m150":-150}')
    return o


def lookups_agree_with_to_python(o, rounds=3):
    expected = o.to_python()
    names = list(expected) + [f"m{i}" for i in range(MANY)]
    for _ in range(rounds):  # the first lookups after a change scan, later ones use the index
        assert {name: o.get_member(name).to_python() for name in names} == expected
    for absent in ["", "m", f"m{MANY}", "M1", "m1 "]:
        with pytest.raises(RuntimeError, match="^member not found$"):
            o.get_member(absent)


def add_members(o, names, mandatory=False):
    for name in names:
        o.add_member(name, vk.get_descriptor(-1), mandatory)


CHANGES = {
    "nothing": lambda o: None,
    "add_member of new names": lambda o: add_members(o, ["new", "other"]),
    "add_member of names it has": lambda o: add_members(o, ["m3", "m299"], True),
    "add_member past twice the size": lambda o: add_members(o, [f"n{i}" for i in range(3 * MANY)]),
    "set_members of its own snapshot": lambda o: o.set_members(o.get_members()),
    "checking read adding members": lambda o: o.from_json('{"m3": 30, "new": 1, "m7": 70, "other": 2}'),
    "checking read of nulls": lambda o: o.from_json('{"m3": null, "m150": null}'),
    "from_python adding members": lambda o: o.from_python({"m5": 50, "new": 1, "m150": None}),
}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_get_member_of_many_members_gives_the_first_of_a_name_after_a_change(change):
    o = many_members()
    lookups_agree_with_to_python(o)
    change(o)
    lookups_agree_with_to_python(o)


def holding_many_members():
    o = vk.JsonObjectDescriptor()
    o.add_member("inner", many_members())
    lookups_agree_with_to_python(o.get_member("inner"))
    return o


def variant_copy(o):
    v = vk.JsonVariantDescriptor()
    v.from_json(o.to_json())
    return v.get_value()


@pytest.mark.parametrize("inner_of", [
    lambda o: o.get_member("inner"),
    lambda o: copy.deepcopy(o).get_member("inner"),
    lambda o: pickle.loads(pickle.dumps(o)).get_member("inner"),
    lambda o: variant_copy(o).get_member("inner"),
], ids=["member", "deepcopy", "pickle", "variant copy"])
def test_get_member_of_many_members_in_nested_and_copied_objects(inner_of):
    inner = inner_of(holding_many_members())
    lookups_agree_with_to_python(inner)
    assert inner.get_member("m7").value == 7


# ------------------------------------------------------- members snapshot


def test_get_members_iterates_in_ascending_name_order():
    o = obj('{"b":1,"a":2,"ab":3,"B":4}')
    assert pairs(o.get_members()) == [("B", "4"), ("a", "2"), ("ab", "3"), ("b", "1")]


def test_get_members_carries_the_last_member_of_a_repeated_name():
    assert pairs(obj('{"a":1,"a":2}').get_members()) == [("a", "2")]


def test_get_members_entries_are_references_of_their_own_class():
    o = obj('{"i":1,"o":{},"n":null}')
    kinds = {name: type(d) for name, d in o.get_members()}
    assert kinds == {"i": vk.JsonIntDescriptor, "o": vk.JsonObjectDescriptor, "n": vk.JsonDescriptor}
    for name, d in o.get_members():
        if name == "i":
            d.value = 5
    assert o.to_json() == '{"i":5,"o":{},"n":null}'


def test_get_members_is_a_snapshot():
    o = obj('{"a":1}')
    members = o.get_members()
    o.add_member("b", vk.JsonIntDescriptor())
    assert pairs(members) == [("a", "1")]
    assert pairs(members) == [("a", "1")]  # iterable again


def test_members_iterator_stops_for_good():
    it = iter(obj('{"a":1}').get_members())
    assert iter(it) is it
    name, d = next(it)
    assert (name, type(d)) == ("a", vk.JsonIntDescriptor)
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)


def test_members_class_offers_iteration_only():
    members = obj('{"a":1}').get_members()
    with pytest.raises(TypeError):
        len(members)
    with pytest.raises(TypeError):
        members["a"]


def test_member_name_that_is_not_utf8_fails_when_handed_out():
    o = obj('{"\\xFF":1}')
    with pytest.raises(UnicodeDecodeError):
        list(o.get_members())
    with pytest.raises(UnicodeDecodeError):
        o.to_json()


# -------------------------------------------------------------- set_members


def test_set_members_appends_mandatory_copies_in_name_order(raises):
    o = obj('{"b":1,"a":"x"}')
    p = obj('{"z":true}')
    p.set_members(o.get_members())
    assert p.to_json() == '{"z":true,"a":"x","b":1}'
    p.get_member("b").value = 2
    assert o.to_json() == '{"b":1,"a":"x"}'
    with raises(vk.JsonReadError, "member a is mandatory."):
        p.from_json('{"z":false,"b":3}')
    with raises(vk.JsonReadError, "member b is mandatory."):
        p.from_json('{"a":"y","b":null}')


def test_set_members_of_its_own_snapshot_doubles_the_members(raises):
    o = obj('{"a":1,"b":2}')
    o.set_members(o.get_members())
    assert o.to_json() == '{"a":1,"b":2,"a":1,"b":2}'
    # Lookups reach only the first of each name, so the copies never appear.
    with raises(vk.JsonReadError, "member a is mandatory."):
        o.from_json('{"a":1,"b":2}')


def test_set_members_refuses_other_arguments():
    o = obj('{"a":1}')
    for arg in ["a", {"a": vk.JsonIntDescriptor()}, vk.JsonIntDescriptor(), [("a", vk.JsonIntDescriptor())]]:
        with pytest.raises(TypeError):
            o.set_members(arg)
    assert o.to_json() == '{"a":1}'


# ------------------------------------------------------------ learning read


def test_learning_read_appends_every_pair_as_an_optional_member():
    o = vk.JsonObjectDescriptor()
    o.allow_undefined_members = False
    text = '{"a":1,"b":{"c":"x"},"l":[1,null],"n":null,"f":0.5,"t":true}'
    o.from_json(text)
    assert o.to_json() == text
    kinds = [type(o.get_member(n)) for n in "ablnft"]
    assert kinds == [vk.JsonIntDescriptor, vk.JsonObjectDescriptor, vk.JsonListDescriptor,
                     vk.JsonDescriptor, vk.JsonFloatDescriptor, vk.JsonBoolDescriptor]
    assert o.get_member("b").allow_undefined_members is True
    o.from_json("{}")  # nothing learned is mandatory
    assert o.to_json() == text


def test_learning_read_keeps_repeated_names():
    o = obj('{"a":1,"a":2}')
    assert o.to_json() == '{"a":1,"a":2}'


@pytest.mark.parametrize("text", ["{}", " { } ", "{\n}"], ids=repr)
def test_reading_an_empty_document_into_an_empty_object(text):
    assert obj(text).to_json() == "{}"


def test_whitespace_is_accepted_between_all_tokens():
    o = obj(' \t\r\n{ \n"a" \t: \r\n1 , "b"\n:\n[ 2 ]\n,\n} \n')
    assert o.to_json() == '{"a":1,"b":[2]}'
    o.from_json('\n{\n "b" : [ ] ,\n "a" : 3 \n}\n')
    assert o.to_json() == '{"a":3,"b":[]}'


# ------------------------------------------------------------ checking read


def test_checking_read_keeps_member_order():
    o = obj(a=(vk.JsonIntDescriptor(), False), b=(vk.JsonIntDescriptor(), False))
    o.from_json('{"b":2,"a":1}')
    assert o.to_json() == '{"a":1,"b":2}'


def test_learned_member_keeps_its_kind(raises):
    o = obj('{"a":1}')
    with raises(vk.JsonReadError, "error converting to int"):
        o.from_json('{"a":"x"}')


def test_repeated_member_in_a_checking_read(raises):
    o = obj(a=(vk.JsonIntDescriptor(), False))
    with raises(vk.JsonReadError, "duplicated definition found for member a"):
        o.from_json('{"a":1,"a":2}')
    assert o.get_member("a").value == 1


def test_undefined_members(raises):
    o = obj(a=(vk.JsonIntDescriptor(), False))
    o.allow_undefined_members = False
    with raises(vk.JsonReadError, "member z is not defined."):
        o.from_json('{"a":1,"z":2}')
    o.allow_undefined_members = True
    o.from_json('{"z":[true],"a":1}')
    assert o.to_json() == '{"a":1,"z":[true]}'
    with raises(vk.JsonReadError, "duplicated definition found for member y"):
        o.from_json('{"y":1,"y":2}')


def test_mandatory_members(raises):
    o = obj(a=(vk.JsonIntDescriptor(), True), b=(vk.JsonIntDescriptor(), True))
    with raises(vk.JsonReadError, "member a is mandatory."):
        o.from_json("{}")
    with raises(vk.JsonReadError, "member b is mandatory."):
        o.from_json('{"a":1}')
    with raises(vk.JsonReadError, "member a is mandatory."):
        o.from_json('{"a":null,"b":1}')
    assert o.get_member("b").value == 0  # failed before b was read
    o.from_json('{"b":2,"a":1}')
    assert o.to_json() == '{"a":1,"b":2}'


def test_null_replaces_an_optional_member_for_good(raises):
    o = obj(a=(vk.JsonIntDescriptor(), False))
    o.from_json('{"a":null}')
    assert type(o.get_member("a")) is vk.JsonDescriptor
    assert o.to_json() == '{"a":null}'
    with raises(vk.JsonReadError, "error converting to null"):
        o.from_json('{"a":5}')
    o.from_json('{"a":null}')
    assert o.to_json() == '{"a":null}'


def test_member_that_is_already_null_is_not_replaced_again():
    o = obj('{"a":null}')
    m = o.get_member("a")
    o.from_json('{"a":null}')
    assert o.get_member("a") is m
    declared = obj(n=(vk.JsonNullDescriptor(), False))
    n = declared.get_member("n")
    declared.from_json('{"n":null}')
    assert declared.get_member("n") is n


def test_null_for_a_mandatory_null_member_is_refused(raises):
    o = obj(n=(vk.JsonNullDescriptor(), True))
    with raises(vk.JsonReadError, "member n is mandatory."):
        o.from_json('{"n":null}')


def test_value_starting_with_n_is_read_as_null_and_a_failed_word_keeps_the_member(raises):
    o = obj(a=(vk.JsonIntDescriptor(), False))
    with raises(vk.JsonReadError, "error converting to null"):
        o.from_json('{"a":nope}')
    assert type(o.get_member("a")) is vk.JsonIntDescriptor
    o.from_json('{"a":5}')
    assert o.to_json() == '{"a":5}'


def test_failed_read_keeps_what_was_read_before(raises):
    o = obj(**{n: (vk.JsonIntDescriptor(), False) for n in "abc"})
    with raises(vk.JsonReadError, "error converting to int"):
        o.from_json('{"a":1,"b":2,"c":"x"}')
    assert o.to_json() == '{"a":1,"b":2,"c":0}'


FORMAT_ERRORS = [
    ('{"a" 1}', "format error: field name"),
    ('{"a"', "format error: field name"),
    ('{"a":1 "b":2}', "format error: expecting '}'"),
    ('{"a":1', "format error: expecting '}'"),
    ("[]", "format error: expecting '{'"),
    ("", "format error: expecting '{'"),
    ("null", "format error: expecting '{'"),
    ("{a:1}", "error converting to string"),
    ("{", "error converting to string"),
    ("{,}", "error converting to string"),
    ("{'a':1}", "error converting to string"),
    ('{"a":}', "error converting to int"),
]


@pytest.mark.parametrize("text, message", FORMAT_ERRORS, ids=repr)
def test_format_errors_of_a_checking_read(text, message, raises):
    o = obj(a=(vk.JsonIntDescriptor(), False))
    with raises(vk.JsonReadError, message):
        o.from_json(text)


@pytest.mark.parametrize("text, message", [
    *FORMAT_ERRORS[:-1],
    ('{"a":}', "error parsing json"),
], ids=repr)
def test_format_errors_of_a_learning_read(text, message, raises):
    with raises(vk.JsonReadError, message):
        vk.JsonObjectDescriptor().from_json(text)


@pytest.mark.parametrize("declared", [False, True])
def test_trailing_comma_is_accepted(declared):
    o = obj(a=(vk.JsonIntDescriptor(), False)) if declared else vk.JsonObjectDescriptor()
    o.from_json('{"a":1,}')
    assert o.to_json() == '{"a":1}'


def test_text_after_the_object_is_ignored():
    assert obj('{"a":1} {"b":2}').to_json() == '{"a":1}'


def test_member_names_are_escaped_when_written():
    o = vk.JsonObjectDescriptor()
    o.add_member('q"\\\n', vk.JsonIntDescriptor())
    assert o.to_json() == '{"q\\"\\\\\\n":0}'
    copy = vk.JsonObjectDescriptor()
    copy.from_json(o.to_json())
    assert copy.get_member('q"\\\n').value == 0


def test_object_file_round_trip(tmp_path):
    o = obj('{"a":1,"b":{"c":[true,"x"]}}')
    path = tmp_path / "o.json"
    assert o.save(str(path)) is True
    checked = obj(a=(vk.JsonIntDescriptor(), True), b=(vk.JsonObjectDescriptor(), True))
    assert checked.load(str(path)) is True
    assert checked.to_json() == '{"a":1,"b":{"c":[true,"x"]}}'


# ------------------------------------------------- stale references, lifetime


def test_references_to_a_member_replaced_by_null_stay_usable():
    o = obj('{"a":5}')
    m = o.get_member("a")
    members = o.get_members()
    entry = next(iter(o.get_members()))
    o.from_json('{"a":null}')
    assert o.to_json() == '{"a":null}'
    assert type(o.get_member("a")) is vk.JsonDescriptor
    assert o.get_member("a") is not m
    # Each old reference still shows the last value it held.
    assert m.value == 5
    assert m.to_json() == "5"
    assert [(name, d.value) for name, d in members] == [("a", 5)]
    assert entry[0] == "a" and entry[1].value == 5
    # And is detached: changing it no longer changes the object.
    m.value = 6
    m.from_json("8")
    assert m.to_json() == "8"
    assert o.to_json() == '{"a":null}'
    # A snapshot of the old member copies what the old member holds.
    p = vk.JsonObjectDescriptor()
    p.set_members(members)
    assert p.to_json() == '{"a":8}'


def test_references_into_a_nested_member_replaced_by_null_stay_usable():
    o = obj('{"b":{"c":"x","d":[1]}}')
    c = o.get_member("b").get_member("c")
    inner_members = o.get_member("b").get_members()
    o.from_json('{"b":null}')
    del o
    gc.collect()
    assert c.value == "x"
    assert pairs(inner_members) == [("c", '"x"'), ("d", "[1]")]


def test_member_reference_keeps_the_object_alive():
    o = obj('{"a":1}')
    alive = weakref.ref(o)
    m = o.get_member("a")
    del o
    assert not _gone(alive)
    assert m.value == 1
    m.value = 2
    assert alive().to_json() == '{"a":2}'
    del m
    assert _gone(alive)


def test_members_snapshot_keeps_the_object_alive():
    o = obj('{"a":[1,2],"b":"s"}')
    alive = weakref.ref(o)
    members = o.get_members()
    del o
    assert not _gone(alive)
    assert pairs(members) == [("a", "[1,2]"), ("b", '"s"')]
    del members
    assert _gone(alive)


def test_iterator_tuple_keeps_the_object_alive():
    o = obj('{"a":1,"b":2}')
    alive = weakref.ref(o)
    it = iter(o.get_members())
    name, d = next(it)
    del o, it
    assert not _gone(alive)
    assert (name, d.value) == ("a", 1)
    assert d.to_json() == "1"
    del d
    assert _gone(alive)


def test_stale_reference_outlives_every_other_reference_to_the_object():
    o = obj('{"a":5,"b":"s"}')
    alive = weakref.ref(o)
    m = o.get_member("a")
    entry = next(iter(o.get_members()))
    o.from_json('{"a":null,"b":"t"}')
    del o
    gc.collect()
    assert m.value == 5 and entry[1].value == 5
    assert m.to_json() == "5"
    del m, entry
    assert _gone(alive)


def test_object_without_references_is_freed():
    o = obj('{"a":1}')
    alive = weakref.ref(o)
    del o
    assert _gone(alive)


# --------------------------------------------------------------- deep trees

DEEP_CHAIN = """
import gc, sys
import velkin2_core as vk
o = vk.JsonObjectDescriptor()
m = o
for _ in range(int(sys.argv[1])):
    m.add_member("a", vk.JsonObjectDescriptor())
    m = m.get_member("a")
m.add_member("a", vk.get_descriptor(1))
del m
gc.collect()
try:
    o.to_json()
except RuntimeError as error:  # deeper than a read accepts, so it is not written
    print(error, flush=True)
del o
gc.collect()
print("released", flush=True)
"""


def test_chain_of_member_references_far_deeper_than_reads_go_is_released(run_python):
    # A get_member result keeps the owning object alive, never a chain of
    # the references it was taken from, so 100000 levels release cleanly.
    done = run_python(DEEP_CHAIN, 100000)
    assert done.returncode == 0, f"return code {done.returncode} after {done.stdout!r}\n{done.stderr[-2000:]}"
    assert done.stdout.splitlines() == ["format error: nesting too deep", "released"]


DEEP_TREE = """
import sys, threading
import velkin2_core as vk
depth, operation = int(sys.argv[1]), sys.argv[2]
built = {}

def build():
    # Built and released on a thread with a large stack, so that only the
    # operation under test runs on the ordinary one.
    o = vk.JsonObjectDescriptor()
    m = o
    for _ in range(depth):
        m.add_member("a", vk.JsonObjectDescriptor())
        m = m.get_member("a")
    del m
    built["tree"] = o

threading.stack_size(1 << 30)
worker = threading.Thread(target=build)
worker.start()
worker.join()
o = built.pop("tree")
try:
    if operation == "to_json":
        assert len(o.to_json()) == 6 * depth + 2
    elif operation == "copy":
        holder = vk.JsonObjectDescriptor()
        holder.add_member("x", o)
    elif operation == "free":
        del o
    print("ok", flush=True)
except RuntimeError as error:
    print("refused:", error, flush=True)
"""


@pytest.mark.parametrize("operation", ["to_json", "copy", "free"])
def test_tree_built_deeper_than_reads_go_is_written_copied_and_freed_without_crash(operation, run_python):
    # 400000 levels, built through get_member; reads stop at 1024 levels,
    # but writing, copying and freeing have no such limit. Either outcome
    # (done, or refused with an error) is fine; a crash is not.
    done = run_python(DEEP_TREE, 400000, operation)
    assert done.returncode == 0, f"{operation}: return code {done.returncode}\n{done.stderr[-2000:]}"
    assert done.stdout.startswith(("ok", "refused:"))
