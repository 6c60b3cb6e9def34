"""What keeps an object alive while references into it exist: get_member
results, get_members snapshots, their iterators and entries. Each keeps the
object that owns the data alive, never a chain of references; asking again
for a reference that is alive adds nothing; and a cycle through a reference
is collected by the garbage collector."""
import gc
import sys
import weakref

import pytest

import velkin2_core as vk
from support import gone
from support import learned as obj


def first_entry(o):
    return next(iter(o.get_members()))[1]


# Ways to take a reference into an object, from the object or from a
# reference into it.
TAKE = {
    "get_member": lambda o: o.get_member("a"),
    "get_member of get_member": lambda o: o.get_member("a").get_member("b"),
    "snapshot entry": first_entry,
    "snapshot entry of get_member": lambda o: first_entry(o.get_member("a")),
    "get_members": lambda o: o.get_members(),
    "get_members of get_member": lambda o: o.get_member("a").get_members(),
}
by_way = pytest.mark.parametrize("take", TAKE.values(), ids=TAKE.keys())
NESTED = '{"a":{"b":{"c":1}}}'


@by_way
def test_a_reference_holds_the_owning_object_itself(take):
    o = obj(NESTED)
    ref = take(o)
    # The link is one the garbage collector can follow.
    assert o in gc.get_referents(ref)
    held = [r for r in gc.get_referents(ref) if not isinstance(r, type)]
    assert held == [o]


@by_way
def test_taking_a_live_reference_again_adds_nothing(take):
    o = obj(NESTED)
    ref = take(o)
    count = sys.getrefcount(o)
    for _ in range(1000):
        again = take(o)
        if not isinstance(again, vk.JsonObjectMembers):  # a snapshot is new each time
            assert again is ref
        del again
    assert sys.getrefcount(o) == count
    assert gc.get_referents(ref).count(o) == 1


def test_reference_from_a_reference_lets_the_intermediate_go():
    o = obj(NESTED)
    owner = weakref.ref(o)
    a = o.get_member("a")
    intermediate = weakref.ref(a)
    c = a.get_member("b").get_member("c")
    del a, o
    assert gone(intermediate)
    assert not gone(owner)
    c.value = 5
    assert owner().to_json() == '{"a":{"b":{"c":5}}}'
    del c
    assert gone(owner)


def test_iterator_keeps_its_snapshot_and_entries_keep_the_object():
    o = obj('{"a":1,"b":2}')
    owner = weakref.ref(o)
    members = o.get_members()
    snapshot = weakref.ref(members)
    it = iter(members)
    del members, o
    assert not gone(snapshot)
    name, d = next(it)
    assert (name, d.value) == ("a", 1)
    assert [(n, e.value) for n, e in it] == [("b", 2)]
    del it
    assert gone(snapshot)
    assert not gone(owner)
    assert d.to_json() == "1"
    del d, name
    assert gone(owner)


@pytest.mark.parametrize("drop_owner_at", range(6))
def test_owner_lives_until_its_last_reference_goes(drop_owner_at):
    o = obj('{"a":{"b":1},"c":[1],"d":"s"}')
    owner = weakref.ref(o)
    refs = [o.get_member("a"), o.get_member("a").get_member("b"), o.get_member("c"),
            o.get_members(), first_entry(o)]
    count = len(refs)
    for i in range(count):
        if i == drop_owner_at:
            del o
        refs.pop(0)
        assert gone(owner) is (i == count - 1 and drop_owner_at < count)
    if drop_owner_at == count:
        del o
        assert gone(owner)


# ----------------------------------------------------------------- cycles


class Holder(vk.JsonObjectDescriptor):
    pass


class SlotHolder(vk.JsonObjectDescriptor):
    __slots__ = ("kept",)


CYCLES = {
    **TAKE,
    "iterator": lambda o: iter(o.get_members()),
    "entry tuple": lambda o: next(iter(o.get_members())),
    "list of references": lambda o: [o.get_member("a"), o.get_member("a").get_member("b")],
}


@pytest.mark.parametrize("holder_class", [Holder, SlotHolder], ids=lambda c: c.__name__)
@pytest.mark.parametrize("take", CYCLES.values(), ids=CYCLES.keys())
def test_object_keeping_a_reference_into_itself_is_collected(holder_class, take):
    h = holder_class()
    h.from_json(NESTED)
    h.kept = take(h)
    alive = weakref.ref(h)
    del h
    assert gone(alive)


def test_cycles_through_references_do_not_accumulate():
    gc.collect()
    before = len(gc.get_objects())
    for _ in range(200):
        h = Holder()
        h.from_json('{"a":{"b":[1,2,3]}}')
        h.kept = [h.get_member("a"), h.get_member("a").get_member("b"), h.get_members()]
        del h
    gc.collect()
    assert len(gc.get_objects()) - before < 50


DEEP_REFERENCES = """
import gc, sys, weakref
import velkin2_core as vk
depth, order = int(sys.argv[1]), sys.argv[2]
o = vk.JsonObjectDescriptor()
m = o
for _ in range(depth):
    m.add_member("a", vk.JsonObjectDescriptor())
    m = m.get_member("a")
del m
owner = weakref.ref(o)
refs = []
r = o
for _ in range(depth):  # every reference taken from the one before
    r = r.get_member("a")
    refs.append(r)
del r
if order == "owner first":
    del o
    refs.clear()
elif order == "newest first":
    while refs:
        refs.pop()
    del o
else:
    refs.clear()
    del o
gc.collect()
print("released" if owner() is None else "kept", flush=True)
"""


@pytest.mark.parametrize("order", ["owner first", "newest first", "oldest first"])
def test_a_hundred_thousand_references_of_references_release_without_recursion(order, run_python):
    done = run_python(DEEP_REFERENCES, 100000, order)
    assert done.returncode == 0, f"return code {done.returncode}\n{done.stderr[-2000:]}"
    assert done.stdout == "released\n"
