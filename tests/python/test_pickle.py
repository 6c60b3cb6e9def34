"""pickle, copy.copy and copy.deepcopy of every descriptor class: each gives a
full, independent copy of the value and of the whole schema (member names
and order, mandatory flags, allow flags, item templates at any depth, what a
variant holds). Schemas are compared by what can be observed: the JSON
Schema export, the written text, the flags, and how documents read."""
import copy
import copyreg
import pickle
import struct

import pytest

import velkin2_core as vk
from support import list_of, read, scalar
from support import variant as variant_holding

NOT_FRESH = "snapshot: restores only into a descriptor as constructed"
STATE_SHAPE = "state must be a (bytes, instance state) tuple"
INSTANCE_STATE_SHAPE = "instance state must be None, a dict or a (dict, dict) tuple"
NO_DICT = "instance state does not fit: velkin2_core.JsonIntDescriptor has no __dict__"
NO_SLOT = "instance state does not fit: {} has no slot {}"

# ------------------------------------------------------------------ trees


def closed_record():
    """An object with a mandatory member, closed to undefined members, whose
    list member has an item template: an object with a mandatory member and
    a list member of its own."""
    tag = vk.JsonObjectDescriptor()
    tag.add_member("label", vk.get_descriptor(""), True)
    tag.add_member("scores", vk.JsonListDescriptor())
    tag.allow_undefined_members = False
    record = vk.JsonObjectDescriptor()
    record.add_member("id", vk.JsonIntDescriptor(), True)
    record.add_member("tags", vk.JsonListDescriptor())
    record.allow_undefined_members = False
    tags = record.get_member("tags")
    tags.set_item_descriptor(tag)
    tags.allow_null_values = False
    return record


def nested_schema():
    """Item templates two levels down: root.inner.records is a list of
    closed records, root.inner.records[].tags a list of tags, and
    root.inner.numbers a list of ints without nulls."""
    root = vk.JsonObjectDescriptor()
    root.add_member("inner", vk.JsonObjectDescriptor(), True)
    root.add_member("note", vk.get_descriptor("n"))
    inner = root.get_member("inner")
    inner.add_member("records", vk.JsonListDescriptor())
    inner.add_member("numbers", vk.JsonListDescriptor(), True)
    inner.get_member("records").set_item_descriptor(closed_record())
    numbers = inner.get_member("numbers")
    numbers.set_item_descriptor(vk.JsonIntDescriptor())
    numbers.allow_null_values = False
    numbers.from_json("[1,2]")
    return root


def repeated_names():
    o = vk.JsonObjectDescriptor()
    o.add_member("a", vk.get_descriptor(1), True)
    o.add_member("\u00ff", vk.get_descriptor(b"\x00\xfe".decode("latin-1")))
    o.add_member("a", vk.get_descriptor("second"))
    o.add_member("", vk.JsonVariantDescriptor().get_value())  # a plain JsonDescriptor member
    return o


TREES = {
    "null": vk.JsonNullDescriptor,
    "bool": lambda: scalar(vk.JsonBoolDescriptor, True),
    "int": lambda: scalar(vk.JsonIntDescriptor, -(2**63)),
    "float": lambda: scalar(vk.JsonFloatDescriptor, 0.1),
    "float_infinity": lambda: scalar(vk.JsonFloatDescriptor, float("-inf")),
    "float_nan": lambda: scalar(vk.JsonFloatDescriptor, float("nan")),
    "string": lambda: scalar(vk.JsonStringDescriptor, "h\u00e9\u20ac\U0001f600\x00"),
    "string_not_utf8": lambda: read(vk.JsonStringDescriptor, r'"\xFF\x00"'),
    "variant_empty": vk.JsonVariantDescriptor,
    "variant_null": lambda: variant_holding("null"),
    "variant_bool": lambda: variant_holding("false"),
    "variant_int": lambda: variant_holding("-12"),
    "variant_float": lambda: variant_holding("2.5"),
    "variant_string": lambda: variant_holding('"v"'),
    "variant_object": lambda: variant_holding('{"a":[1,{"b":null}],"c":"x"}'),
    "variant_list": lambda: variant_holding('[1,"x",[true],{}]'),
    "object_empty": vk.JsonObjectDescriptor,
    "object_learned": lambda: read(vk.JsonObjectDescriptor, '{"a":1,"b":[true,null],"c":{"d":"e"},"f":null}'),
    "object_repeated_names": repeated_names,
    "object_closed_record": closed_record,
    "object_nested_templates": nested_schema,
    "list_empty": vk.JsonListDescriptor,
    "list_variant_items": lambda: read(vk.JsonListDescriptor, '[1,2.5,"x",null,[{}]]'),
    "list_int_template": lambda: list_of(vk.JsonIntDescriptor(), text="[1,null,3]"),
    "list_without_nulls": lambda: list_of(vk.JsonStringDescriptor(), allow_null=False, text='["a"]'),
    "list_of_records": lambda: list_of(closed_record(), text='[{"id":1,"tags":[{"label":"x","scores":[]}]}]'),
    "list_of_variants": lambda: list_of(vk.JsonVariantDescriptor(), allow_null=False),
}

# Documents read into a tree and into its copy: each kind of tree refuses
# some of them, for a reason its schema gives.
DOCUMENTS = [
    "null",
    "true",
    "7",
    "1.5",
    '"s"',
    "[]",
    "[1,null]",
    '["x"]',
    "{}",
    '{"a":2,"zzz":1}',
    '{"id":1}',
    '{"id":1,"tags":[null]}',
    '{"id":1,"tags":[{"label":"l","scores":[1]}]}',
    '{"id":1,"tags":[{"scores":[]}]}',
    '{"id":1,"tags":[{"label":"l","other":1}]}',
    '{"inner":{"numbers":[1]}}',
    '{"inner":{"numbers":[null]}}',
    '{"inner":{"records":[{"id":2,"tags":[]}],"numbers":[]}}',
    '{"inner":{"records":[{"id":2,"tags":[{"label":3}]}],"numbers":[]}}',
    '{"inner":{"records":[{"tags":[]}],"numbers":[]}}',
    '{"note":"x"}',
    '[{"id":1,"tags":[]}]',
    '[{"tags":[]}]',
]

COPIES = {
    **{f"pickle_{p}": (lambda d, p=p: pickle.loads(pickle.dumps(d, p)))
       for p in range(pickle.HIGHEST_PROTOCOL + 1)},
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
}

trees = pytest.mark.parametrize("make", TREES.values(), ids=TREES.keys())
copies = pytest.mark.parametrize("make_copy", COPIES.values(), ids=COPIES.keys())


def observe(d):
    """Everything the tree shows: its class, value and schema."""
    kind = type(d).__name__
    if isinstance(d, vk.JsonFloatDescriptor):
        return [kind, struct.pack("<f", d.value)]
    if isinstance(d, (vk.JsonBoolDescriptor, vk.JsonIntDescriptor)):
        return [kind, d.value]
    if isinstance(d, vk.JsonStringDescriptor):
        return [kind, repr(d)]  # its bytes, which need not be UTF-8
    if isinstance(d, vk.JsonVariantDescriptor):
        return [kind, d.get_type(), observe(d.get_value())]
    if isinstance(d, vk.JsonObjectDescriptor):
        members = [[name, observe(member)] for name, member in d.get_members()]
        return [kind, repr(d), d.to_json_schema(), d.allow_undefined_members, members]
    if isinstance(d, vk.JsonListDescriptor):
        return [kind, repr(d), d.to_json_schema(), d.allow_null_values, [observe(item) for item in d]]
    return [kind]


def reading(d, text):
    try:
        d.from_json(text)
    except Exception as error:
        return [type(error).__name__, str(error)]
    return ["read", observe(d)]


# ------------------------------------------------------------------ copies


@trees
@copies
def test_copy_has_the_same_value_and_schema(make, make_copy):
    original = make()
    before = observe(original)
    duplicate = make_copy(original)
    assert type(duplicate) is type(original)
    assert duplicate is not original
    assert observe(duplicate) == before
    assert observe(original) == before


@trees
@copies
def test_copy_reads_every_document_as_the_original(make, make_copy):
    outcomes = [reading(make(), text) for text in DOCUMENTS]
    assert [reading(make_copy(make()), text) for text in DOCUMENTS] == outcomes


@trees
@copies
def test_copy_of_a_copy_is_the_same(make, make_copy):
    original = make()
    assert observe(make_copy(make_copy(original))) == observe(original)


@copies
def test_copies_are_independent_of_the_original(make_copy):
    original = nested_schema()
    before = observe(original)
    duplicate = make_copy(original)
    duplicate.get_member("inner").get_member("numbers").from_json("[9,8,7]")
    duplicate.get_member("inner").get_member("records").allow_null_values = False
    duplicate.add_member("more", vk.get_descriptor(1))
    duplicate.allow_undefined_members = False
    assert observe(original) == before
    copied = observe(duplicate)
    original.get_member("note").value = "changed"
    original.get_member("inner").get_member("records").set_item_descriptor(vk.JsonIntDescriptor())
    assert observe(duplicate) == copied


@copies
def test_a_member_copies_as_a_descriptor_of_its_own(make_copy):
    owner = nested_schema()
    duplicate = make_copy(owner.get_member("inner"))
    expected = observe(owner.get_member("inner"))
    duplicate.get_member("numbers").from_json("[5]")
    assert observe(owner.get_member("inner")) == expected
    del owner
    assert duplicate.to_json() == '{"records":[],"numbers":[5]}'


@copies
def test_a_variant_copy_holds_its_own_value(make_copy):
    original = variant_holding('{"a":[1]}')
    duplicate = make_copy(original)
    duplicate.from_json('"other"')
    assert original.to_json() == '{"a":[1]}'
    assert duplicate.get_type() == 4


def test_a_copy_keeps_the_item_template_that_clone_leaves_out(raises):
    numbers = list_of(vk.JsonIntDescriptor())
    holder = vk.JsonObjectDescriptor()
    holder.add_member("numbers", numbers)  # a clone: the template stays behind
    holder.get_member("numbers").from_json('["x"]')
    assert holder.to_json() == '{"numbers":["x"]}'
    for duplicate in [pickle.loads(pickle.dumps(numbers)), copy.copy(numbers), copy.deepcopy(numbers)]:
        with raises(vk.JsonReadError, "error converting to int"):
            duplicate.from_json('["x"]')


def test_state_is_a_versioned_snapshot_and_no_instance_state():
    snapshot, instance_state = vk.JsonIntDescriptor().__getstate__()
    assert type(snapshot) is bytes and snapshot.startswith(b"VKSN\x01")
    assert instance_state is None
    assert vk.JsonIntDescriptor().__reduce__() == (
        copyreg.__newobj__, (vk.JsonIntDescriptor,), (snapshot, None))


def test_pickling_adds_nothing_to_the_classes():
    before = {cls: list(vars(cls)) for cls in (vk.JsonDescriptor, vk.JsonIntDescriptor)}
    pickle.dumps(vk.JsonIntDescriptor())
    copy.deepcopy(vk.JsonIntDescriptor())
    assert {cls: list(vars(cls)) for cls in before} == before


def test_the_deepest_tree_a_read_accepts_round_trips():
    text = "[" * 1024 + "]" * 1024
    deep = read(vk.JsonListDescriptor, text)
    assert pickle.loads(pickle.dumps(deep)).to_json() == text
    assert copy.deepcopy(deep).to_json() == text


# ------------------------------------------------------------------ subclasses


class Record(vk.JsonObjectDescriptor):
    def describe(self):
        return f"{self.title}: {self.to_json()}"


class Slotted(vk.JsonListDescriptor):
    __slots__ = ("label", "unset")


class Counted(vk.JsonIntDescriptor):
    """Keeps the state of the base and adds its own to it."""

    def __getstate__(self):
        return (super().__getstate__(), self.count + 1)

    def __setstate__(self, state):
        base, count = state
        super().__setstate__(base)
        self.count = count


class ReducesItself(vk.JsonStringDescriptor):
    def __reduce__(self):
        return (make_reduced, (self.value,))


def make_reduced(value):
    d = ReducesItself()
    d.value = value + "!"
    return d


@copies
def test_a_subclass_copies_as_itself_with_its_dict(make_copy):
    original = Record()
    original.from_json('{"a":[1],"b":"x"}')
    original.title = "record"
    original.seen = [1, 2]
    duplicate = make_copy(original)
    assert type(duplicate) is Record
    assert duplicate.describe() == 'record: {"a":[1],"b":"x"}'
    assert vars(duplicate) == {"title": "record", "seen": [1, 2]}
    assert vars(duplicate) is not vars(original)
    assert (duplicate.seen is original.seen) == (make_copy is copy.copy)


@copies
def test_a_subclass_with_slots_copies_its_slots(make_copy):
    original = Slotted()
    original.set_item_descriptor(vk.JsonBoolDescriptor())
    original.from_json("[true]")
    original.label = "flags"
    duplicate = make_copy(original)
    assert type(duplicate) is Slotted
    assert duplicate.label == "flags" and not hasattr(duplicate, "unset")
    assert observe(duplicate) == observe(original)


@copies
def test_a_subclass_with_its_own_state_methods_keeps_them(make_copy):
    original = Counted()
    original.value = 41
    original.count = 1
    duplicate = make_copy(original)
    assert (type(duplicate), duplicate.value, duplicate.count) == (Counted, 41, 2)


@copies
def test_a_subclass_with_its_own_reduce_keeps_it(make_copy):
    original = ReducesItself()
    original.value = "v"
    assert make_copy(original).value == "v!"


# ------------------------------------------------------------------ refusals


def plain_descriptor():
    return vk.JsonVariantDescriptor().get_value()


@pytest.mark.parametrize("action", [
    lambda d: pickle.dumps(d),
    copy.copy,
    copy.deepcopy,
    lambda d: d.__getstate__(),
    lambda d: d.__reduce__(),
    lambda d: d.__setstate__(vk.JsonNullDescriptor().__getstate__()),
], ids=["pickle", "copy", "deepcopy", "__getstate__", "__reduce__", "__setstate__"])
def test_a_plain_json_descriptor_cannot_be_pickled(action, raises):
    with raises(TypeError, "cannot pickle 'velkin2_core.JsonDescriptor' object"):
        action(plain_descriptor())


@pytest.mark.parametrize("action", [lambda m: pickle.dumps(m), copy.copy, copy.deepcopy],
                         ids=["pickle", "copy", "deepcopy"])
def test_object_members_are_a_view_that_cannot_be_pickled(action, raises):
    members = read(vk.JsonObjectDescriptor, '{"a":1}').get_members()
    with raises(TypeError, "cannot pickle 'velkin2_core.JsonObjectMembers' object"):
        action(members)


def int_state(value=5):
    return scalar(vk.JsonIntDescriptor, value).__getstate__()


def snapshot(body):
    return (b"VKSN\x01" + body, None)


HOSTILE_STATES = [
    (None, TypeError, STATE_SHAPE),
    (b"VKSN\x01\x04" + bytes(8), TypeError, STATE_SHAPE),
    ((b"VKSN\x01\x01",), TypeError, STATE_SHAPE),
    (("VKSN", None), TypeError, STATE_SHAPE),
    ((bytearray(int_state()[0]), None), TypeError, STATE_SHAPE),
    ((int_state()[0], None, None), TypeError, STATE_SHAPE),
    ((int_state()[0], 5), TypeError, INSTANCE_STATE_SHAPE),
    ((int_state()[0], ({}, 1)), TypeError, INSTANCE_STATE_SHAPE),
    ((int_state()[0], ({},)), TypeError, INSTANCE_STATE_SHAPE),
    # Instance states that an instance of a class of the module, which has
    # no __dict__ and no slots, cannot take.
    ((int_state()[0], {"x": 1}), TypeError, NO_DICT),
    ((int_state()[0], ({"x": 1}, None)), TypeError, NO_DICT),
    ((int_state()[0], ({"x": 1}, {"y": 2})), TypeError, NO_DICT),
    ((int_state()[0], (None, {"x": 1})), TypeError, NO_SLOT.format("velkin2_core.JsonIntDescriptor", "'x'")),
    ((int_state()[0], (None, {"value": 1})), TypeError,
     NO_SLOT.format("velkin2_core.JsonIntDescriptor", "'value'")),
    ((int_state()[0], (None, {1: 1})), TypeError, "instance state slot names must be str"),
    ((b"", None), ValueError, "snapshot: truncated"),
    ((b"garbage", None), ValueError, "snapshot: not a descriptor snapshot"),
    ((b"VKSN\x02\x04" + bytes(8), None), ValueError,
     "snapshot: format version 2 is not supported (this build reads version 1)"),
    (snapshot(b"\x04" + bytes(7)), ValueError, "snapshot: truncated"),
    (snapshot(b"\x04" + bytes(9)), ValueError, "snapshot: trailing bytes"),
    (snapshot(b"\x63"), ValueError, "snapshot: unknown tag 99"),
    (snapshot(b"\x08\x01"), ValueError, "snapshot: root is list, expected int"),
    (vk.JsonFloatDescriptor().__getstate__(), ValueError, "snapshot: root is float, expected int"),
    (vk.JsonVariantDescriptor().__getstate__(), ValueError, "snapshot: root is variant, expected int"),
]


@pytest.mark.parametrize("state, error, message", HOSTILE_STATES, ids=range(len(HOSTILE_STATES)))
def test_a_state_that_cannot_be_restored_is_refused(state, error, message, raises):
    d = vk.JsonIntDescriptor()
    with raises(error, message):
        d.__setstate__(state)
    assert d.value == 0


class NotedInt(vk.JsonIntDescriptor):
    __slots__ = ("note",)


class OpenInt(vk.JsonIntDescriptor):
    pass


@pytest.mark.parametrize("cls, instance_state, message", [
    (NotedInt, {"note": 1}, "instance state does not fit: NotedInt has no __dict__"),
    (NotedInt, (None, {"other": 1}), "instance state does not fit: NotedInt has no slot 'other'"),
    (NotedInt, (None, {"value": 1}), "instance state does not fit: NotedInt has no slot 'value'"),
    (OpenInt, (None, {2: 1}), "instance state slot names must be str"),
], ids=["dict without __dict__", "no such slot", "a property", "slot name not a str"])
def test_an_instance_state_a_subclass_cannot_take_is_refused_before_restoring(cls, instance_state,
                                                                              message, raises):
    d = cls()
    with raises(TypeError, message):
        d.__setstate__((int_state(7)[0], instance_state))
    assert d.value == 0
    d.__setstate__(int_state(7))
    assert d.value == 7


@pytest.mark.parametrize("cls, instance_state, attributes", [
    (NotedInt, (None, {"note": "n"}), {"note": "n"}),
    (OpenInt, {"a": 1}, {"a": 1}),
    (OpenInt, (None, {"b": 2}), {"b": 2}),
    (OpenInt, ({"a": 1}, {"b": 2}), {"a": 1, "b": 2}),
], ids=["slot", "dict", "slots into __dict__", "both"])
def test_an_instance_state_a_subclass_can_take_is_applied(cls, instance_state, attributes):
    d = cls()
    d.__setstate__((int_state(7)[0], instance_state))
    assert d.value == 7
    assert {name: getattr(d, name) for name in attributes} == attributes


HOSTILE_LIST_SNAPSHOTS = [
    (b"\x08\x01\x80\x80\x80\x80\x80\x80\x80\x80\x01", "snapshot: count exceeds the remaining bytes"),
    (b"\x08\x03\x07\x01\xff\xff\xff\xff\x0f\x00", "snapshot: count exceeds the remaining bytes"),
    (b"\x08\x01\x01\x06\xff\xff\xff\xff\x0f", "snapshot: truncated"),
    (b"\x08\x01\x01\x06\x81\x00", "snapshot: invalid length"),
    (b"\x08\x04\x00", "snapshot: invalid flags 4"),
    (b"\x08\x01\x01\x09\x01\x09\x00", "snapshot: a variant holds a variant"),
    (b"\x08\x01\x01" * 1024 + b"\x08\x01\x00", "snapshot: nesting too deep"),
    (b"\x08\x01\x01" * 100000 + b"\x08\x01\x00", "snapshot: nesting too deep"),
]


@pytest.mark.parametrize("body, message", HOSTILE_LIST_SNAPSHOTS, ids=range(len(HOSTILE_LIST_SNAPSHOTS)))
def test_a_hostile_snapshot_is_refused(body, message, raises):
    d = vk.JsonListDescriptor()
    with raises(ValueError, message):
        d.__setstate__(snapshot(body))
    assert (len(d), d.to_json_schema()) == (0, vk.JsonListDescriptor().to_json_schema())


def test_every_truncation_of_a_pickled_schema_is_refused():
    state, _ = nested_schema().__getstate__()
    for size in range(len(state)):
        with pytest.raises(ValueError) as caught:
            vk.JsonObjectDescriptor().__setstate__((state[:size], None))
        assert str(caught.value) in {"snapshot: truncated", "snapshot: count exceeds the remaining bytes"}


def leb128(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


# A thousand containers inside each other, each claiming as many entries as
# the bytes after it could hold, the innermost followed by as many: each
# count is within the bytes left, but together they claim those bytes a
# thousand times over. (A member takes three bytes: flags, name length and
# the tag of its node.)
NESTED_CLAIMS = {
    "lists": (vk.JsonListDescriptor, (b"\x08\x00" + leb128(10**6)) * 1000 + b"\x00" * 10**6),
    "objects": (
        vk.JsonObjectDescriptor,
        (b"\x07\x00" + leb128(333333) + b"\x00\x00") * 1000 + b"\x00" * (3 * 333333),
    ),
}

RESTORE_WITHIN_ADDRESS_SPACE = """
import resource, sys
import velkin2_core as vk

state = (open("snapshot", "rb").read(), None)
target = getattr(vk, sys.argv[1])()


def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024


limit = address_space() + int(sys.argv[2]) * len(state[0])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    target.__setstate__(state)
except Exception as error:
    print(type(error).__name__, error)
"""


def asan_loaded():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


@pytest.mark.skipif(asan_loaded(), reason="AddressSanitizer maps its own memory up front")
@pytest.mark.parametrize("shape", NESTED_CLAIMS)
def test_nested_counts_reserve_within_the_snapshot(shape, run_python, tmp_path):
    # The address space a restore takes is bounded by the snapshot's size,
    # not by what its counts claim.
    make, body = NESTED_CLAIMS[shape]
    (tmp_path / "snapshot").write_bytes(snapshot(body)[0])
    done = run_python(RESTORE_WITHIN_ADDRESS_SPACE, make.__name__, 128)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.splitlines() == ["ValueError snapshot: truncated"]


@pytest.mark.skipif(asan_loaded(), reason="AddressSanitizer maps its own memory up front")
def test_a_restore_out_of_memory_says_so(run_python, tmp_path):
    # A million items, in twice their bytes of address space.
    body = b"\x08\x00" + leb128(10**6) + b"\x00" * 10**6
    (tmp_path / "snapshot").write_bytes(snapshot(body)[0])
    done = run_python(RESTORE_WITHIN_ADDRESS_SPACE, "JsonListDescriptor", 2)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.splitlines() == ["MemoryError std::bad_alloc"]


class Forged:
    """Pickles as a JsonIntDescriptor with the state it is given."""

    def __init__(self, state):
        self.state = state

    def __reduce__(self):
        return (vk.JsonIntDescriptor, (), self.state)


@pytest.mark.parametrize("state, error, message", HOSTILE_STATES, ids=range(len(HOSTILE_STATES)))
def test_a_hostile_pickle_is_refused(state, error, message, raises):
    forged = pickle.dumps(Forged(state))
    if state is None:  # pickle skips __setstate__ for a None state
        assert pickle.loads(forged).value == 0
        return
    with raises(error, message):
        pickle.loads(forged)


ALTERED = [
    ("bool", lambda: scalar(vk.JsonBoolDescriptor, True)),
    ("int", lambda: scalar(vk.JsonIntDescriptor, 1)),
    ("float", lambda: scalar(vk.JsonFloatDescriptor, -0.0)),
    ("string", lambda: scalar(vk.JsonStringDescriptor, "x")),
    ("variant", lambda: variant_holding("null")),
    ("object_member", lambda: read(vk.JsonObjectDescriptor, '{"a":1}')),
    ("object_closed", lambda: closed_record()),
    ("list_item", lambda: read(vk.JsonListDescriptor, "[1]")),
    ("list_template", lambda: list_of(vk.JsonIntDescriptor())),
    ("list_without_nulls", lambda: list_of(None, allow_null=False)),
]


@pytest.mark.parametrize("make", [m for _, m in ALTERED], ids=[n for n, _ in ALTERED])
def test_setstate_refuses_a_descriptor_no_longer_as_constructed(make, raises):
    d = make()
    before = observe(d)
    with raises(ValueError, NOT_FRESH):
        d.__setstate__(type(d)().__getstate__())
    assert observe(d) == before


def test_setstate_into_a_fresh_descriptor_fills_it():
    state = nested_schema().__getstate__()
    d = vk.JsonObjectDescriptor()
    d.__setstate__(state)
    assert observe(d) == observe(nested_schema())
    with pytest.raises(ValueError, match=f"^{NOT_FRESH}$"):
        d.__setstate__(state)


@pytest.mark.parametrize("call", [
    lambda: vk.JsonDescriptor.__getstate__(None),
    lambda: vk.JsonDescriptor.__reduce__(None),
    lambda: vk.JsonDescriptor.__setstate__(None, int_state()),
    lambda: vk.JsonDescriptor.__setstate__(5, int_state()),
], ids=["__getstate__", "__reduce__", "__setstate__", "__setstate__ int"])
def test_a_receiver_that_is_no_descriptor_is_refused(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("cls", [
    vk.JsonVariantDescriptor, vk.JsonNullDescriptor, vk.JsonBoolDescriptor, vk.JsonIntDescriptor,
    vk.JsonFloatDescriptor, vk.JsonStringDescriptor, vk.JsonObjectDescriptor, vk.JsonListDescriptor,
], ids=lambda c: c.__name__)
def test_an_instance_made_by_new_alone_pickles_as_a_constructed_one(cls):
    bare = cls.__new__(cls)
    assert observe(pickle.loads(pickle.dumps(bare))) == observe(cls())
    assert observe(copy.deepcopy(bare)) == observe(cls())


# A protocol 2 pickle of an int descriptor holding 7 as pickle has written it
# since the module was a single extension file: it names the class
# velkin2_core.JsonIntDescriptor, which the package still gives.
OLD_PICKLE = (b"\x80\x02cvelkin2_core\nJsonIntDescriptor\nq\x00)\x81q\x01c_codecs\nencode\nq\x02X\x0e\x00\x00\x00"
              b"VKSN\x01\x04\x07\x00\x00\x00\x00\x00\x00\x00q\x03X\x06\x00\x00\x00latin1q\x04\x86q\x05Rq\x06N\x86q\x07b.")


def test_a_pickle_naming_the_class_in_velkin2_core_still_loads():
    restored = pickle.loads(OLD_PICKLE)
    assert type(restored) is vk.JsonIntDescriptor and restored.value == 7
    number = vk.JsonIntDescriptor()
    number.value = 7
    assert pickle.dumps(number, protocol=2) == OLD_PICKLE
