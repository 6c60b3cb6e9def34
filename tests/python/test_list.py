"""JsonListDescriptor: item templates, null items, indexing, assignment,
appending and iteration."""
import pytest

import velkin2_core as vk
from support import list_of


def lst(text=None, item=None, allow_null=True):
    return list_of(item, allow_null, text)


def test_new_list():
    items = vk.JsonListDescriptor()
    assert len(items) == 0
    assert items.to_json() == "[]"
    assert str(items) == "[]"
    assert items.allow_null_values is True
    assert not items


@pytest.mark.parametrize("assigned, stored", [(False, False), (0, False), (None, False), (3, True)], ids=repr)
def test_allow_null_values_takes_what_converts_to_bool(assigned, stored):
    items = vk.JsonListDescriptor()
    items.allow_null_values = assigned
    assert items.allow_null_values is stored


def test_list_method_signatures():
    n = "velkin2_core.JsonListDescriptor"
    assert vk.JsonListDescriptor.set_item_descriptor.__doc__.startswith(
        f"set_item_descriptor(self: {n}, arg0: velkin2_core.JsonDescriptor) -> None")
    assert vk.JsonListDescriptor.__iadd__.__doc__.startswith(
        f"__iadd__(self: {n}, arg0: velkin2_core.JsonDescriptor) -> {n}")
    assert vk.JsonListDescriptor.__len__.__doc__.startswith(f"__len__(self: {n}) -> int")
    assert vk.JsonListDescriptor.__getitem__.__doc__.rstrip().endswith("-> velkin2_core.JsonDescriptor")


# ------------------------------------------------------------------ reading


def test_items_without_template_are_variants_and_null_items_plain():
    items = lst(' [ 1 , "a" , null , [2] ] ')
    assert len(items) == 4
    assert items.to_json() == '[1,"a",null,[2]]'
    kinds = [type(item) for item in items]
    assert kinds == [vk.JsonVariantDescriptor, vk.JsonVariantDescriptor, vk.JsonDescriptor,
                     vk.JsonVariantDescriptor]
    first = items[0].get_value()
    assert type(first) is vk.JsonIntDescriptor and first.value == 1
    assert items[1].get_type() == 4
    assert items[3].get_type() == 6


def test_null_item_without_null_values_is_a_variant_holding_null():
    items = lst("[null]", allow_null=False)
    assert type(items[0]) is vk.JsonVariantDescriptor
    assert items[0].get_type() == 0
    assert items.to_json() == "[null]"


def test_template_decides_the_kind_of_every_item(raises):
    items = lst("[4,5]", item=vk.JsonIntDescriptor())
    assert [type(i) for i in items] == [vk.JsonIntDescriptor] * 2
    assert [i.value for i in items] == [4, 5]
    with raises(vk.JsonReadError, "error converting to int"):
        items.from_json('["x"]')
    with raises(vk.JsonReadError, "error converting to int"):
        items.from_json('[1,"a"]')
    assert items.to_json() == "[1]"


def test_null_items_with_a_template(raises):
    items = lst("[null,3]", item=vk.JsonIntDescriptor())
    assert [type(i) for i in items] == [vk.JsonDescriptor, vk.JsonIntDescriptor]
    assert items.to_json() == "[null,3]"
    items.allow_null_values = False
    with raises(vk.JsonReadError, "error converting to int"):
        items.from_json("[null]")
    assert len(items) == 0


def test_set_item_descriptor_keeps_a_copy_of_the_last_one(raises):
    items = vk.JsonListDescriptor()
    template = vk.JsonIntDescriptor()
    items.set_item_descriptor(template)
    items.set_item_descriptor(vk.JsonStringDescriptor())
    template.value = 3
    items.from_json('["a","b"]')
    assert items.to_json() == '["a","b"]'
    with raises(vk.JsonReadError, "error converting to string"):
        items.from_json("[1]")


def test_template_items_start_from_the_template_value():
    template = vk.JsonObjectDescriptor()
    template.add_member("id", vk.JsonIntDescriptor(), True)
    template.add_member("tag", vk.get_descriptor("none"))
    items = lst('[{"id":1},{"tag":"x","id":2}]', item=template)
    assert items.to_json() == '[{"id":1,"tag":"none"},{"id":2,"tag":"x"}]'


def test_object_template_checks_every_item(raises):
    template = vk.JsonObjectDescriptor()
    template.add_member("id", vk.JsonIntDescriptor(), True)
    template.allow_undefined_members = False
    items = lst(item=template)
    with raises(vk.JsonReadError, "member id is mandatory."):
        items.from_json('[{"id":1},{}]')
    with raises(vk.JsonReadError, "member x is not defined."):
        items.from_json('[{"id":1,"x":2}]')
    assert items.to_json() == "[]"


@pytest.mark.parametrize(
    "text, message, left",
    [
        ("[,1]", "error parsing json", "[]"),
        ("[1 2]", "format error", "[1]"),
        ("[1", "format error", "[1]"),
        ("[1,", "error parsing json", "[1]"),
        ("[", "error parsing json", "[]"),
        ("[1}", "format error", "[1]"),
        ("1", "format error", "[7]"),
        ("", "format error", "[7]"),
        ("{}", "format error", "[7]"),
        ("[1,x]", "error parsing json", "[1]"),
    ],
    ids=repr,
)
def test_read_failures_keep_the_items_read_so_far(text, message, left, raises):
    items = lst("[7]")
    with raises(vk.JsonReadError, message):
        items.from_json(text)
    assert items.to_json() == left


@pytest.mark.parametrize("text, written", [("[1,]", "[1]"), ("[]", "[]"), ("[ ]", "[]"), ("[[],[[]]]", "[[],[[]]]"),
                                           ("[1] trailing", "[1]")], ids=repr)
def test_accepted_forms(text, written):
    items = lst("[7,8]")
    items.from_json(text)
    assert items.to_json() == written


def test_copy_of_a_list_has_no_template():
    typed = lst(item=vk.JsonIntDescriptor())
    holder = vk.JsonObjectDescriptor()
    holder.add_member("l", typed)
    holder.get_member("l").from_json('["a"]')  # the member is a copy: reads any kind
    assert holder.to_json() == '{"l":["a"]}'


def test_list_template_does_not_pass_its_own_template_on():
    inner = lst(item=vk.JsonIntDescriptor())
    outer = lst(item=inner)
    outer.from_json('[["a"],[1,true]]')
    assert outer.to_json() == '[["a"],[1,true]]'
    assert type(outer[0]) is vk.JsonListDescriptor


def test_list_file_round_trip(tmp_path):
    path = tmp_path / "l.json"
    path.write_text('[\n  1,\n  "two",\n  [3.5]\n]\n')
    items = vk.JsonListDescriptor()
    assert items.load(str(path)) is True
    assert items.save(str(path)) is True
    assert path.read_text() == '[1,"two",[3.5]]'


# ----------------------------------------------------------------- indexing


def test_getitem_returns_an_independent_copy():
    items = lst("[1]", item=vk.JsonIntDescriptor())
    first, again = items[0], items[0]
    assert first is not again
    first.value = 5
    assert items.to_json() == "[1]"
    assert again.value == 1


@pytest.mark.parametrize("index", [1, 2, 100, -1, -2, -(2**31)], ids=repr)
def test_getitem_outside_the_items_is_index_error(index, raises):
    items = lst("[1]")
    with raises(IndexError, "list index out of range"):
        items[index]


@pytest.mark.parametrize("index", [0, -1], ids=repr)
def test_getitem_of_an_empty_list_is_index_error(index):
    with pytest.raises(IndexError):
        vk.JsonListDescriptor()[index]


@pytest.mark.parametrize("index", [slice(0, 1), 0.0, "0", None], ids=repr)
def test_getitem_refuses_what_is_no_int(index):
    with pytest.raises(TypeError):
        lst("[1]")[index]


def test_iteration_stops_cleanly():
    items = lst('[1,"a",null]')
    assert [item.__class__ for item in items] == [vk.JsonVariantDescriptor, vk.JsonVariantDescriptor,
                                                 vk.JsonDescriptor]
    assert len(list(items)) == 3
    assert [x.to_json() for x in list(items)[:2]] == ["1", '"a"']
    assert list(vk.JsonListDescriptor()) == []
    seen = 0
    for _ in items:
        seen += 1
    assert seen == 3
    # Items are copies, never the same objects, so `in` ends False.
    assert (items[0] in items) is False


def test_setitem_stores_a_copy():
    items = lst("[1,2]", item=vk.JsonIntDescriptor())
    d = vk.get_descriptor("s")
    items[1] = d
    assert items.to_json() == '[1,"s"]'
    d.value = "t"
    assert items.to_json() == '[1,"s"]'
    items[0] = vk.JsonObjectDescriptor()
    assert items.to_json() == '[{},"s"]'
    assert type(items[0]) is vk.JsonObjectDescriptor


@pytest.mark.parametrize("index", [2, 3, -1, -3], ids=repr)
def test_setitem_outside_the_items_is_an_index_error(index, raises):
    items = lst("[1,2]")
    with raises(IndexError, "index not found."):
        items[index] = vk.get_descriptor(9)
    assert items.to_json() == "[1,2]"


@pytest.mark.parametrize("index, value", [(slice(0, 1), vk.JsonIntDescriptor()), (0.0, vk.JsonIntDescriptor()),
                                          (0, 5), (0, "x")], ids=repr)
def test_setitem_refuses_wrong_arguments(index, value):
    items = lst("[1]")
    with pytest.raises(TypeError):
        items[index] = value
    assert items.to_json() == "[1]"


def test_del_is_refused():
    items = lst("[1]")
    with pytest.raises(AttributeError):
        del items[0]
    assert len(items) == 1


# ----------------------------------------------------------------- appending


def test_augmented_add_keeps_the_list():
    items = vk.JsonListDescriptor()
    alias = items
    d = vk.get_descriptor(1)
    items += d
    assert items is alias
    assert len(items) == 1 and len(alias) == 1
    items += vk.get_descriptor("b")
    assert alias.to_json() == '[1,"b"]'
    d.value = 2
    assert items.to_json() == '[1,"b"]'
    assert bool(items) is True


def test_iadd_returns_the_list_itself():
    items = vk.JsonListDescriptor()
    assert items.__iadd__(vk.JsonNullDescriptor()) is items
    assert items.to_json() == "[null]"


def test_augmented_add_on_an_indexed_list_item_stores_the_grown_copy():
    outer = lst("[[1],[]]", item=vk.JsonListDescriptor())
    outer[0] += vk.get_descriptor(2)
    assert outer.to_json() == "[[1,2],[]]"


def test_augmented_add_on_an_indexed_variant_item_is_refused():
    outer = lst("[[1]]")
    with pytest.raises(TypeError):
        outer[0] += vk.get_descriptor(2)
    assert outer.to_json() == "[[1]]"


def test_appended_items_need_not_fit_the_template():
    items = lst("[1]", item=vk.JsonIntDescriptor())
    items += vk.get_descriptor("x")
    assert items.to_json() == '[1,"x"]'


@pytest.mark.parametrize("value", [5, "x", [vk.JsonIntDescriptor()]], ids=repr)
def test_augmented_add_refuses_what_is_no_descriptor(value):
    items = lst("[1]")
    alias = items
    with pytest.raises(TypeError):
        items += value
    assert alias.to_json() == "[1]"


def test_len_counts_items():
    items = lst("[1,[2,3],{}]")
    assert len(items) == 3
    assert type(items.__len__()) is int
