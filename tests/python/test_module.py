"""Module entry, registration, JsonDescriptor/JsonNullDescriptor, the six
common methods, document I/O from Python, argument handling and the
translation of core errors into Python exceptions."""
import json
import os

import pytest

import velkin2_core as vk
from support import CONCRETE

# One document per class whose written form is the text itself.
SAMPLES = {
    vk.JsonVariantDescriptor: '[1,"a",null,{"b":true}]',
    vk.JsonNullDescriptor: "null",
    vk.JsonBoolDescriptor: "true",
    vk.JsonIntDescriptor: "-42",
    vk.JsonFloatDescriptor: "2.5",
    vk.JsonStringDescriptor: '"h\u00e9\\"llo"',
    vk.JsonObjectDescriptor: '{"a":1,"b":[true,null]}',
    vk.JsonListDescriptor: '[1,2.5,"x"]',
}

COMMON_SIX = ["load", "save", "__str__", "__repr__", "to_json", "from_json"]
# The six document methods, then those added to every class since.
COMMON = [*COMMON_SIX, "to_json_bytes", "iter_json_lines"]

by_name = pytest.mark.parametrize("cls", CONCRETE, ids=lambda c: c.__name__)


def filled(cls):
    d = cls()
    d.from_json(SAMPLES[cls])
    return d


def own_members(cls):
    # copyreg caches __slotnames__ in a class once one of its instances was
    # copied or pickled (or refused that): what other tests did, not the module.
    return [k for k in cls.__dict__
            if not k.startswith("_pybind11") and k not in ("__module__", "__doc__", "__slotnames__")]


# ------------------------------------------------------------------ module entry


def test_import_in_a_fresh_interpreter_prints_a_null_descriptor(run_python):
    done = run_python("import velkin2_core as v; print(v.JsonNullDescriptor())")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "null\n"


def test_module_registers_its_names_in_order_and_has_no_docstring():
    public = [k for k in vars(vk._core) if not k.startswith("_") and k != "JsonReadError"]
    assert "JsonReadError" in vars(vk._core)
    assert public == [
        "JsonDescriptor",
        "JsonLinesReader",
        "JsonVariantDescriptor",
        "JsonNullDescriptor",
        "JsonBoolDescriptor",
        "JsonIntDescriptor",
        "JsonFloatDescriptor",
        "JsonStringDescriptor",
        "JsonObjectMembers",
        "JsonObjectDescriptor",
        "get_descriptor",
        "JsonListDescriptor",
        "learn",
        "from_json_schema",
    ]
    assert vk._core.__doc__ is None


@pytest.mark.parametrize(
    "cls, members",
    [
        (vk.JsonDescriptor, ["__new__", "__init__", "to_json_schema", "to_python", "from_python",
                             "encode", "decode", "validate", "errors", "decode_lines", "__reduce__",
                             "__getstate__", "__setstate__"]),
        (vk.JsonLinesReader, ["__new__", "__init__", "__iter__", "__next__"]),
        (vk.JsonVariantDescriptor, ["__new__", "__init__", "get_value", "get_type", *COMMON]),
        (vk.JsonNullDescriptor, ["__new__", "__init__", *COMMON]),
        (vk.JsonBoolDescriptor, ["__new__", "__init__", "value", *COMMON]),
        (vk.JsonIntDescriptor, ["__new__", "__init__", "value", *COMMON]),
        (vk.JsonFloatDescriptor, ["__new__", "__init__", "value", *COMMON]),
        (vk.JsonStringDescriptor, ["__new__", "__init__", "value", *COMMON]),
        (vk.JsonObjectMembers, ["__new__", "__init__", "__iter__"]),
        (
            vk.JsonObjectDescriptor,
            ["__new__", "__init__", "allow_undefined_members", "add_member", "get_member", "get_members",
             "set_members", *COMMON],
        ),
        (
            vk.JsonListDescriptor,
            ["__new__", "__init__", "set_item_descriptor", "allow_null_values", *COMMON,
             "__getitem__", "__setitem__", "__iadd__", "__len__", "__iter__"],
        ),
    ],
    ids=lambda x: x.__name__ if isinstance(x, type) else "",
)
def test_each_class_defines_its_members_in_registration_order(cls, members):
    assert own_members(cls) == members


@by_name
def test_every_descriptor_class_derives_from_json_descriptor(cls):
    assert cls.__bases__ == (vk.JsonDescriptor,)
    assert isinstance(cls(), vk.JsonDescriptor)


def test_members_class_is_no_descriptor():
    assert not issubclass(vk.JsonObjectMembers, vk.JsonDescriptor)
    assert not isinstance(vk.JsonObjectDescriptor().get_members(), vk.JsonDescriptor)


@pytest.mark.parametrize("cls", [vk.JsonDescriptor, vk.JsonObjectMembers], ids=lambda c: c.__name__)
def test_classes_without_constructor_refuse_construction(cls, raises):
    with raises(TypeError, f"velkin2_core.{cls.__name__}: No constructor defined!"):
        cls()


@by_name
def test_constructors_take_no_arguments(cls):
    with pytest.raises(TypeError):
        cls(1)


@by_name
def test_instances_take_no_new_attributes(cls):
    d = cls()
    with pytest.raises(AttributeError):
        d.extra = 1
    assert not hasattr(d, "__dict__")


# ------------------------------------------------------ JsonDescriptor / null


def test_plain_descriptor_has_none_of_the_common_methods():
    for name in COMMON_SIX:
        assert name not in vk.JsonDescriptor.__dict__
    plain = vk.JsonVariantDescriptor().get_value()
    assert type(plain) is vk.JsonDescriptor
    assert not hasattr(plain, "to_json")
    assert str(plain).startswith("<velkin2_core.JsonDescriptor object at ")


def test_plain_descriptor_is_accepted_as_a_descriptor_argument():
    plain = vk.JsonVariantDescriptor().get_value()
    o = vk.JsonObjectDescriptor()
    o.add_member("n", plain)
    assert o.to_json() == '{"n":null}'
    assert type(o.get_member("n")) is vk.JsonDescriptor
    lst = vk.JsonListDescriptor()
    lst += plain
    assert lst.to_json() == "[null]"


def test_null_descriptor_writes_null():
    d = vk.JsonNullDescriptor()
    assert d.to_json() == "null"
    assert str(d) == "null"
    assert repr(d) == "null"
    assert d.from_json("null") is None


@pytest.mark.parametrize("text", ["null", "  null  ", "\t\r\nnull\n", "null,", "null]", "null}", 'null"', "nu ll", "n u\tl\nl"])
def test_null_reader_accepts_the_word_null(text):
    vk.JsonNullDescriptor().from_json(text)


@pytest.mark.parametrize("text", ["nul", "", "   ", "1", "nulll", "Null", "NULL", "true", ",", "null x", "null1"])
def test_null_reader_refuses_every_other_word(text, raises):
    with raises(vk.JsonReadError, "error converting to null"):
        vk.JsonNullDescriptor().from_json(text)


# ------------------------------------------------------------- the common six


@by_name
def test_common_methods_are_documented_with_the_class_and_arg0(cls):
    n = f"velkin2_core.{cls.__name__}"
    assert cls.__init__.__doc__.startswith(f"__init__(self: {n}) -> None")
    assert cls.load.__doc__.startswith(f"load(self: {n}, arg0: str) -> bool")
    assert cls.save.__doc__.startswith(f"save(self: {n}, arg0: str) -> bool")
    assert cls.__str__.__doc__.startswith(f"__str__(self: {n}) -> str")
    assert cls.__repr__.__doc__.startswith(f"__repr__(self: {n}) -> str")
    assert cls.to_json.__doc__.startswith(f"to_json(self: {n}) -> str")
    assert cls.from_json.__doc__.startswith(f"from_json(self: {n}, arg0: str) -> None")


def test_null_load_docstring():
    assert vk.JsonNullDescriptor.load.__doc__.startswith(
        "load(self: velkin2_core.JsonNullDescriptor, arg0: str) -> bool"
    )


@by_name
def test_text_round_trip(cls):
    text = SAMPLES[cls]
    d = filled(cls)
    assert d.to_json() == text
    assert str(d) == text
    assert repr(d) == text
    again = cls()
    again.from_json(d.to_json())
    assert again.to_json() == text


@by_name
def test_file_round_trip(cls, tmp_path):
    text = SAMPLES[cls]
    path = tmp_path / "doc.json"
    assert filled(cls).save(str(path)) is True
    assert path.read_bytes() == text.encode()  # no newline added
    again = cls()
    assert again.load(str(path)) is True
    assert again.to_json() == text


def test_load_reads_a_file_with_surrounding_whitespace(tmp_path):
    path = tmp_path / "doc.json"
    path.write_bytes(b'\n  {"a": [1, 2]}  \n')
    o = vk.JsonObjectDescriptor()
    assert o.load(str(path)) is True
    assert o.to_json() == '{"a":[1,2]}'


def test_save_replaces_the_whole_content_of_an_existing_file(tmp_path):
    path = tmp_path / "doc.json"
    path.write_text("x" * 1000)
    assert vk.JsonNullDescriptor().save(str(path)) is True
    assert path.read_bytes() == b"null"


@by_name
def test_load_of_a_missing_file_is_false_and_changes_nothing(cls, tmp_path):
    d = filled(cls)
    assert d.load(str(tmp_path / "missing.json")) is False
    assert d.to_json() == SAMPLES[cls]


def test_save_into_a_missing_directory_is_false(tmp_path):
    target = tmp_path / "no" / "such" / "dir" / "doc.json"
    assert vk.JsonNullDescriptor().save(str(target)) is False
    assert not (tmp_path / "no").exists()


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full here")
@pytest.mark.parametrize("cls", [vk.JsonNullDescriptor, vk.JsonListDescriptor], ids=lambda c: c.__name__)
def test_save_to_a_full_device_is_false(cls):
    d = cls()
    if cls is vk.JsonListDescriptor:
        # More text than any stream buffer holds, so the failure shows while writing too.
        d.from_json(json.dumps(list(range(50000))))
    assert d.save("/dev/full") is False


@pytest.mark.parametrize("bad", [float("inf"), float("-inf"), float("nan")])
def test_save_that_cannot_write_a_value_leaves_the_existing_file_untouched(bad, tmp_path, raises):
    path = tmp_path / "doc.json"
    path.write_bytes(b'{"x":1}')
    f = vk.JsonFloatDescriptor()
    f.value = bad
    o = vk.JsonObjectDescriptor()
    o.add_member("x", f)
    with raises(RuntimeError, "error converting from float: not finite"):
        o.save(str(path))
    assert path.read_bytes() == b'{"x":1}'
    with raises(RuntimeError, "error converting from float: not finite"):
        f.save(str(tmp_path / "new.json"))
    assert not (tmp_path / "new.json").exists()


@pytest.mark.parametrize("kind", [bytes, bytearray])
def test_bytes_paths_are_used_unchanged(kind, tmp_path):
    path = os.fsencode(tmp_path) + b"/caf\xe9-\xff.json"  # not UTF-8
    d = vk.JsonIntDescriptor()
    d.value = 7
    assert d.save(kind(path)) is True
    assert os.path.exists(path)
    again = vk.JsonIntDescriptor()
    assert again.load(kind(path)) is True
    assert again.value == 7


def test_str_paths_are_encoded_as_utf8(tmp_path):
    assert vk.JsonNullDescriptor().save(str(tmp_path / "\u00e9t\u00e9.json")) is True
    assert os.listdir(os.fsencode(tmp_path)) == ["\u00e9t\u00e9.json".encode()]
    assert vk.JsonNullDescriptor().load(str(tmp_path / "\u00e9t\u00e9.json")) is True


@pytest.mark.parametrize("path", [3, None, 1.5, ["a"]], ids=repr)
@pytest.mark.parametrize("method", ["load", "save"])
def test_paths_of_other_types_are_refused_before_any_file_is_touched(method, path, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    d = vk.JsonIntDescriptor()
    with pytest.raises(TypeError):
        getattr(d, method)(path)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "call",
    [
        lambda d, p: d.load(arg0=p),
        lambda d, p: d.save(arg0=p),
        lambda d, p: d.from_json(arg0="null"),
        lambda d, p: d.load(path=p),
    ],
    ids=["load", "save", "from_json", "load-path"],
)
def test_arguments_are_positional_only(call, tmp_path):
    path = tmp_path / "doc.json"
    path.write_text("null")
    with pytest.raises(TypeError):
        call(vk.JsonNullDescriptor(), str(path))


def test_from_json_takes_bytes_unchanged():
    s = vk.JsonStringDescriptor()
    s.from_json(b'"caf\xc3\xa9"')
    assert s.value == "caf\u00e9"
    s.from_json(bytearray(b'"x\\ty"'))
    assert s.value == "x\ty"


def test_from_json_refuses_text_that_has_no_utf8_form():
    s = vk.JsonStringDescriptor()
    text = '"\ud800"'
    with pytest.raises(UnicodeEncodeError) as info:
        s.from_json(text)
    with pytest.raises(UnicodeEncodeError) as expected:
        text.encode("utf-8")
    assert str(info.value) == str(expected.value)
    assert s.value == ""


# ----------------------------------------------------- exception translation


def test_read_error_is_a_runtime_error_of_the_module():
    assert issubclass(vk.JsonReadError, RuntimeError)
    assert vk.JsonReadError.__name__ == "JsonReadError"


@pytest.mark.parametrize(
    "cls, text, message",
    [
        (vk.JsonNullDescriptor, "nul", "error converting to null"),
        (vk.JsonBoolDescriptor, "yes", "error converting to bool"),
        (vk.JsonIntDescriptor, "x", "error converting to int"),
        (vk.JsonFloatDescriptor, "x", "error converting to double"),
        (vk.JsonStringDescriptor, "x", "error converting to string"),
        (vk.JsonStringDescriptor, '"\\q"', "escape sequence not implemented"),
        (vk.JsonVariantDescriptor, "x", "error parsing json"),
        (vk.JsonObjectDescriptor, "[]", "format error: expecting '{'"),
        (vk.JsonListDescriptor, "{}", "format error"),
    ],
)
def test_read_failures_raise_read_error_with_the_reader_message(cls, text, message, raises):
    with raises(vk.JsonReadError, message) as info:
        cls().from_json(text)
    assert isinstance(info.value, RuntimeError)
    for attribute in ("offset", "line", "column"):
        assert type(getattr(info.value, attribute)) is int


@pytest.mark.parametrize(
    "text, offset, line, column",
    [("  x", 2, 1, 3), ("\n\n  x", 4, 3, 3), ("\r\n\tx", 3, 2, 2)],
    ids=repr,
)
def test_read_error_tells_where_reading_stopped(text, offset, line, column, tmp_path):
    with pytest.raises(vk.JsonReadError) as info:
        vk.JsonIntDescriptor().from_json(text)
    assert (info.value.offset, info.value.line, info.value.column) == (offset, line, column)
    path = tmp_path / "doc.json"
    path.write_bytes(text.encode())
    with pytest.raises(vk.JsonReadError) as info:
        vk.JsonIntDescriptor().load(str(path))
    assert str(info.value) == "error converting to int"
    assert (info.value.offset, info.value.line, info.value.column) == (offset, line, column)


def test_failures_that_are_not_reads_are_plain_runtime_errors(raises):
    with raises(RuntimeError, "member not found"):
        vk.JsonObjectDescriptor().get_member("a")
    with raises(IndexError, "index not found."):
        vk.JsonListDescriptor()[0] = vk.JsonNullDescriptor()
    f = vk.JsonFloatDescriptor()
    f.value = float("inf")
    with raises(RuntimeError, "error converting from float: not finite"):
        f.to_json()
    with raises(RuntimeError, "error converting from float: not finite"):
        str(f)


def test_list_index_past_the_end_is_index_error(raises):
    with raises(IndexError, "list index out of range"):
        vk.JsonListDescriptor()[0]


def test_text_results_that_are_not_utf8_raise_unicode_decode_error():
    s = vk.JsonStringDescriptor()
    s.value = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        s.to_json()
    with pytest.raises(UnicodeDecodeError):
        s.value


# ------------------------------------------------------ None is never a descriptor

NONE_CALLS = r'''
import json, os, sys
import velkin2_core as vk

path = sys.argv[1]
int_d = vk.JsonIntDescriptor()
obj = vk.JsonObjectDescriptor()
obj.from_json('{"a":1}')
members = obj.get_members()
lst = vk.JsonListDescriptor()
lst += int_d
iterator_type = type(iter(members))

ARGS = {
    "__new__": [()], "__init__": [()], "load": [(path,)], "save": [(path,)], "__str__": [()],
    "__repr__": [()], "to_json": [()], "to_json_bytes": [()], "from_json": [("null",)],
    "get_value": [()], "get_type": [()],
    "add_member": [("b", int_d), ("b", int_d, True)], "get_member": [("a",)], "get_members": [()],
    "set_members": [(members,)], "set_item_descriptor": [(int_d,)], "__getitem__": [(0,)],
    "__setitem__": [(0, int_d)], "__iadd__": [(int_d,)], "__len__": [()], "__iter__": [()],
    "__next__": [()], "to_json_schema": [()], "to_python": [()], "from_python": [(None,)],
    "__reduce__": [()], "__getstate__": [()], "__setstate__": [(int_d.__getstate__(),)],
    "iter_json_lines": [(path,)], "decode": [("null",)], "validate": [("null",)],
    "errors": [("null",)],
    "encode": [(None,)], "decode_lines": [(path,)],
}
VALUES = {"JsonBoolDescriptor": True, "JsonIntDescriptor": 1, "JsonFloatDescriptor": 1.0,
          "JsonStringDescriptor": "x", "JsonObjectDescriptor": True, "JsonListDescriptor": True}

def report(label, call):
    try:
        call()
        outcome = "no error"
    except BaseException as e:
        outcome = type(e).__name__
    print(json.dumps([label, outcome]), flush=True)

classes = [c for c in vars(vk).values() if isinstance(c, type) and not issubclass(c, BaseException)]
for cls in classes + [iterator_type]:
    for name, member in list(vars(cls).items()):
        if name.startswith(("_pybind11", "__pybind11")) or name in ("__module__", "__doc__"):
            continue
        label = f"{cls.__name__}.{name}"
        if isinstance(member, property):
            report(label + ".fget", lambda: member.fget(None))
            report(label + ".fset", lambda: member.fset(None, VALUES[cls.__name__]))
        elif name not in ARGS:
            print(json.dumps([label, "not covered"]), flush=True)
        else:
            for args in ARGS[name]:
                report(f"{label}/{len(args)}", lambda: getattr(cls, name)(None, *args))

def augmented():
    global lst
    alias = lst
    try:
        lst += None
    finally:
        lst = alias

report("obj.add_member(name, None)", lambda: obj.add_member("n", None))
report("obj.add_member(name, None, True)", lambda: obj.add_member("n", None, True))
report("obj.add_member(None, d)", lambda: obj.add_member(None, int_d))
report("obj.get_member(None)", lambda: obj.get_member(None))
report("obj.set_members(None)", lambda: obj.set_members(None))
report("lst.set_item_descriptor(None)", lambda: lst.set_item_descriptor(None))
report("lst[0] = None", lambda: lst.__setitem__(0, None))
report("lst.__iadd__(None)", lambda: lst.__iadd__(None))
report("lst += None", augmented)
report("lst[None]", lambda: lst[None])
print(json.dumps(["state", [obj.to_json(), lst.to_json(), len(lst), os.path.exists(path)]]), flush=True)
'''


def test_none_is_refused_as_receiver_and_as_descriptor_argument(run_python, tmp_path):
    path = tmp_path / "never-created.json"
    done = run_python(NONE_CALLS, path)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert done.returncode == 0, f"child ended with {done.returncode} after {lines[-1:]}\n{done.stderr}"
    state = lines.pop()
    assert state == ["state", ['{"a":1}', "[0]", 1, False]]
    outcomes = dict(lines)
    assert {label: outcome for label, outcome in outcomes.items() if outcome != "TypeError"} == {}
    # The table reached every class and each kind of method.
    for label in [
        "JsonDescriptor.__init__/0",
        "JsonVariantDescriptor.get_type/0",
        "JsonNullDescriptor.load/1",
        "JsonNullDescriptor.iter_json_lines/1",
        "JsonLinesReader.__next__/0",
        "JsonNullDescriptor.to_json/0",
        "JsonBoolDescriptor.value.fset",
        "JsonStringDescriptor.value.fget",
        "JsonObjectMembers.__iter__/0",
        "JsonObjectDescriptor.add_member/3",
        "JsonObjectDescriptor.set_members/1",
        "JsonObjectDescriptor.allow_undefined_members.fset",
        "JsonListDescriptor.__iadd__/1",
        "JsonListDescriptor.__setitem__/2",
        "JsonListDescriptor.allow_null_values.fget",
        "iterator.__next__/0",
        "JsonDescriptor.__reduce__/0",
        "JsonDescriptor.__getstate__/0",
        "JsonDescriptor.__setstate__/1",
    ]:
        assert label in outcomes
    assert len(outcomes) >= 90


def test_the_package_gives_the_extension_under_its_own_name():
    """The extension is velkin2_core._core; the package re-exports every name
    of it, and classes, functions and exceptions belong to velkin2_core, so
    that pickles, signatures and messages name the package."""
    names = [n for n in dir(vk._core) if not n.startswith("_")]
    assert names and all(getattr(vk, n) is getattr(vk._core, n) for n in names)
    ranges = ["line_aligned_ranges", "newlines_before", "open_range"]
    assert sorted(n for n in dir(vk) if not n.startswith("_")) == sorted(names + ranges)
    for name in names:
        assert getattr(vk, name).__module__ == "velkin2_core", name
    assert vk.JsonIntDescriptor.__qualname__ == "JsonIntDescriptor"
    assert repr(vk.JsonIntDescriptor) == "<class 'velkin2_core.JsonIntDescriptor'>"
    assert "from_json(self: velkin2_core.JsonIntDescriptor, " in vk.JsonIntDescriptor.from_json.__doc__
