"""A stateful property test of the Python API: objects, lists and variants
are built, filled, read from valid and broken documents and nulled, while
references into them (get_member results, get_members snapshots and their
entries) are taken and dropped in any order, objects before or after their
references. After every step every live reference still reads and writes;
at the end everything dropped is freed."""
import gc
import json
import weakref

from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule

import velkin2_core as vk

NAMES = st.sampled_from(["a", "b", "c"])
SCALARS = (
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**63), max_value=2**63 - 1)
    | st.floats(width=32, allow_nan=False, allow_infinity=False)
    | st.text(max_size=4)
)
VALUES = st.recursive(
    SCALARS,
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(NAMES, inner, max_size=3),
    max_leaves=8,
)
OBJECT_TEXTS = st.dictionaries(NAMES, VALUES, max_size=3).map(json.dumps)


@st.composite
def documents(draw, valid=OBJECT_TEXTS):
    """Mostly object documents; some cut short or with a stray byte in them."""
    text = draw(valid)
    damage = draw(st.sampled_from(["none", "none", "cut", "insert"]))
    if damage == "none" or not text:
        return text
    at = draw(st.integers(min_value=0, max_value=len(text) - 1))
    if damage == "cut":
        return text[:at]
    return text[:at] + draw(st.sampled_from(list('x,:]}"n'))) + text[at:]


def kind():
    return st.sampled_from(
        [vk.JsonIntDescriptor, vk.JsonStringDescriptor, vk.JsonObjectDescriptor,
         vk.JsonListDescriptor, vk.JsonVariantDescriptor, vk.JsonNullDescriptor]
    )


class Holder(vk.JsonObjectDescriptor):
    """An object that may keep references into itself."""


def works(x):
    """Reads and writes `x`, or what it holds."""
    if isinstance(x, vk.JsonObjectMembers):
        for name, d in x:
            assert isinstance(name, str)
            works(d)
    elif isinstance(x, tuple):
        works(x[1])
    elif hasattr(x, "to_json"):
        assert repr(x) == x.to_json()
    else:  # a plain null descriptor: usable as an argument
        items = vk.JsonListDescriptor()
        items += x
        assert items.to_json() == "[null]"


class ApiMachine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.owners = []
        self.refs = []
        self.all_made = []

    def own(self, d):
        self.owners.append(d)
        self.all_made.append(weakref.ref(d))

    def objects(self):
        return [x for x in self.owners + self.refs if isinstance(x, vk.JsonObjectDescriptor)]

    def pick(self, items, i):
        return items[i % len(items)]

    # ------------------------------------------------------------- making

    @rule(cls=st.sampled_from([vk.JsonObjectDescriptor, Holder, vk.JsonListDescriptor,
                               vk.JsonVariantDescriptor]),
          text=st.one_of(st.none(), OBJECT_TEXTS))
    def make(self, cls, text):
        d = cls()
        if text is not None and cls is not vk.JsonListDescriptor:
            d.from_json(text)
        self.own(d)

    @precondition(lambda self: self.objects())
    @rule(i=st.integers(0), name=NAMES, member=kind(), mandatory=st.booleans())
    def add_member(self, i, name, member, mandatory):
        self.pick(self.objects(), i).add_member(name, member(), mandatory)

    @precondition(lambda self: self.owners)
    @rule(i=st.integers(0), item=kind())
    def append_to_a_list(self, i, item):
        lists = [x for x in self.owners if isinstance(x, vk.JsonListDescriptor)]
        if lists:
            lst = self.pick(lists, i)
            lst += item()
            lst[len(lst) - 1] = item()

    # ------------------------------------------------------------- reading

    @precondition(lambda self: self.owners or self.refs)
    @rule(i=st.integers(0), text=documents())
    def read(self, i, text):
        target = self.pick(self.owners + self.refs, i)
        if not hasattr(target, "from_json"):
            return
        try:
            target.from_json(text)
        except vk.JsonReadError:
            pass

    @precondition(lambda self: self.objects())
    @rule(i=st.integers(0), names=st.lists(NAMES, min_size=1, max_size=3, unique=True))
    def null_members(self, i, names):
        target = self.pick(self.objects(), i)
        try:
            target.from_json(json.dumps(dict.fromkeys(names)))
        except vk.JsonReadError:
            pass

    # ------------------------------------------------------ taking references

    def members_of(self, i):
        with_members = [o for o in self.objects() if any(True for _ in o.get_members())]
        return self.pick(with_members, i) if with_members else None

    @precondition(lambda self: self.objects())
    @rule(i=st.integers(0), j=st.integers(0))
    def get_member(self, i, j):
        o = self.members_of(i)
        if o is not None:
            names = [n for n, _ in o.get_members()]
            self.refs.append(o.get_member(self.pick(names, j)))

    @precondition(lambda self: self.objects())
    @rule(i=st.integers(0), entries=st.booleans())
    def get_members(self, i, entries):
        members = self.pick(self.objects(), i).get_members()
        self.refs.extend(list(members) if entries else [members])

    @precondition(lambda self: any(isinstance(o, Holder) for o in self.owners))
    @rule(i=st.integers(0), j=st.integers(0))
    def keep_references_inside(self, i, j):
        h = self.pick([o for o in self.owners if isinstance(o, Holder)], i)
        kept = [h.get_members()]
        names = [n for n, _ in h.get_members()]
        if names:
            kept.append(h.get_member(self.pick(names, j)))
        h.kept = kept

    @precondition(lambda self: self.owners)
    @rule(i=st.integers(0))
    def copies(self, i):
        d = self.pick(self.owners, i)
        if isinstance(d, vk.JsonVariantDescriptor):
            self.refs.append(d.get_value())
        elif isinstance(d, vk.JsonListDescriptor) and len(d):
            self.refs.append(d[i % len(d)])

    # ------------------------------------------------------------- dropping

    @precondition(lambda self: self.refs)
    @rule(i=st.integers(0), collect=st.booleans())
    def drop_reference(self, i, collect):
        del self.refs[i % len(self.refs)]
        if collect:  # the young generations: a full pass per step would be slow
            gc.collect(1)

    @precondition(lambda self: self.owners)
    @rule(i=st.integers(0), collect=st.booleans())
    def drop_owner(self, i, collect):
        del self.owners[i % len(self.owners)]
        if collect:  # the young generations: a full pass per step would be slow
            gc.collect(1)

    # ------------------------------------------------------------- checking

    @invariant()
    def every_live_reference_works(self):
        for x in self.owners + self.refs:
            works(x)

    def teardown(self):
        self.owners.clear()
        self.refs.clear()
        gc.collect()
        assert [r for r in self.all_made if r() is not None] == []


ApiMachine.TestCase.settings = settings(
    max_examples=40, stateful_step_count=25, deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
)
TestApiState = ApiMachine.TestCase
