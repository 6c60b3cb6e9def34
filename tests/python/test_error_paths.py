"""Every failed read tells where in the document it failed, as a path."""
import pytest

import velkin2_core as vk
from support import int_list, learned, obj


def users():
    """A list of user objects with a mandatory email, through a member reference."""
    o = vk.JsonObjectDescriptor()
    o.add_member("users", vk.JsonListDescriptor(), True)
    user = obj(name=(vk.JsonStringDescriptor(), False), email=(vk.JsonStringDescriptor(), True))
    o.get_member("users").set_item_descriptor(user)
    return o


CASES = [
    # (make, text, message, path)
    (vk.JsonIntDescriptor, '"x"', "error converting to int", "$"),
    (vk.JsonVariantDescriptor, "[1, 2, nope]", "error converting to null", "$[2]"),
    (vk.JsonVariantDescriptor, '{"a": {"b": [0, {"c": tru}]}}', "error converting to bool",
     "$.a.b[1].c"),
    (vk.JsonVariantDescriptor, '{"a b": 1, "é": [x]}', "error parsing json", '$["é"][0]'),
    (vk.JsonVariantDescriptor, '{"a b": -}', "error converting to int", '$["a b"]'),
    (vk.JsonVariantDescriptor, '{"_x9": 1 "y": 2}', "format error: expecting '}'", "$"),
    (vk.JsonVariantDescriptor, '[1 2]', "format error", "$"),
    (int_list, '[1, 2, 3, "4"]', "error converting to int", "$[3]"),
    (lambda: learned('{"a": 1}'), '{"a": "s"}', "error converting to int", "$.a"),
    (lambda: learned('{"a": 1}'), '{"a": 1, "a": 2}', "duplicated definition found for member a",
     "$.a"),
    (lambda: learned('{"a": 1}', strict=True), '{"a": 1, "zz": 2}', "member zz is not defined.", "$.zz"),
    (lambda: learned('{"a": {"b": 1}}'), '{"a": {"b": nil}}', "error converting to null",
     "$.a.b"),
    (users, '{"users": [{"name": "a", "email": "e"}, {"name": "b"}]}',
     "member email is mandatory.", "$.users[1].email"),
    (users, '{"users": [{"name": "a", "email": null}]}', "member email is mandatory.",
     "$.users[0].email"),
    (users, "{}", "member users is mandatory.", "$.users"),
    (users, '{"users": [{"email": "e", "name": 5}]}', "error converting to string",
     "$.users[0].name"),
]


@pytest.mark.parametrize("make, text, message, path", CASES)
def test_failed_reads_name_the_innermost_value(raises, make, text, message, path):
    with raises(vk.JsonReadError, message) as info:
        make().from_json(text)
    assert info.value.path == path


def test_load_gives_the_path_too(raises, tmp_path):
    target = tmp_path / "doc.json"
    target.write_text('{"list": [1, {"k": [true, flase]}]}')
    with raises(vk.JsonReadError, "error converting to bool") as info:
        vk.JsonVariantDescriptor().load(str(target))
    assert info.value.path == "$.list[1].k[1]"
    assert (info.value.line, info.value.column) == (1, 32)


def test_names_that_are_not_identifiers_are_json_strings(raises):
    with raises(vk.JsonReadError, "error converting to null") as info:
        vk.JsonVariantDescriptor().from_json('{"q\\"uote": {"1st": {"a\\\\b": no}}}')
    assert info.value.path == '$["q\\"uote"]["1st"]["a\\\\b"]'
