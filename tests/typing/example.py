"""A small typed program over velkin2_core.

The tests check it with `mypy --strict` against the installed type information
and also run it, so every `assert_type` below states both what the type checker
infers and what the module really returns.
"""

import io
import os
import tempfile
from typing import Any, assert_type

import velkin2_core as vk


def user_schema() -> vk.JsonObjectDescriptor:
    user = vk.JsonObjectDescriptor()
    user.add_member("id", vk.JsonIntDescriptor(), True)
    user.add_member("name", vk.JsonStringDescriptor())
    user.add_member("tags", vk.JsonListDescriptor())
    # A copied list has no item template, so set it on the member itself.
    tags = user.get_member("tags")
    assert isinstance(tags, vk.JsonListDescriptor)
    tags.set_item_descriptor(vk.JsonStringDescriptor())
    user.allow_undefined_members = False
    return user


def int_member(obj: vk.JsonObjectDescriptor, name: str) -> int:
    member = obj.get_member(name)
    assert_type(member, vk.JsonDescriptor)
    if not isinstance(member, vk.JsonIntDescriptor):
        raise TypeError(f"{name} is not an integer member")
    return member.value


def string_items(items: vk.JsonListDescriptor) -> list[str]:
    texts: list[str] = []
    for i in range(len(items)):
        item = items[i]
        assert_type(item, vk.JsonDescriptor)
        if isinstance(item, vk.JsonStringDescriptor):
            texts.append(item.value)
    return texts


def item_values(items: vk.JsonListDescriptor) -> list[int]:
    values: list[int] = []
    for item in items:
        assert_type(item, vk.JsonDescriptor)
        if isinstance(item, vk.JsonIntDescriptor):
            values.append(item.value)
    return values


def tag_count(user: vk.JsonObjectDescriptor) -> int:
    document = user.to_python()
    assert_type(document, Any)
    tags: list[str] = document["tags"]
    return len(tags)


def read_user(text: str) -> tuple[int, list[str]] | tuple[str, int, int, int]:
    user = user_schema()
    try:
        user.from_json(text)
    except vk.JsonReadError as error:
        assert_type(error.offset, int)
        return (str(error), error.offset, error.line, error.column)
    tags = user.get_member("tags")
    assert isinstance(tags, vk.JsonListDescriptor)
    return (int_member(user, "id"), string_items(tags))


def main() -> None:
    assert read_user('{"id": 7, "name": "Ada", "tags": ["x", "y"]}') == (7, ["x", "y"])
    assert read_user('{\n  "name": "Bob"\n}') == ("member id is mandatory.", 19, 3, 2)

    # get_descriptor picks the class from the Python type.
    assert_type(vk.get_descriptor(True), vk.JsonBoolDescriptor)
    assert_type(vk.get_descriptor(3), vk.JsonIntDescriptor)
    assert_type(vk.get_descriptor(2.5), vk.JsonFloatDescriptor)
    text = vk.get_descriptor("hi")
    assert_type(text, vk.JsonStringDescriptor)
    assert_type(text.value, str)
    text.value = b"bytes are stored as they are"

    # Lists: `+=` keeps the list; indexing gives a copy of the item.
    numbers = vk.JsonListDescriptor()
    numbers.set_item_descriptor(vk.JsonIntDescriptor())
    numbers += vk.get_descriptor(1)
    numbers += vk.get_descriptor(2)
    assert_type(numbers, vk.JsonListDescriptor)
    numbers[0] = vk.get_descriptor(10)
    assert len(numbers) == 2 and numbers.to_json() == "[10,2]"
    assert item_values(numbers) == [10, 2]
    numbers.allow_null_values = False

    # Variants read anything; get_type gives the kind code.
    anything = vk.JsonVariantDescriptor()
    anything.from_json('{"a": [1, null]}')
    assert_type(anything.get_type(), int)
    assert anything.get_type() == 5
    value = anything.get_value()
    assert isinstance(value, vk.JsonObjectDescriptor)
    for name, member in value.get_members():
        assert_type(name, str)
        assert_type(member, vk.JsonDescriptor)
        assert name == "a" and isinstance(member, vk.JsonListDescriptor)

    # Members copied from one object into another become mandatory.
    copy = vk.JsonObjectDescriptor()
    copy.set_members(value.get_members())
    assert str(copy) == '{"a":[1,null]}'

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "doc.json")
        saved = anything.save(path)
        assert_type(saved, bool)
        again = vk.JsonVariantDescriptor()
        assert again.load(path) and repr(again) == '{"a":[1,null]}'
        assert not again.load(os.path.join(folder, "missing.json"))

    # Plain Python values in and out.
    user = user_schema()
    user.from_python({"id": 8, "tags": ("a", "b")})
    assert tag_count(user) == 2 and user.to_json() == '{"id":8,"name":"","tags":["a","b"]}'
    try:
        user.from_python({"id": 9, "nickname": "x"})
    except vk.JsonReadError as error:
        assert (str(error), error.path) == ("member nickname is not defined.", "$.nickname")
    try:
        user.from_python({"id": {1, 2}})
    except TypeError as error:
        assert str(error) == "cannot fill from a value of type set at $.id"
    assert vk.get_descriptor(2.5).to_python() == 2.5

    flag = vk.JsonBoolDescriptor()
    flag.from_json(b"true")
    assert flag.value is True
    ratio = vk.JsonFloatDescriptor()
    ratio.value = 1
    assert ratio.to_json() == "1"
    vk.JsonNullDescriptor().from_json(bytearray(b"null"))

    # JSON Lines from a binary file object.
    values = vk.JsonIntDescriptor().iter_json_lines(io.BytesIO(b"1\n\n2\n"))
    assert_type(values, vk.JsonLinesReader)
    assert list(values) == [1, 2]


if __name__ == "__main__":
    main()
