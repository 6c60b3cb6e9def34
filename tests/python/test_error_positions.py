"""A failed read raises JsonReadError, telling where reading stopped.

offset is the 0-based byte offset in the input, line and column are 1-based
(column counts bytes from the start of the line). The message is the reader's
message, unchanged, and the error is a RuntimeError.
"""

import pytest

import support
import velkin2_core as vk

LONE_SURROGATE = "lone surrogate escape \\u{}: only a high and low surrogate pair has a UTF-8 form"


def variant():
    return vk.JsonVariantDescriptor()


def user():
    o = vk.JsonObjectDescriptor()
    o.add_member("id", vk.JsonIntDescriptor(), True)
    o.add_member("name", vk.JsonStringDescriptor())
    o.allow_undefined_members = False
    return o


def int_list(allow_null=True):
    def make():
        return support.int_list(allow_null)
    return make


# (descriptor factory, document, message, offset, line, column)
CASES = [
    # Nothing to read, or a character no value starts with.
    (variant, "", "error parsing json", 0, 1, 1),
    (variant, "   ", "error parsing json", 3, 1, 4),
    (variant, "\n\n  x", "error parsing json", 4, 3, 3),
    (variant, "\r\nx", "error parsing json", 2, 2, 1),
    (variant, "[1,\n 2,\n x]", "error parsing json", 9, 3, 2),
    (variant, "[", "error parsing json", 1, 1, 2),
    (variant, '[\n"\u00e9", ?]', "error parsing json", 8, 2, 7),
    # Objects read into a variant.
    (variant, '{"a":1 "b":2}', "format error: expecting '}'", 7, 1, 8),
    (variant, '{"a":1,\n "b":2', "format error: expecting '}'", 14, 2, 7),
    (variant, '{"a"', "format error: field name", 4, 1, 5),
    # A character taken and found wrong is itself the position.
    (variant, '{"a" 1}', "format error: field name", 5, 1, 6),
    (variant, "[1 2]", "format error", 3, 1, 4),
    (variant, "{a:1}", "error converting to string", 1, 1, 2),
    # Words and strings stop where the token ends.
    (variant, '{"a":1,\n"b":tru}', "error converting to bool", 15, 2, 8),
    (variant, '{"a":nul}', "error converting to null", 8, 1, 9),
    (variant, '"abc', "error converting to string", 4, 1, 5),
    (variant, '[\n  "a\\q"]', "escape sequence not implemented", 7, 2, 6),
    # Numbers stop right after the number text.
    (variant, "1e", "error converting to double", 2, 1, 3),
    (variant, "-", "error converting to int", 1, 1, 2),
    (variant, "[0,\n 99999999999999999999]", "error converting to int", 25, 2, 22),
    (variant, '{"a":\n  [1, 2,\n   {"b": .}]}', "error converting to double", 25, 3, 11),
    (variant, "[1e38,\n 1e39]", "error converting to double", 12, 2, 6),
    # Nesting: the bracket one level too deep is the last one read.
    (variant, "[" * 1025 + "]" * 1025, "format error: nesting too deep", 1025, 1, 1026),
    (variant, '{"a":' * 1025, "format error: nesting too deep", 5121, 1, 5122),
    # Checking reads against a schema.
    (user, "[1]", "format error: expecting '{'", 0, 1, 1),
    (user, "  \n\t1", "format error: expecting '{'", 4, 2, 2),
    (user, "{}", "member id is mandatory.", 2, 1, 3),
    (user, '{\n  "name": "x"\n}\n', "member id is mandatory.", 17, 3, 2),
    (user, '{"id": null}', "member id is mandatory.", 7, 1, 8),
    (user, '{"id":1,"id":2}', "duplicated definition found for member id", 13, 1, 14),
    (user, '{"id":1,\n "zz":2}', "member zz is not defined.", 15, 2, 7),
    (user, '{"id":"x"}', "error converting to int", 6, 1, 7),
    (user, '{"id":1,\n"name":5}', "error converting to string", 16, 2, 8),
    (user, '{"id":1 "name":"x"}', "format error: expecting '}'", 8, 1, 9),
    (user, '{"id":1,"name":"x"', "format error: expecting '}'", 18, 1, 19),
    # Lists with an item template.
    (int_list(), "{", "format error", 0, 1, 1),
    (int_list(), '[1,"a"]', "error converting to int", 3, 1, 4),
    (int_list(), "[1,\n 2, x]", "error converting to int", 8, 2, 5),
    (int_list(), "[1,\n2", "format error", 5, 2, 2),
    (int_list(allow_null=False), "[1, null]", "error converting to int", 4, 1, 5),
    # Scalars on their own.
    (vk.JsonIntDescriptor, "x", "error converting to int", 0, 1, 1),
    (vk.JsonIntDescriptor, "  abc", "error converting to int", 2, 1, 3),
    (vk.JsonFloatDescriptor, "\n1e39", "error converting to double", 5, 2, 5),
    (vk.JsonBoolDescriptor, "\n\tmaybe", "error converting to bool", 7, 2, 7),
    (vk.JsonNullDescriptor, " nil", "error converting to null", 4, 1, 5),
    (vk.JsonStringDescriptor, "abc", "error converting to string", 0, 1, 1),
    (vk.JsonStringDescriptor, '"ab', "error converting to string", 3, 1, 4),
    (vk.JsonStringDescriptor, '"\\uDC00"', LONE_SURROGATE.format("DC00"), 7, 1, 8),
    (vk.JsonStringDescriptor, '"\\ud800x"', LONE_SURROGATE.format("D800"), 7, 1, 8),
    # A malformed escape after escapes that decoded.
    (vk.JsonStringDescriptor, '"x\\u00e9\\uZ"', "escape sequence not implemented", 10, 1, 11),
    (vk.JsonStringDescriptor, '"ab\\n\\uDC00cd"', LONE_SURROGATE.format("DC00"), 11, 1, 12),
    (vk.JsonStringDescriptor, '"\\t\\ud800\\uDBFF"', LONE_SURROGATE.format("D800"), 15, 1, 16),
    (vk.JsonStringDescriptor, '"\\u0041\\ud83d\\ude0', "error converting to string", 18, 1, 19),
]

IDS = [f"{make.__name__}:{doc[:30]!r}" for make, doc, *_ in CASES]


def check(error, message, offset, line, column):
    assert type(error) is vk.JsonReadError
    assert str(error) == message
    assert error.args == (message,)
    assert (error.offset, error.line, error.column) == (offset, line, column)


@pytest.mark.parametrize("make,doc,message,offset,line,column", CASES, ids=IDS)
def test_from_json_reports_the_position(make, doc, message, offset, line, column):
    with pytest.raises(vk.JsonReadError) as caught:
        make().from_json(doc)
    check(caught.value, message, offset, line, column)


@pytest.mark.parametrize("make,doc,message,offset,line,column", CASES, ids=IDS)
def test_from_json_of_bytes_reports_the_same_position(make, doc, message, offset, line, column):
    with pytest.raises(vk.JsonReadError) as caught:
        make().from_json(doc.encode())
    check(caught.value, message, offset, line, column)


@pytest.mark.parametrize("make,doc,message,offset,line,column", CASES, ids=IDS)
def test_load_reports_the_position(tmp_path, make, doc, message, offset, line, column):
    path = tmp_path / "doc.json"
    path.write_bytes(doc.encode())
    with pytest.raises(vk.JsonReadError) as caught:
        make().load(str(path))
    check(caught.value, message, offset, line, column)


def test_offset_and_column_count_bytes_not_characters():
    text = '["\u00e9\u00e9\u00e9", x]'   # three two-byte letters before the x
    with pytest.raises(vk.JsonReadError) as caught:
        vk.JsonVariantDescriptor().from_json(text)
    assert text.index("x") == 8
    assert (caught.value.offset, caught.value.column) == (11, 12)
    assert text.encode()[caught.value.offset:].startswith(b"x")


def test_read_error_is_a_runtime_error_registered_by_the_module():
    assert issubclass(vk.JsonReadError, RuntimeError)
    assert vk.JsonReadError.__module__ == "velkin2_core"
    assert vk.JsonReadError.__name__ == "JsonReadError"
    try:
        vk.JsonIntDescriptor().from_json("x")
    except RuntimeError as error:      # code written before JsonReadError keeps working
        assert str(error) == "error converting to int"
        assert error.offset == 0
    else:
        pytest.fail("no error raised")


def test_each_failure_reports_its_own_position():
    o = user()
    with pytest.raises(vk.JsonReadError) as first:
        o.from_json('{"id": "x"}')
    with pytest.raises(vk.JsonReadError) as second:
        o.from_json('\n\n{"id": 1, "zz": 0}')
    assert (first.value.offset, first.value.line, first.value.column) == (7, 1, 8)
    assert str(second.value) == "member zz is not defined."
    assert (second.value.offset, second.value.line, second.value.column) == (18, 3, 17)


def test_a_failed_read_keeps_what_was_read_before_the_failure():
    lst = int_list()()
    with pytest.raises(vk.JsonReadError) as caught:
        lst.from_json("[1, 2,\n x]")
    assert (caught.value.line, caught.value.column) == (2, 2)
    assert lst.to_json() == "[1,2]"


# Failures that are not reads carry no position: plain RuntimeErrors, and
# an IndexError for a list position that does not exist.
def missing_member():
    vk.JsonObjectDescriptor().get_member("a")


def list_index():
    vk.JsonListDescriptor()[0] = vk.JsonIntDescriptor()


def non_finite_float():
    f = vk.JsonFloatDescriptor()
    f.value = float("inf")
    f.to_json()


@pytest.mark.parametrize("action,error,message", [
    (missing_member, RuntimeError, "member not found"),
    (list_index, IndexError, "index not found."),
    (non_finite_float, RuntimeError, "error converting from float: not finite"),
])
def test_other_failures_carry_no_position(action, error, message):
    with pytest.raises(Exception) as caught:
        action()
    assert type(caught.value) is error
    assert str(caught.value) == message


def test_load_of_a_missing_file_returns_false_without_error(tmp_path):
    assert vk.JsonVariantDescriptor().load(str(tmp_path / "missing.json")) is False
