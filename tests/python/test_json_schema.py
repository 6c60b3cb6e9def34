"""to_json_schema: the exported schema describes what a read into the
descriptor accepts, and jsonschema agrees with the read on documents that
differ from the learned one in the ways a schema can tell."""
import json

import jsonschema
import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import velkin2_core as vk
from shared_data import BENCH
from support import learned, object_chain
from support import list_of as lst
from support import variant as variant_of

DIALECT = "https://json-schema.org/draft/2020-12/schema"
INT64 = {"type": "integer", "minimum": -(2**63), "maximum": 2**63 - 1}
INT64_OR_NULL = dict(INT64, type=["integer", "null"])
ANY_VALUE = {}
NOTHING = {"not": {}}


def schema_of(descriptor):
    """The exported schema as a dict, checked against the draft's meta-schema."""
    text = descriptor.to_json_schema()
    schema = json.loads(text)
    jsonschema.Draft202012Validator.check_schema(schema)
    # Compact, escaped as Python escapes: the same text Python would write.
    assert text == json.dumps(schema, separators=(",", ":"), ensure_ascii=False)
    assert next(iter(schema)) == "$schema" and schema.pop("$schema") == DIALECT
    assert DIALECT not in json.dumps(schema)  # at the root only
    return schema


def validates(descriptor, value):
    text = descriptor.to_json_schema()
    return jsonschema.Draft202012Validator(json.loads(text)).is_valid(value)


def reads(descriptor, text):
    try:
        descriptor.from_json(text)
    except vk.JsonReadError:
        return False
    return True


def obj(*members, closed=False):
    """An object from (name, descriptor, mandatory) triples."""
    o = vk.JsonObjectDescriptor()
    for name, descriptor, mandatory in members:
        o.add_member(name, descriptor, mandatory)
    o.allow_undefined_members = not closed
    return o


def with_tags(item, mandatory):
    """An object whose list member "tags" has `item` as template, set on the member."""
    o = obj(("tags", vk.JsonListDescriptor(), mandatory))
    o.get_member("tags").set_item_descriptor(item)
    return o


# ---------------------------------------------------------------- every kind

def null_member():
    return learned('{"a":null}').get_member("a")  # a plain JsonDescriptor


KINDS = [
    ("plain JsonDescriptor", null_member, {"type": "null"}),
    ("null", vk.JsonNullDescriptor, {"type": "null"}),
    ("bool", vk.JsonBoolDescriptor, {"type": "boolean"}),
    ("int", vk.JsonIntDescriptor, INT64),
    ("float", vk.JsonFloatDescriptor, {"type": "number"}),
    ("string", vk.JsonStringDescriptor, {"type": "string"}),
    ("variant", vk.JsonVariantDescriptor, ANY_VALUE),
    ("variant holding a list", lambda: variant_of('[1,"a"]'), ANY_VALUE),
    ("empty object", vk.JsonObjectDescriptor, {"type": "object"}),
    ("empty closed object", lambda: obj(closed=True), {"type": "object"}),
    ("list", vk.JsonListDescriptor, {"type": "array", "items": ANY_VALUE}),
]


@pytest.mark.parametrize("make, expected", [k[1:] for k in KINDS], ids=[k[0] for k in KINDS])
def test_each_kind_exports_its_schema(make, expected):
    assert schema_of(make()) == expected


def test_every_class_inherits_the_one_method():
    classes = [getattr(vk, n) for n in dir(vk) if n.startswith("Json") and n.endswith("Descriptor")]
    assert len(classes) == 9
    for cls in classes:
        assert cls.to_json_schema is vk.JsonDescriptor.to_json_schema
    assert vk.JsonDescriptor.to_json_schema.__doc__.startswith(
        "to_json_schema(self: velkin2_core.JsonDescriptor) -> str")


def test_root_text_is_compact_and_starts_with_the_dialect():
    text = obj(("a", vk.JsonIntDescriptor(), True), closed=True).to_json_schema()
    assert text == ('{"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object",'
                    '"properties":{"a":{"type":"integer","minimum":-9223372036854775808,'
                    '"maximum":9223372036854775807}},"required":["a"],"additionalProperties":false}')


# ---------------------------------------------------------------- objects and lists

SHAPES = [
    ("optional members also take null",
     lambda: obj(("z", vk.JsonIntDescriptor(), False), ("a", vk.JsonStringDescriptor(), False)),
     {"type": "object", "properties": {"z": INT64_OR_NULL, "a": {"type": ["string", "null"]}}}),
    ("mandatory and closed",
     lambda: obj(("a", vk.JsonBoolDescriptor(), True), ("b", vk.JsonFloatDescriptor(), False), closed=True),
     {"type": "object", "properties": {"a": {"type": "boolean"}, "b": {"type": ["number", "null"]}},
      "required": ["a"], "additionalProperties": False}),
    ("set_members makes every member mandatory",
     lambda: _set_members(learned('{"b":"x","a":1}')),
     {"type": "object", "properties": {"a": INT64, "b": {"type": "string"}}, "required": ["a", "b"]}),
    ("null member", lambda: learned('{"a":null}'), {"type": "object", "properties": {"a": {"type": "null"}}}),
    ("mandatory null member accepts nothing", lambda: obj(("a", null_member(), True)),
     {"type": "object", "properties": {"a": NOTHING}, "required": ["a"]}),
    ("variant members", lambda: obj(("v", vk.JsonVariantDescriptor(), False),
                                    ("w", vk.JsonVariantDescriptor(), True)),
     {"type": "object", "properties": {"v": ANY_VALUE, "w": {"not": {"type": "null"}}}, "required": ["w"]}),
    ("repeated name: the first is read",
     lambda: obj(("a", vk.JsonStringDescriptor(), True), ("a", vk.JsonIntDescriptor(), False)),
     {"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]}),
    ("set_members onto its own members accepts nothing", lambda: _set_members_onto_itself(learned('{"a":1}')),
     NOTHING),
    ("names that need escaping",
     lambda: obj(('q"\\/\n\t\x01\x7f\x00 é😀', vk.JsonBoolDescriptor(), True)),
     {"type": "object", "properties": {'q"\\/\n\t\x01\x7f\x00 é😀': {"type": "boolean"}},
      "required": ['q"\\/\n\t\x01\x7f\x00 é😀']}),
    ("list template with null items", lambda: lst(vk.JsonIntDescriptor()), {"type": "array", "items": INT64_OR_NULL}),
    ("list template without null items", lambda: lst(vk.JsonIntDescriptor(), False), {"type": "array", "items": INT64}),
    ("list without template, no null items", lambda: lst(None, False), {"type": "array", "items": ANY_VALUE}),
    ("null template without null items", lambda: lst(vk.JsonNullDescriptor(), False),
     {"type": "array", "items": {"type": "null"}}),
    ("list of objects",
     lambda: lst(obj(("id", vk.JsonIntDescriptor(), True), closed=True), False),
     {"type": "array", "items": {"type": "object", "properties": {"id": INT64}, "required": ["id"],
                                 "additionalProperties": False}}),
    ("template set on a member list",
     lambda: with_tags(vk.JsonStringDescriptor(), True),
     {"type": "object", "properties": {"tags": {"type": "array", "items": {"type": ["string", "null"]}}},
      "required": ["tags"]}),
    ("list copied by add_member has no template",
     lambda: obj(("tags", lst(vk.JsonStringDescriptor()), False)),
     {"type": "object", "properties": {"tags": {"type": ["array", "null"], "items": ANY_VALUE}}}),
    ("list of objects whose own list template is lost in the copies",
     lambda: lst(with_tags(vk.JsonStringDescriptor(), True)),
     {"type": "array", "items": {"type": ["object", "null"],
                                 "properties": {"tags": {"type": "array", "items": ANY_VALUE}},
                                 "required": ["tags"]}}),
    ("nested lists of objects",
     lambda: _nested_lists_of_objects(),
     {"type": "object", "properties": {"rows": {"type": "array", "items": {
         "type": "object", "properties": {"cells": {"type": ["array", "null"], "items": ANY_VALUE},
                                          "n": INT64},
         "required": ["n"], "additionalProperties": False}}},
      "required": ["rows"], "additionalProperties": False}),
]


def _set_members(source):
    o = vk.JsonObjectDescriptor()
    o.set_members(source.get_members())
    return o


def _set_members_onto_itself(o):
    o.set_members(o.get_members())  # a second, mandatory "a" that no read reaches
    return o


def _nested_lists_of_objects():
    row = obj(("cells", vk.JsonListDescriptor(), False), ("n", vk.JsonIntDescriptor(), True), closed=True)
    o = obj(("rows", vk.JsonListDescriptor(), True), closed=True)
    rows = o.get_member("rows")
    rows.set_item_descriptor(row)
    rows.allow_null_values = False
    return o


@pytest.mark.parametrize("make, expected", [s[1:] for s in SHAPES], ids=[s[0] for s in SHAPES])
def test_objects_and_lists_export_their_schema(make, expected):
    assert schema_of(make()) == expected


def test_same_tree_same_text():
    doc = '{"b":[{"x":1}],"a":{"c":"d","e":[1.5]},"n":null}'
    first, second = learned(doc), learned(doc)
    assert first.to_json_schema() == second.to_json_schema() == first.to_json_schema()


# ---------------------------------------------------------------- read and schema agree

# (descriptor factory, document, whether both the read and the schema accept it)
AGREEMENT = [
    (lambda: obj(("a", vk.JsonIntDescriptor(), True), closed=True), doc, accepted)
    for doc, accepted in [
        ('{"a": 5}', True), ('{}', False), ('{"a": null}', False), ('{"a": "5"}', False),
        ('{"a": 5, "b": 1}', False), ('{"a": 9223372036854775807}', True),
        ('{"a": -9223372036854775808}', True), ('{"a": 9223372036854775808}', False),
        ('{"a": 1.5}', False), ('[]', False), ('null', False),
    ]
] + [
    (lambda: obj(("a", vk.JsonStringDescriptor(), False)), doc, accepted)
    for doc, accepted in [('{"a": null}', True), ('{}', True), ('{"a": "x", "z": [1]}', True),
                          ('{"a": 1}', False), ('{"a": {}}', False)]
] + [
    (lambda allow_null=allow_null: lst(vk.JsonFloatDescriptor(), allow_null), doc, accepted)
    for allow_null, doc, accepted in [
        (True, '[1, 2.5, null]', True), (False, '[1, 2.5, null]', False), (False, '[1, 2.5]', True),
        (True, '[1, "x"]', False), (True, '{}', False), (True, '[[1]]', False),
    ]
] + [
    (_nested_lists_of_objects, doc, accepted)
    for doc, accepted in [
        ('{"rows": [{"n": 1, "cells": [1, "a", null, {"x": []}]}, {"n": 2, "cells": null}]}', True),
        ('{"rows": []}', True),
        ('{"rows": [{"cells": []}]}', False),                 # n missing in an item
        ('{"rows": [{"n": 1, "extra": 0}]}', False),           # undefined member in an item
        ('{"rows": [null]}', False),                          # null items refused
        ('{"rows": [{"n": null}]}', False),                   # mandatory n given as null
        ('{"rows": [[]]}', False),                            # wrong container kind
        ('{"rows": {}}', False),
    ]
] + [
    (lambda: obj(('q"\\\n\x01 é', vk.JsonBoolDescriptor(), True), closed=True), doc, accepted)
    for doc, accepted in [('{"q\\"\\\\\\n\\u0001 é": true}', True), ('{"q\\"\\\\\\n\\u0001 \\u00e9": false}', True),
                          ('{"q\\"\\\\\\n\\u0001 e": true}', False), ('{}', False)]
]


@pytest.mark.parametrize("make, doc, accepted", AGREEMENT, ids=[f"{i}:{a[1]}" for i, a in enumerate(AGREEMENT)])
def test_read_and_schema_agree(make, doc, accepted):
    schema_of(make())
    assert validates(make(), json.loads(doc)) is accepted
    assert reads(make(), doc) is accepted


# Where they legitimately differ: what the schema cannot see (the text) and
# the limits of the core's numbers. Each is listed in the README.
DIFFERENCES = [
    ("trailing comma", lambda: learned('{"a":1}'), '{"a":1,}', None, True),
    ("repeated name", lambda: learned('{"a":1}'), '{"a":1,"a":2}', {"a": 2}, False),
    ("7.0 for an int", lambda: obj(("a", vk.JsonIntDescriptor(), True)), '{"a":7.0}', {"a": 7.0}, False),
    ("1e2 for an int", lambda: obj(("a", vk.JsonIntDescriptor(), True)), '{"a":1e2}', {"a": 100.0}, False),
    ("float beyond 32 bits", lambda: obj(("a", vk.JsonFloatDescriptor(), True)), '{"a":1e39}', {"a": 1e39}, False),
    ("bool word 1", lambda: obj(("a", vk.JsonBoolDescriptor(), True)), '{"a":1}', {"a": 1}, True),
    ("int beyond 64 bits in an undefined member", lambda: learned('{"a":1}'), '{"b":9223372036854775808}',
     {"b": 2**63}, False),
    ("float beyond 32 bits in a variant", lambda: obj(("a", vk.JsonVariantDescriptor(), True)), '{"a":[1e39]}',
     {"a": [1e39]}, False),
]


@pytest.mark.parametrize("make, text, value, read_accepts", [d[1:] for d in DIFFERENCES],
                         ids=[d[0] for d in DIFFERENCES])
def test_where_read_and_schema_differ(make, text, value, read_accepts):
    assert reads(make(), text) is read_accepts
    if value is None:
        with pytest.raises(json.JSONDecodeError):  # not JSON: a validator never sees it
            json.loads(text)
    else:
        assert validates(make(), value) is not read_accepts


# ---------------------------------------------------------------- hostile trees

def test_name_not_utf8_raises_as_to_json_does():
    o = learned('{"a\\xFFb":1}')
    with pytest.raises(UnicodeDecodeError):
        o.to_json()
    with pytest.raises(UnicodeDecodeError):
        o.to_json_schema()
    assert learned('{"ok":1}').to_json_schema()  # the module is still usable


def test_nesting_limit_is_the_writers(raises):
    # Too deep for json.loads: compared as text.
    inner = '{"type":["object","null"]}'
    for _ in range(1022):
        inner = '{"type":["object","null"],"properties":{"a":' + inner + "}}"
    expected = f'{{"$schema":"{DIALECT}","type":"object","properties":{{"a":{inner}}}}}'
    assert object_chain(1024).to_json_schema() == expected
    deep = object_chain(1025)
    for export in (deep.to_json, deep.to_json_schema):
        with raises(RuntimeError, "format error: nesting too deep"):
            export()


DEEP_SCHEMA = """
import sys
import velkin2_core as vk
o = vk.JsonObjectDescriptor()
m = o
for _ in range(int(sys.argv[1])):
    m.add_member("a", vk.JsonObjectDescriptor(), True)
    m = m.get_member("a")
try:
    o.to_json_schema()
except RuntimeError as error:
    print(error, flush=True)
"""


def test_tree_far_deeper_than_the_limit_is_refused_without_crash(run_python):
    done = run_python(DEEP_SCHEMA, 100000)
    assert done.returncode == 0, f"return code {done.returncode}\n{done.stderr[-2000:]}"
    assert done.stdout.splitlines() == ["format error: nesting too deep"]


def test_many_members_with_one_repeated_name():
    o = vk.JsonObjectDescriptor()
    for i in range(3000):
        o.add_member(f"m{i}", vk.JsonIntDescriptor(), i % 2 == 0)
    o.add_member("m0", vk.JsonStringDescriptor())
    schema = schema_of(o)
    assert list(schema["properties"]) == [f"m{i}" for i in range(3000)]
    assert schema["properties"]["m0"] == INT64
    assert schema["required"] == [f"m{i}" for i in range(0, 3000, 2)]


# ---------------------------------------------------------------- benchmark documents

def configure(source, value, mandatory, closed):
    """A copy of the learned object `source` (learned from the dict `value`),
    its members in the document's order, with mandatory(name, member value)
    and closed(value) deciding the flags; nested objects are configured too."""
    target = vk.JsonObjectDescriptor()
    for name, member_value in value.items():
        member = source.get_member(name)
        if isinstance(member_value, dict):
            member = configure(member, member_value, mandatory, closed)
        target.add_member(name, member, mandatory(name, member_value))
    target.allow_undefined_members = not closed(value)
    return target


def strict(source, value):
    # Mandatory where the document has a value (a mandatory null member
    # accepts nothing), closed everywhere.
    return configure(source, value, lambda _, v: v is not None, lambda _: True)


def first_member_where(value, test):
    for name, member_value in value.items():
        if test(member_value):
            return name
    raise LookupError


def with_member(doc, name, member_value):
    return {**doc, name: member_value}


def first_mandatory(doc):
    return first_member_where(doc, lambda v: v is not None)


def nested_mandatory_missing(doc):
    name = first_member_where(doc, lambda v: isinstance(v, dict) and v)
    return with_member(doc, name, {k: v for k, v in doc[name].items() if k != first_mandatory(doc[name])})


# Changes to a benchmark document that a strict schema refuses.
MUTATIONS = {
    "undefined member": lambda doc: with_member(doc, "not a member", 1),
    "mandatory member missing": lambda doc: {k: v for k, v in doc.items() if k != first_mandatory(doc)},
    "nested mandatory member missing": nested_mandatory_missing,
    "mandatory member null": lambda doc: with_member(doc, first_mandatory(doc), None),
    "wrong kind": lambda doc: with_member(doc, first_mandatory(doc), True),
    "not an object": lambda doc: [doc],
}


@pytest.mark.parametrize("path", BENCH, ids=lambda p: p.name)
def test_benchmark_document_validates_against_what_it_taught(path):
    text = path.read_text()
    value = json.loads(text)
    o = learned(text)
    validator = jsonschema.Draft202012Validator(schema_of(o))
    assert validator.is_valid(value)

    closed = strict(o, value)
    schema = schema_of(closed)
    assert schema["additionalProperties"] is False and schema["required"]
    assert jsonschema.Draft202012Validator(schema).is_valid(value)
    assert reads(closed, text)


@pytest.mark.parametrize("mutation", MUTATIONS, ids=list(MUTATIONS))
@pytest.mark.parametrize("path", BENCH, ids=lambda p: p.name)
def test_benchmark_document_changed_is_refused_by_both(path, mutation):
    text = path.read_text()
    value = json.loads(text)
    closed = strict(learned(text), value)
    validator = jsonschema.Draft202012Validator(schema_of(closed))
    try:
        changed = MUTATIONS[mutation](value)
    except LookupError:
        pytest.skip(f"{path.name} has no member to make this change to")
    assert not validator.is_valid(changed)
    assert not reads(closed, json.dumps(changed))


# ---------------------------------------------------------------- random documents

INT64_VALUES = st.integers(min_value=-(2**63), max_value=2**63 - 1)
FLOATS = st.floats(min_value=-3.4e38, max_value=3.4e38, allow_nan=False, allow_infinity=False)
TEXT = st.text(st.characters(exclude_categories=["Cs"]) | st.sampled_from('"\\/\b\n\x00\x1f\x7f'), max_size=8)
SCALARS = st.none() | st.booleans() | INT64_VALUES | FLOATS | TEXT
VALUES = st.recursive(SCALARS, lambda inner: st.lists(inner, max_size=4) | st.dictionaries(TEXT, inner, max_size=4),
                      max_leaves=12)
OBJECTS = st.dictionaries(TEXT, VALUES, max_size=6)

# Values put in place of learned ones. Left out, each for a reason the
# schema cannot express: the ints 0 and 1 (a bool member reads them as
# words), floats with an integral value (the schema takes 7.0 as an integer,
# an int member does not), and numbers beyond 64-bit ints and 32-bit floats
# (a value read as a variant, such as an undefined member, refuses them
# where the schema's {} takes any value). Ints beyond 64 bits are given only
# to int members, whose schema bounds refuse them as the read does.
OTHER_INTS = INT64_VALUES.map(lambda n: n + 2 if n in (0, 1) else n)
BEYOND_INT64 = st.integers(min_value=2**63, max_value=2**70) | st.integers(min_value=-(2**70), max_value=-(2**63) - 1)
OTHER_FLOATS = st.floats(min_value=-1e6, max_value=1e6).map(lambda x: x + 0.25 if x.is_integer() else x)
OTHER_SCALARS = st.none() | st.booleans() | OTHER_INTS | OTHER_FLOATS | TEXT
OTHER_VALUES = st.recursive(OTHER_SCALARS,
                            lambda inner: st.lists(inner, max_size=3) | st.dictionaries(TEXT, inner, max_size=3),
                            max_leaves=6)

COMMON = settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@COMMON
@given(OBJECTS)
def test_a_learned_value_validates(value):
    o = learned(json.dumps(value))
    assert jsonschema.Draft202012Validator(schema_of(o)).is_valid(value)
    assert reads(o, json.dumps(value))  # and the checking read takes it again


@st.composite
def changed(draw, value):
    """`value` with members dropped, set to null, replaced or added, nested
    objects changed the same way; once in a while not an object at all."""
    if not isinstance(value, dict):
        return value
    out = {}
    for name, member in value.items():
        action = draw(st.sampled_from(["keep", "keep", "keep", "change", "drop", "null", "replace"]))
        if action == "keep":
            out[name] = member
        elif action == "change":
            out[name] = draw(changed(member))
        elif action == "null":
            out[name] = None
        elif action == "replace":
            is_int = isinstance(member, int) and not isinstance(member, bool)
            out[name] = draw(OTHER_VALUES | BEYOND_INT64 if is_int else OTHER_VALUES)
    for _ in range(draw(st.integers(0, 1))):
        out[draw(TEXT | st.sampled_from(list(value) or ["a"]))] = draw(OTHER_VALUES)
    return out


@st.composite
def configured_cases(draw):
    value = draw(OBJECTS)
    flags = st.booleans()
    # set_members for a whole object now and then, add_member(..., flag) otherwise.
    o = configure(learned(json.dumps(value)), value,
                  lambda name, member_value: draw(flags), lambda _: draw(flags))
    if value and draw(st.booleans()):
        everything = vk.JsonObjectDescriptor()
        everything.set_members(o.get_members())
        everything.allow_undefined_members = o.allow_undefined_members
        o = everything
    other = draw(changed(value)) if draw(st.integers(0, 9)) else draw(OTHER_VALUES)
    return o, other


@COMMON
@given(configured_cases())
def test_the_checking_read_and_the_schema_agree(case):
    o, other = case
    valid = jsonschema.Draft202012Validator(schema_of(o)).is_valid(other)
    event("accepted" if valid else "refused")
    assert reads(o, json.dumps(other)) is valid
