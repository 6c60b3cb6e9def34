"""Helpers the test modules share: descriptors built or read in one call,
and what a child interpreter needs to import this same velkin2_core."""
import gc
import os

import velkin2_core as vk

# Every descriptor class a program constructs.
CONCRETE = [
    vk.JsonVariantDescriptor,
    vk.JsonNullDescriptor,
    vk.JsonBoolDescriptor,
    vk.JsonIntDescriptor,
    vk.JsonFloatDescriptor,
    vk.JsonStringDescriptor,
    vk.JsonObjectDescriptor,
    vk.JsonListDescriptor,
]


def read(make, text):
    """A descriptor made by `make()` that has read `text`."""
    d = make()
    d.from_json(text)
    return d


def variant(text):
    return read(vk.JsonVariantDescriptor, text)


def scalar(cls, value):
    d = cls()
    d.value = value
    return d


def learned(text, strict=False):
    """An object that learned its members from `text`; strict: closed to
    members it did not learn."""
    o = vk.JsonObjectDescriptor()
    o.from_json(text)
    o.allow_undefined_members = not strict
    return o


def obj(text=None, **members):
    """An object with members name=(descriptor, mandatory), then `text` read."""
    o = vk.JsonObjectDescriptor()
    for name, (descriptor, mandatory) in members.items():
        o.add_member(name, descriptor, mandatory)
    if text is not None:
        o.from_json(text)
    return o


def list_of(item=None, allow_null=True, text=None):
    """A list with `item` as item template (none: any item), then `text` read."""
    lst = vk.JsonListDescriptor()
    if item is not None:
        lst.set_item_descriptor(item)
    lst.allow_null_values = allow_null
    if text is not None:
        lst.from_json(text)
    return lst


def int_list(allow_null=True):
    return list_of(vk.JsonIntDescriptor(), allow_null)


def object_chain(levels, mandatory=False):
    """{"a":{"a":...{}...}}: `levels` objects, built member by member."""
    o = vk.JsonObjectDescriptor()
    m = o
    for _ in range(levels - 1):
        m.add_member("a", vk.JsonObjectDescriptor(), mandatory)
        m = m.get_member("a")
    return o


def gone(ref):
    """Whether the weakly referenced object is gone once garbage is collected."""
    gc.collect()
    return ref() is None


class Fspath:
    """An os.PathLike whose __fspath__ returns what it was given."""

    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value


def _runtime_loaded(library):
    with open("/proc/self/maps") as maps:
        return library in maps.read()


def asan_loaded():
    return _runtime_loaded("libasan")


def tsan_loaded():
    """ThreadSanitizer's allocator holds freed memory and its shadow grows
    with every page touched: resident sizes say nothing about the pool."""
    return _runtime_loaded("libtsan")


def child_env():
    """Environment for a child interpreter that imports this same module."""
    env = dict(os.environ)
    # The folder that holds the package velkin2_core/.
    module_dir = os.path.dirname(os.path.dirname(os.path.abspath(vk.__file__)))
    env["PYTHONPATH"] = os.pathsep.join(p for p in (module_dir, env.get("PYTHONPATH")) if p)
    return env
