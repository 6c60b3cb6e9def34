"""from_json_schema: a descriptor from a JSON Schema. Every schema that
to_json_schema writes comes back as a descriptor that checks the same
documents and exports the same schema; other schemas give a descriptor that
accepts no more than the schema does (but for null in optional members),
and what descriptors cannot say is refused with the keyword's JSON Pointer."""
import json

import jsonschema
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velkin2_core as vk
from support import learned
from support import variant as variant_of

DIALECT = "https://json-schema.org/draft/2020-12/schema"
INT64 = {"type": "integer", "minimum": -(2**63), "maximum": 2**63 - 1}
INT64_OR_NULL = dict(INT64, type=["integer", "null"])


def exported(descriptor):
    schema = json.loads(descriptor.to_json_schema())
    assert schema.pop("$schema") == DIALECT
    return schema


def imported(schema, **options):
    return exported(vk.from_json_schema(schema, **options))


def accepts(descriptor, document):
    try:
        descriptor.validate(json.dumps(document))
    except vk.JsonReadError:
        return False
    return True


# ---------------------------------------------------------------- accepted

# (id, schema, the class built, the schema it exports)
ACCEPTED = [
    ("null", {"type": "null"}, vk.JsonNullDescriptor, {"type": "null"}),
    ("boolean", {"type": "boolean"}, vk.JsonBoolDescriptor, {"type": "boolean"}),
    ("integer with the 64-bit bounds", INT64, vk.JsonIntDescriptor, INT64),
    ("integer", {"type": "integer"}, vk.JsonIntDescriptor, INT64),
    ("lower bound only", {"type": "integer", "minimum": -(2**63)}, vk.JsonIntDescriptor, INT64),
    ("number", {"type": "number"}, vk.JsonFloatDescriptor, {"type": "number"}),
    ("string", {"type": "string"}, vk.JsonStringDescriptor, {"type": "string"}),
    ("empty schema", {}, vk.JsonVariantDescriptor, {}),
    ("true", True, vk.JsonVariantDescriptor, {}),
    ("false", False, vk.JsonObjectDescriptor, {"not": {}}),
    ("not {}", {"not": {}}, vk.JsonObjectDescriptor, {"not": {}}),
    ("not true", {"not": True}, vk.JsonObjectDescriptor, {"not": {}}),
    ("not false", {"not": False}, vk.JsonVariantDescriptor, {}),
    ("type list", {"type": ["string"]}, vk.JsonStringDescriptor, {"type": "string"}),
    ("null dropped at the root", {"type": ["null", "number"]}, vk.JsonFloatDescriptor, {"type": "number"}),
    ("annotations", {"$schema": DIALECT, "$id": "https://example.com/s", "title": "t", "description": "d",
                     "examples": [1], "default": 1, "$comment": "c", "type": "string"},
     vk.JsonStringDescriptor, {"type": "string"}),
    ("empty object", {"type": "object"}, vk.JsonObjectDescriptor, {"type": "object"}),
    ("object with every member form",
     {"type": "object",
      "properties": {"id": INT64, "name": {"type": ["string", "null"]}, "any": {}, "some": {"not": {"type": "null"}},
                     "none": {"not": {}}, "gone": {"type": "null"}, "flag": {"type": "boolean"}},
      "required": ["id", "some", "none"], "additionalProperties": False},
     vk.JsonObjectDescriptor,
     {"type": "object",
      "properties": {"id": INT64, "name": {"type": ["string", "null"]}, "any": {}, "some": {"not": {"type": "null"}},
                     "none": {"not": {}}, "gone": {"type": "null"}, "flag": {"type": ["boolean", "null"]}},
      "required": ["id", "some", "none"], "additionalProperties": False}),
    ("additionalProperties true", {"type": "object", "properties": {"a": {}}, "additionalProperties": True},
     vk.JsonObjectDescriptor, {"type": "object", "properties": {"a": {}}}),
    ("required member with null refuses null",
     {"type": "object", "properties": {"a": {"type": ["number", "null"]}}, "required": ["a"]},
     vk.JsonObjectDescriptor, {"type": "object", "properties": {"a": {"type": "number"}}, "required": ["a"]}),
    ("required name without a property",
     {"type": "object", "required": ["x"]}, vk.JsonObjectDescriptor,
     {"type": "object", "properties": {"x": {"not": {"type": "null"}}}, "required": ["x"]}),
    ("required name that a closed object does not allow",
     {"type": "object", "properties": {"a": {}}, "required": ["x"], "additionalProperties": False},
     vk.JsonObjectDescriptor,
     {"type": "object", "properties": {"a": {}, "x": {"not": {}}}, "required": ["x"],
      "additionalProperties": False}),
    ("object keywords without type", {"properties": {"a": {"type": "string"}}}, vk.JsonObjectDescriptor,
     {"type": "object", "properties": {"a": {"type": ["string", "null"]}}}),
    ("list", {"type": "array"}, vk.JsonListDescriptor, {"type": "array", "items": {}}),
    ("items with null", {"type": "array", "items": INT64_OR_NULL}, vk.JsonListDescriptor,
     {"type": "array", "items": INT64_OR_NULL}),
    ("items without null", {"type": "array", "items": {"type": "string"}}, vk.JsonListDescriptor,
     {"type": "array", "items": {"type": "string"}}),
    ("items of nothing", {"type": "array", "items": False}, vk.JsonListDescriptor,
     {"type": "array", "items": {"not": {}}}),
    ("lists inside items read anything",
     {"type": "array", "items": {"type": "object", "properties": {"t": {"type": "array", "items": True}}}},
     vk.JsonListDescriptor,
     {"type": "array", "items": {"type": "object", "properties": {"t": {"type": ["array", "null"], "items": {}}}}}),
    ("nested $defs and $ref",
     {"$defs": {"id": {"type": "integer"},
                "tag": {"type": "string"},
                "user": {"type": "object",
                         "properties": {"id": {"$ref": "#/$defs/id"}, "tags": {"$ref": "#/$defs/tags"}},
                         "required": ["id"], "additionalProperties": False},
                "tags": {"type": "array", "items": {"$ref": "#/$defs/tag"}}},
      "type": "object", "properties": {"owner": {"$ref": "#/$defs/user"},
                                       "users": {"type": "array", "items": {
                                           "type": "object", "properties": {"id": {"$ref": "#/$defs/id"}}}}},
      "required": ["owner"]},
     vk.JsonObjectDescriptor,
     {"type": "object",
      "properties": {"owner": {"type": "object", "properties": {"id": INT64, "tags": {"type": ["array", "null"],
                                                                                   "items": {"type": "string"}}},
                               "required": ["id"], "additionalProperties": False},
                     "users": {"type": ["array", "null"], "items": {
                         "type": "object", "properties": {"id": INT64_OR_NULL}}}},
      "required": ["owner"]}),
    ("$ref at the root", {"$defs": {"s": {"type": "string"}}, "$ref": "#/$defs/s"}, vk.JsonStringDescriptor,
     {"type": "string"}),
    ("$ref with escapes", {"$defs": {"a/b~ c": {"type": "boolean"}}, "$ref": "#/$defs/a~1b~0%20c"},
     vk.JsonBoolDescriptor, {"type": "boolean"}),
]


@pytest.mark.parametrize("schema, cls, expected", [a[1:] for a in ACCEPTED], ids=[a[0] for a in ACCEPTED])
def test_accepted_schema_builds_its_descriptor(schema, cls, expected):
    d = vk.from_json_schema(schema)
    assert type(d) is cls
    assert exported(d) == expected
    assert vk.from_json_schema(json.dumps(schema)).to_json_schema() == d.to_json_schema()


def test_built_tree_holds_the_members_and_templates():
    d = vk.from_json_schema({"type": "object", "properties": {
        "tags": {"type": "array", "items": {"type": "string"}}, "n": {"type": "null"}},
        "required": ["tags"], "additionalProperties": False})
    assert d.to_json() == '{"tags":[],"n":null}'
    assert d.allow_undefined_members is False
    assert type(d.get_member("n")) is vk.JsonNullDescriptor
    tags = d.get_member("tags")
    assert tags.allow_null_values is False
    d.from_json('{"tags": ["a", "b"]}')
    with pytest.raises(vk.JsonReadError, match="error converting to string"):
        d.from_json('{"tags": [1]}')


@pytest.mark.parametrize("text", [
    '{"type": "string"}', b'{"type": "string"}', bytearray(b'{"type": "string"}'),
    '\n {"type": "string", } \t',  # the reader's trailing comma and whitespace
])
def test_text_and_dict_give_the_same_descriptor(text):
    assert vk.from_json_schema(text).to_json_schema() == vk.from_json_schema({"type": "string"}).to_json_schema()


# ---------------------------------------------------------------- refused

# (id, schema, message, export when unsupported keywords are left out)
UNSUPPORTED = [
    ("enum", {"type": "object", "properties": {"id": {"type": "integer", "enum": [1, 2]}}},
     'unsupported keyword "enum" at /properties/id/enum', {"type": "object", "properties": {"id": INT64_OR_NULL}}),
    ("pattern", {"type": "string", "pattern": "^a"}, 'unsupported keyword "pattern" at /pattern', {"type": "string"}),
    ("oneOf", {"oneOf": [{"type": "string"}, {"type": "null"}]}, 'unsupported keyword "oneOf" at /oneOf', {}),
    ("anyOf in items", {"type": "array", "items": {"anyOf": [{}]}},
     'unsupported keyword "anyOf" at /items/anyOf', {"type": "array", "items": {}}),
    ("const", {"const": 1}, 'unsupported keyword "const" at /const', {}),
    ("format", {"type": "string", "format": "date"}, 'unsupported keyword "format" at /format', {"type": "string"}),
    ("minLength", {"type": "string", "minLength": 1}, 'unsupported keyword "minLength" at /minLength',
     {"type": "string"}),
    ("minItems", {"type": "array", "minItems": 1}, 'unsupported keyword "minItems" at /minItems',
     {"type": "array", "items": {}}),
    ("prefixItems", {"type": "array", "prefixItems": [{}]}, 'unsupported keyword "prefixItems" at /prefixItems',
     {"type": "array", "items": {}}),
    ("patternProperties", {"type": "object", "patternProperties": {"^a": {}}},
     'unsupported keyword "patternProperties" at /patternProperties', {"type": "object"}),
    ("exclusiveMinimum", {"type": "integer", "exclusiveMinimum": 0},
     'unsupported keyword "exclusiveMinimum" at /exclusiveMinimum', INT64),
    ("definitions (draft 7)", {"definitions": {}}, 'unsupported keyword "definitions" at /definitions', {}),
    ("unknown keyword", {"type": "number", "units": "m"}, 'unsupported keyword "units" at /units',
     {"type": "number"}),
    ("name escaped in the pointer", {"properties": {"a/b": {"properties": {"c~d": {"enum": [1]}}}}},
     'unsupported keyword "enum" at /properties/a~1b/properties/c~0d/enum',
     {"type": "object", "properties": {"a/b": {"type": ["object", "null"], "properties": {"c~d": {}}}}}),
    ("$defs below the root", {"type": "object", "properties": {"a": {"$defs": {}}}},
     'unsupported keyword "$defs" at /properties/a/$defs', {"type": "object", "properties": {"a": {}}}),
    ("minimum of another value", {"type": "integer", "minimum": 0},
     'unsupported "minimum": only the 64-bit bound -9223372036854775808 at /minimum', INT64),
    ("maximum of another value", {"type": "integer", "maximum": 2**63 - 2},
     'unsupported "maximum": only the 64-bit bound 9223372036854775807 at /maximum', INT64),
    ("maximum as a float", {"type": "integer", "maximum": 1.5},
     'unsupported "maximum": only the 64-bit bound 9223372036854775807 at /maximum', INT64),
    ("minimum of a number", {"type": "number", "minimum": -(2**63)},
     'unsupported keyword "minimum" for type "number" at /minimum', {"type": "number"}),
    ("properties of a string", {"type": "string", "properties": {}},
     'unsupported keyword "properties" for type "string" at /properties', {"type": "string"}),
    ("items of null", {"type": "null", "items": {}}, 'unsupported keyword "items" for type "null" at /items',
     {"type": "null"}),
    ("two kinds of keywords", {"properties": {}, "items": {}},
     'unsupported keyword "items" for type "object" at /items', {"type": "object"}),
    ("two types", {"type": ["string", "number"]},
     'unsupported "type": more than one type besides "null" at /type', {}),
    ("additionalProperties as a schema", {"type": "object", "properties": {"a": {}}, "additionalProperties": {}},
     'unsupported "additionalProperties": only true or false at /additionalProperties',
     {"type": "object", "properties": {"a": {}}}),
    ("closed object without properties", {"type": "object", "additionalProperties": False},
     'unsupported "additionalProperties": false for an object without properties at /additionalProperties',
     {"type": "object"}),
    ("list inside items", {"type": "array", "items": {"type": "array", "items": {"type": "integer"}}},
     'unsupported "items": a list inside list items reads any items at /items/items',
     {"type": "array", "items": {"type": "array", "items": {}}}),
    ("not of another schema", {"not": {"type": "string"}},
     'unsupported "not": only {} and {"type":"null"} at /not', {}),
    ("not beside other keywords", {"type": "integer", "not": {"type": "null"}},
     'unsupported "not" beside other keywords at /not', INT64),
    ("anything but null at the root", {"not": {"type": "null"}},
     'unsupported "not": anything but null only for a required member at /not', {}),
    ("anything but null in items", {"type": "array", "items": {"not": {"type": "null"}}},
     'unsupported "not": anything but null only for a required member at /items/not',
     {"type": "array", "items": {}}),
    ("recursive $ref",
     {"$defs": {"node": {"type": "object", "properties": {"next": {"$ref": "#/$defs/node"}}}},
      "$ref": "#/$defs/node"},
     'unsupported recursive "$ref" "#/$defs/node" at /$defs/node/properties/next/$ref',
     {"type": "object", "properties": {"next": {}}}),
    ("mutually recursive $ref",
     {"$defs": {"a": {"type": "array", "items": {"$ref": "#/$defs/b"}},
                "b": {"type": "object", "properties": {"a": {"$ref": "#/$defs/a"}}}},
      "$ref": "#/$defs/b"},
     'unsupported recursive "$ref" "#/$defs/b" at /$defs/a/items/$ref',
     {"type": "object", "properties": {"a": {"type": ["array", "null"], "items": {}}}}),
    ("$ref to the root", {"type": "object", "properties": {"self": {"$ref": "#"}}},
     'unsupported "$ref" "#": only "#/$defs/NAME" at /properties/self/$ref',
     {"type": "object", "properties": {"self": {}}}),
    ("$ref to another document", {"$ref": "other.json"},
     'unsupported "$ref" "other.json": only "#/$defs/NAME" at /$ref', {}),
    ("keyword beside $ref", {"$defs": {"s": {"type": "string"}}, "$ref": "#/$defs/s", "minLength": 1},
     'unsupported keyword "minLength" at /minLength', {"type": "string"}),
    ("assertion beside $ref", {"$defs": {"s": {"type": "string"}}, "$ref": "#/$defs/s", "type": "string"},
     'unsupported keyword "type" beside "$ref" at /type', {"type": "string"}),
]


@pytest.mark.parametrize("schema, message, ignoring", [u[1:] for u in UNSUPPORTED], ids=[u[0] for u in UNSUPPORTED])
def test_unsupported_keyword_is_named_with_its_place(schema, message, ignoring, raises):
    with raises(ValueError, message):
        vk.from_json_schema(schema)
    with raises(ValueError, message):
        vk.from_json_schema(json.dumps(schema))
    assert imported(schema, ignore_unsupported=True) == ignoring


# Schemas that are wrong, whatever is left out. (id, schema, message)
WRONG = [
    ("required a number", {"type": "object", "required": 3}, '"required" must be an array of strings at /required'),
    ("required holding a number", {"properties": {"a": {"required": ["b", 2]}}},
     '"required" must be an array of strings at /properties/a/required'),
    ("properties a list", {"properties": [{}]}, '"properties" must be an object at /properties'),
    ("a member schema that is a number", {"properties": {"a": 1}},
     "a schema must be an object or a boolean at /properties/a"),
    ("items as a list (draft 4)", {"type": "array", "items": [{}]},
     "a schema must be an object or a boolean at /items"),
    ("not a schema", {"not": None}, "a schema must be an object or a boolean at /not"),
    ("root a list", "[{}]", "a schema must be an object or a boolean at the root"),
    ("root null", "null", "a schema must be an object or a boolean at the root"),
    ("additionalProperties a string", {"additionalProperties": "no"},
     "a schema must be an object or a boolean at /additionalProperties"),
    ("type a number", {"type": 3}, '"type" must be a type name or a non-empty array of them at /type'),
    ("type empty", {"type": []}, '"type" must be a type name or a non-empty array of them at /type'),
    ("type unknown", {"type": "int"}, 'unknown type "int" at /type'),
    ("type name not a string", {"type": ["string", None]}, "a type name must be a string at /type/1"),
    ("type repeated", {"type": ["string", "string"]}, 'repeated type "string" at /type/1'),
    ("minimum a string", {"type": "integer", "minimum": "0"}, '"minimum" must be a number at /minimum'),
    ("$ref a number", {"$ref": 1}, '"$ref" must be a string at /$ref'),
    ("$ref to no definition", {"$defs": {"a": {}}, "$ref": "#/$defs/b"},
     '"$ref" "#/$defs/b" to no definition in "$defs" at /$ref'),
    ("$ref without $defs", {"items": {"$ref": "#/$defs/a"}},
     '"$ref" "#/$defs/a" to no definition in "$defs" at /items/$ref'),
    ("$defs a list", {"$defs": []}, '"$defs" must be an object at /$defs'),
    ("$defs holding a number", {"$defs": {"a": 1}, "$ref": "#/$defs/a"},
     "a schema must be an object or a boolean at /$defs/a"),
    ("repeated keyword", '{"type": "string", "type": "number"}', 'repeated name "type" at /type'),
    ("repeated property", '{"properties": {"a": {}, "a": {}}}', 'repeated name "a" at /properties/a'),
    ("repeated definition", '{"$defs": {"a": {}, "a": {}}}', 'repeated name "a" at /$defs/a'),
]


@pytest.mark.parametrize("schema, message", [w[1:] for w in WRONG], ids=[w[0] for w in WRONG])
def test_wrong_schema_is_refused_even_when_ignoring(schema, message, raises):
    for ignore in (False, True):
        with raises(ValueError, message):
            vk.from_json_schema(schema, ignore_unsupported=ignore)


def test_definitions_are_read_where_they_are_referred_to(raises):
    # An unused definition is not looked at; a used one is, at its own place.
    schema = {"$defs": {"unused": {"enum": [1]}, "used": {"type": "string", "enum": ["a"]}}, "type": "object",
              "properties": {"a": {"$ref": "#/$defs/used"}}}
    with raises(ValueError, 'unsupported keyword "enum" at /$defs/used/enum'):
        vk.from_json_schema(schema)
    assert imported(schema, ignore_unsupported=True) == {
        "type": "object", "properties": {"a": {"type": ["string", "null"]}}}


def test_invalid_json_text_raises_the_read_error(raises):
    with raises(vk.JsonReadError, "error parsing json") as info:
        vk.from_json_schema('{"type": }')
    assert info.value.path == "$.type"
    with raises(vk.JsonReadError, "format error: text after the value"):
        vk.from_json_schema('{"type": "string"} {}')
    with raises(vk.JsonReadError, "error parsing json"):
        vk.from_json_schema("")
    with raises(vk.JsonReadError, "format error: nesting too deep"):
        vk.from_json_schema("[" * 1025 + "]" * 1025)


@pytest.mark.parametrize("schema, error, message", [
    ([{}], TypeError, "from_json_schema() takes a dict, a bool, str or bytes, not list"),
    (None, TypeError, "from_json_schema() takes a dict, a bool, str or bytes, not NoneType"),
    (1, TypeError, "from_json_schema() takes a dict, a bool, str or bytes, not int"),
    ({"default": {1, 2}}, TypeError, "Object of type set is not JSON serializable"),
])
def test_python_values_without_schema_text(schema, error, message, raises):
    with raises(error, message):
        vk.from_json_schema(schema)


def test_dict_with_a_float_that_json_cannot_hold():
    with pytest.raises(ValueError, match="^Out of range float values are not JSON compliant"):
        vk.from_json_schema({"default": float("nan")})


def test_schema_is_positional_and_ignore_unsupported_a_keyword():
    with pytest.raises(TypeError):
        vk.from_json_schema({}, True)
    with pytest.raises(TypeError):
        vk.from_json_schema(schema={})
    assert type(vk.from_json_schema({}, ignore_unsupported=False)) is vk.JsonVariantDescriptor


def test_name_that_is_not_utf8_shows_escaped_in_the_message(raises):
    with raises(ValueError, 'unsupported keyword "a\\xffb" at /a\\xffb'):
        vk.from_json_schema(b'{"a\xffb": 1}')
    d = vk.from_json_schema(b'{"properties": {"a\xffb": {}}}')
    assert d.to_json_bytes() == b'{"a\xffb":null}'


def test_deep_schemas_are_bounded(raises):
    # 1024 nested objects are the most a descriptor tree holds.
    d = vk.from_json_schema('{"properties":{"a":' * 511 + "{}" + "}}" * 511)
    assert d.to_json().count("{") == 511
    text = '{"$defs":{"o":{"properties":{"a":{"properties":{"a":{}}}}}}, "$ref": "#/$defs/o"}'
    assert vk.from_json_schema(text).to_json() == '{"a":{"a":null}}'
    chain = {f"d{i}": {"$ref": f"#/$defs/d{i - 1}"} for i in range(1, 1100)}
    chain["d0"] = {"type": "string"}
    with pytest.raises(ValueError) as info:
        vk.from_json_schema({"$defs": chain, "$ref": "#/$defs/d1099"})
    assert str(info.value).startswith('"$ref" chain too long at /$defs/d')


# ---------------------------------------------------------------- agreement with jsonschema

# Hand-written schemas. The descriptor accepts no more than the schema, but
# for null given to an optional member, which a read always takes.
HAND_WRITTEN = {
    "user": {
        "$schema": DIALECT, "title": "user",
        "$defs": {"tag": {"type": "string", "description": "a tag"}},
        "type": "object",
        "properties": {"id": {"type": "integer"}, "name": {"type": "string"},
                       "email": {"type": ["string", "null"]},
                       "tags": {"type": "array", "items": {"$ref": "#/$defs/tag"}},
                       "meta": {}},
        "required": ["id", "name"], "additionalProperties": False,
    },
    "points": {"type": "array", "items": {"type": "object", "properties": {"x": {"type": "number"},
                                                                          "y": {"type": "number"}},
                                          "required": ["x", "y"]}},
    "maybe numbers": {"type": "array", "items": {"type": ["integer", "null"]}},
    "open record": {"properties": {"kind": {"type": "string"}}, "required": ["kind", "at"]},
    "required nullable": {"type": "object", "properties": {"v": {"type": ["boolean", "null"]}}, "required": ["v"]},
    "nothing allowed": {"type": "object", "properties": {"a": False}, "additionalProperties": False},
}

# (schema, document, accepted by the import, accepted by jsonschema)
DOCUMENTS = [
    ("user", {"id": 1, "name": "Ada"}, True, True),
    ("user", {"id": 1, "name": "Ada", "email": None, "tags": ["x"], "meta": [1, {"a": None}]}, True, True),
    ("user", {"id": 1, "name": "Ada", "tags": ["x", None]}, False, False),
    ("user", {"id": 1, "name": "Ada", "tags": [1]}, False, False),
    ("user", {"id": 1}, False, False),
    ("user", {"id": 1, "name": None}, False, False),
    ("user", {"id": "1", "name": "Ada"}, False, False),
    ("user", {"id": 1, "name": "Ada", "age": 3}, False, False),
    ("user", {"id": 2**63, "name": "Ada"}, False, True),            # beyond 64 bits
    ("user", {"id": 1, "name": "Ada", "tags": None}, True, False),  # null for an optional member
    ("user", [], False, False),
    ("points", [{"x": 1, "y": 2.5}, {"x": 0, "y": 0, "z": "extra"}], True, True),
    ("points", [{"x": 1}], False, False),
    ("points", [None], False, False),
    ("points", [{"x": 1, "y": None}], False, False),
    ("maybe numbers", [1, None, -5], True, True),
    ("maybe numbers", [1.5], False, False),
    ("open record", {"kind": "k", "at": 5, "more": []}, True, True),
    ("open record", {"kind": "k"}, False, False),
    ("open record", {"kind": "k", "at": None}, False, True),       # required refuses null
    ("open record", "not an object", False, True),                 # object keywords make an object
    ("required nullable", {"v": True}, True, True),
    ("required nullable", {"v": None}, False, True),
    ("nothing allowed", {}, True, True),
    ("nothing allowed", {"a": 1}, False, False),
    ("nothing allowed", {"a": None}, True, False),                  # null for an optional member
    ("nothing allowed", {"b": 1}, False, False),
]


@pytest.mark.parametrize("name, document, by_import, by_jsonschema", DOCUMENTS,
                         ids=[f"{d[0]}:{json.dumps(d[1])}" for d in DOCUMENTS])
def test_import_accepts_no_more_than_the_schema(name, document, by_import, by_jsonschema):
    schema = HAND_WRITTEN[name]
    jsonschema.Draft202012Validator.check_schema(schema)
    assert jsonschema.Draft202012Validator(schema).is_valid(document) is by_jsonschema
    d = vk.from_json_schema(schema)
    assert accepts(d, document) is by_import
    null_for_optional = by_import and not by_jsonschema
    assert not null_for_optional or None in (document.values() if isinstance(document, dict) else [])


@pytest.mark.parametrize("name", HAND_WRITTEN)
def test_export_of_an_import_agrees_with_jsonschema(name):
    exported_schema = json.loads(vk.from_json_schema(HAND_WRITTEN[name]).to_json_schema())
    validator = jsonschema.Draft202012Validator(exported_schema)
    d = vk.from_json_schema(HAND_WRITTEN[name])
    for doc_name, document, by_import, _ in DOCUMENTS:
        if doc_name == name:
            assert validator.is_valid(document) is by_import
            assert accepts(d, document) is by_import


# ---------------------------------------------------------------- round trip of every export

NAMES = st.sampled_from(["a", "b", "id", "é", "a/b~"])


def null_member():
    return learned('{"a":null}').get_member("a")  # a plain JsonDescriptor


LEAVES = {
    "variant": vk.JsonVariantDescriptor,
    "variant holding a list": lambda: variant_of('[1,"a"]'),
    "null": vk.JsonNullDescriptor,
    "plain null": null_member,
    "bool": vk.JsonBoolDescriptor,
    "int": vk.JsonIntDescriptor,
    "float": vk.JsonFloatDescriptor,
    "string": vk.JsonStringDescriptor,
    "object": vk.JsonObjectDescriptor,
    "closed object": lambda: _closed(vk.JsonObjectDescriptor()),
    "list": vk.JsonListDescriptor,
}


def _closed(o):
    o.allow_undefined_members = False
    return o


def plans(depth=3):
    """Descriptor trees as plain data: ("leaf", name), ("object", members,
    closed) with members (name, plan, mandatory), ("list", item plan or
    None, allow_null_values)."""
    leaves = st.sampled_from(sorted(LEAVES)).map(lambda name: ("leaf", name))
    if depth == 0:
        return leaves
    inner = plans(depth - 1)
    objects = st.tuples(st.just("object"), st.lists(st.tuples(NAMES, inner, st.booleans()), max_size=4),
                        st.booleans())
    lists = st.tuples(st.just("list"), st.none() | inner, st.booleans())
    return leaves | objects | lists


def build(plan):
    """The tree, with item templates set in place wherever a program can
    reach them (through get_member of the first member of a name)."""
    kind = plan[0]
    if kind == "leaf":
        return LEAVES[plan[1]]()
    if kind == "object":
        o = vk.JsonObjectDescriptor()
        fill_object(o, plan)
        return o
    lst = vk.JsonListDescriptor()
    fill_list(lst, plan)
    return lst


def fill_object(o, plan):
    _, members, closed = plan
    seen = set()
    for name, member, mandatory in members:
        if member[0] == "leaf" or name in seen:
            o.add_member(name, build(member), mandatory)
        else:
            o.add_member(name, vk.JsonObjectDescriptor() if member[0] == "object" else vk.JsonListDescriptor(),
                         mandatory)
            target = o.get_member(name)
            (fill_object if member[0] == "object" else fill_list)(target, member)
        seen.add(name)
    o.allow_undefined_members = not closed


def fill_list(lst, plan):
    _, item, allow_null = plan
    if item is not None:
        lst.set_item_descriptor(build(item))
    lst.allow_null_values = allow_null


@st.composite
def documents(draw, plan, values):
    """A document shaped like `plan` now and then off its shape."""
    if draw(st.integers(0, 5)) == 0:
        return draw(values)
    kind = plan[0]
    if kind == "object":
        doc = {}
        for name, member, _ in plan[1]:
            if draw(st.integers(0, 3)):
                doc[name] = draw(documents(member, values))
        if draw(st.integers(0, 4)) == 0:
            doc[draw(NAMES)] = draw(values)
        return doc
    if kind == "list":
        return [draw(documents(plan[1], values)) if plan[1] and draw(st.integers(0, 4)) else None
                for _ in range(draw(st.integers(0, 3)))]
    return draw({"bool": st.booleans(), "int": st.integers(-(2**63), 2**63 - 1),
                 "float": st.floats(width=32, allow_nan=False, allow_infinity=False),
                 "string": st.text(max_size=3), "object": st.just({"a": 1}),
                 "closed object": st.just({}), "list": st.just([1, [None]])}.get(plan[1], values))


VALUES = st.recursive(
    st.none() | st.booleans() | st.integers(-(2**63), 2**63 - 1)
    | st.floats(width=32, allow_nan=False, allow_infinity=False) | st.text(max_size=3),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(NAMES, inner, max_size=3),
    max_leaves=8)


def outcome(descriptor, text):
    try:
        value = descriptor.decode(text)
    except vk.JsonReadError:
        value = "refused"
    try:
        descriptor.validate(text)
        valid = True
    except vk.JsonReadError:
        valid = False
    assert valid is (value != "refused")
    return json.dumps(value)


@st.composite
def cases(draw):
    plan = draw(plans())
    docs = [draw(documents(plan, VALUES)) for _ in range(4)]
    return plan, docs


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(cases())
def test_import_of_an_export_checks_the_same_documents(case):
    plan, docs = case
    if plan == ("leaf", "plain null"):  # a member's kind: it has no document methods of its own
        plan = ("leaf", "null")
    original = build(plan)
    text = original.to_json_schema()
    copy = vk.from_json_schema(text)
    assert copy.to_json_schema() == text
    assert vk.from_json_schema(json.loads(text)).to_json_schema() == text
    for document in [original.to_json(), *map(json.dumps, docs)]:
        assert outcome(copy, document) == outcome(original, document), document
