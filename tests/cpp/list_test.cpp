// The list descriptor: items, the item template, copies, the writer and the
// reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "test_support.hpp"
#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/tree/object_extras.hpp"
#include "velkin/detail/tree/snapshot.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin_test;
using velkin::Json_descriptor;
using velkin::Json_list_descriptor;
using List = std::unique_ptr<Json_list_descriptor>;

// ------------------------------------------------------------ lists used below

List plain() { return std::make_unique<Json_list_descriptor>(); }

// append_item stores copies, so the temporaries may go. Read cases that start from [7,8] show what
// a failure leaves: an error before the opening bracket keeps both items, while "[9 x]" ends with
// [9].
List holding_7_8() {
    List l = plain();
    l->append_item(velkin::Json_int_descriptor(7));
    l->append_item(velkin::Json_int_descriptor(8));
    return l;
}

// Without a template, switching nulls off does not make a null an error: "[null]" still reads, but
// the item is then a variant holding a plain null instead of a bare Json_descriptor.
List no_nulls() {
    List l = plain();
    l->allow_null_values = false;
    return l;
}

// set_item_descriptor keeps a clone, so callers may pass a temporary. The clone of a list has no
// template of its own, which matters when lists are nested through this helper.
List of(const Json_descriptor& item) {
    List l = plain();
    l->set_item_descriptor(item);
    return l;
}

List ints() { return of(velkin::Json_int_descriptor()); }

// With nulls off, a null goes to the int item like any other text, so "[null]" fails with to_int
// instead of being stored as a null item.
List ints_no_nulls() {
    List l = ints();
    l->allow_null_values = false;
    return l;
}

List floats() { return of(velkin::Json_float_descriptor()); }
List strings() { return of(velkin::Json_string_descriptor()); }

// The id is mandatory, and a null does not satisfy it: {"id":null} fails as {} does. A null in
// place of the whole item is a different matter and is accepted, because the list still allows
// nulls.
List objects_with_id() {
    velkin::Json_object_descriptor item;
    item.add_member("id", velkin::Json_int_descriptor(), true);
    return of(item);
}

// The inner list loses its int template when it is cloned into the outer one, so the inner items
// may be of any kind: [["a"]] is a successful read.
List lists_of_ints() { return of(*ints()); }

// The held int is only a starting value. A variant template takes the kind that the text gives, so
// "a" and [true] are read as well as 1.
List variants_holding_int() {
    velkin::Json_variant_descriptor item;
    item.held_descriptor = std::make_unique<velkin::Json_int_descriptor>(3);
    return of(item);
}

// ------------------------------------------------------------ items and writer

TEST(List, ANewListIsEmptyAllowsNullsAndHasNoItemDescriptor) {
    Json_list_descriptor l;
    EXPECT_EQ(l.to_json(), "[]");
    EXPECT_EQ(l.descriptor_type(), Json_descriptor::list_type);
    EXPECT_EQ(l.item_descriptor, nullptr);
    EXPECT_TRUE(l.allow_null_values);
    EXPECT_EQ(l.size(), 0u);
}

TEST(List, WritesItemsSeparatedByCommas) {
    Json_list_descriptor l;
    l.append_item(velkin::Json_int_descriptor(1));
    l.append_item(velkin::Json_string_descriptor("a"));
    EXPECT_EQ(l.to_json(), R"([1,"a"])");
    l.append_item(Json_descriptor());
    l.append_item(*holding_7_8());
    l.append_item(velkin::Json_object_descriptor());
    EXPECT_EQ(l.to_json(), R"([1,"a",null,[7,8],{}])");
    EXPECT_EQ(l.size(), 5u);
}

TEST(List, ItemOperationsWorkOnCopies) {
    Json_list_descriptor l;
    velkin::Json_int_descriptor number(1);
    l.append_item(number);
    // The variable changes after it was appended. If the list shared the object instead of copying
    // it, the first item would turn into 2 as well.
    number.value = 2;
    l.append_item(number);
    EXPECT_EQ(l.to_json(), "[1,2]");
    EXPECT_NE(l.items[0].get(), &number);

    std::unique_ptr<Json_descriptor> copy = l.item_copy(1);
    EXPECT_NE(copy.get(), l.items[1].get());
    copy->from_json("5");
    EXPECT_EQ(l.to_json(), "[1,2]");

    velkin::Json_string_descriptor s("x");
    l.set_item(0, s);
    s.value = "y";
    EXPECT_EQ(l.to_json(), R"(["x",2])");
    EXPECT_TRUE(typeid(*l.items[0]) == typeid(velkin::Json_string_descriptor));
    EXPECT_NE(l.items[0].get(), &s);
}

TEST(List, SetItemRefusesAnIndexOutsideTheItems) {
    List l = holding_7_8();
    velkin::Json_string_descriptor s("x");
    // With two items the valid indexes are 0 and 1. Index 2 does not append and -1 does not count
    // from the end; a refused call leaves the items as they were.
    for (int index : {2, 3, -1, -2}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(outcome([&] { l->set_item(index, s); }), index_not_found);
        EXPECT_EQ(l->to_json(), "[7,8]");
    }
    Json_list_descriptor none;
    EXPECT_EQ(outcome([&] { none.set_item(0, s); }), index_not_found);
}

TEST(List, ItemCopyRefusesAnIndexOutsideTheItems) {
    List l = holding_7_8();
    for (int index : {2, -1, -3}) {
        SCOPED_TRACE(index);
        // The handler also checks the type of the failure: an exception that is not a
        // std::out_of_range would escape and fail the test. ADD_FAILURE does not return, so the
        // remaining indexes are still tried.
        try {
            l->item_copy(index);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(e.what(), what::list_index_out_of_range);
        }
    }
    EXPECT_EQ(l->item_copy(0)->to_json(), "7");
}

TEST(List, SetItemDescriptorKeepsACloneOfTheLastOneGiven) {
    Json_list_descriptor l;
    velkin::Json_int_descriptor number;
    velkin::Json_string_descriptor text;
    l.set_item_descriptor(number);
    l.set_item_descriptor(text);
    ASSERT_NE(l.item_descriptor, nullptr);
    EXPECT_TRUE(typeid(*l.item_descriptor) == typeid(velkin::Json_string_descriptor));
    EXPECT_NE(l.item_descriptor.get(), &text);
    l.from_json(R"(["a"])");
    EXPECT_EQ(outcome([&] { l.from_json("[1]"); }), to_string);
}

// clone() is deep for the items but leaves the template behind. Code that needs the same reading
// rules in a copy has to set the template again; the null switch does come along.
TEST(List, CloneCopiesItemsAndTheNullSwitchButNotTheItemDescriptor) {
    List source = ints_no_nulls();
    source->from_json("[1,2]");
    std::unique_ptr<Json_descriptor> copy = source->clone();
    auto& c = dynamic_cast<Json_list_descriptor&>(*copy);
    EXPECT_EQ(c.item_descriptor, nullptr);
    EXPECT_FALSE(c.allow_null_values);
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_NE(c.items[0].get(), source->items[0].get());
    EXPECT_EQ(c.to_json(), "[1,2]");

    c.items[0]->from_json("9");
    EXPECT_EQ(source->to_json(), "[1,2]");

    // Without an item descriptor the copy reads any kind of item.
    EXPECT_EQ(outcome([&] { c.from_json(R"(["a"])"); }), "ok");
    EXPECT_EQ(c.to_json(), R"(["a"])");
    EXPECT_EQ(outcome([&] { source->from_json(R"(["a"])"); }), to_int);
}

// ------------------------------------------------------------ reading

struct Read_case {
    std::function<List()> make;
    std::string input;
    std::string result;  // the list written after success, or the failure
    std::string after;   // the list written after a failure
};

// An item joins the list once its own read succeeds, before the character after it is judged: "[1
// 2]" leaves [1], and with int items "[1.5]" reads 1, stops at the point with a format error and
// also leaves [1]. In "[1,2,x]" the x fails inside the item, so just 1 and 2 remain. A comma
// before the closing bracket is accepted, but an empty place elsewhere, as in "[,1]" or "[1,,2]",
// is not.
const std::vector<Read_case> read_cases = {
    {plain, R"( [ 1 , "a" , null , [2] ] )", R"([1,"a",null,[2]])", ""},
    {plain, "[]", "[]", ""},
    {plain, "[ \n\t]", "[]", ""},
    {plain, "[1,]", "[1]", ""},
    {plain, "[\n1\n,\n2\n]", "[1,2]", ""},
    {plain, "[1]]", "[1]", ""},
    {plain, "[1e2,-2.5E-1,{\"a\":[]}]", R"([100,-0.25,{"a":[]}])", ""},
    {plain, "[,1]", parse_json, "[]"},
    {plain, "[1 2]", format, "[1]"},
    {plain, "[1", format, "[1]"},
    {plain, "[1,", parse_json, "[1]"},
    {plain, "[", parse_json, "[]"},
    {plain, "{}", format, "[]"},
    {plain, "[1,,2]", parse_json, "[1]"},
    {plain, "[1,2,x]", parse_json, "[1,2]"},
    {plain, "[1:2]", format, "[1]"},
    {plain, "[nul]", to_null, "[]"},
    {plain, "[null,nullx]", to_null, "[null]"},
    {holding_7_8, "1", format, "[7,8]"},
    {holding_7_8, "", format, "[7,8]"},
    {holding_7_8, "  ", format, "[7,8]"},
    {holding_7_8, "[]", "[]", ""},
    {holding_7_8, "[9]", "[9]", ""},
    {holding_7_8, "[9 x]", format, "[9]"},
    {no_nulls, "[null]", "[null]", ""},
    {no_nulls, "[1,null]", "[1,null]", ""},
    {no_nulls, "[nil]", to_null, "[]"},
    {ints, "[1,2,3]", "[1,2,3]", ""},
    {ints, "[-3000000000,0]", "[-3000000000,0]", ""},
    {ints, R"([1,"a"])", to_int, "[1]"},
    {ints, "[1.5]", format, "[1]"},
    {ints, "[null]", "[null]", ""},
    {ints, "[1,null,2]", "[1,null,2]", ""},
    {ints_no_nulls, "[null]", to_int, "[]"},
    {floats, "[1e3,-2.5E-1,7]", "[1000,-0.25,7]", ""},
    {floats, "[1,2.5,1e39]", to_double, "[1,2.5]"},
    {strings, R"(["a","b\n"])", R"(["a","b\n"])", ""},
    {strings, R"(["a",1])", to_string, R"(["a"])"},
    {objects_with_id, R"([{"id":1},{"id":2,"x":3}])", R"([{"id":1},{"id":2,"x":3}])", ""},
    {objects_with_id, R"([{"id":1},null])", R"([{"id":1},null])", ""},
    {objects_with_id, R"([{"id":1},{}])", mandatory("id"), R"([{"id":1}])"},
    {objects_with_id, R"([{"id":null}])", mandatory("id"), "[]"},
    {objects_with_id, "[[]]", expecting_open, "[]"},
    {lists_of_ints, R"([["a"]])", R"([["a"]])", ""},
    {lists_of_ints, "[[1,2],[],null]", "[[1,2],[],null]", ""},
    {variants_holding_int, R"(["a",1,[true]])", R"(["a",1,[true]])", ""},
    {variants_holding_int, "[+1]", parse_json, "[]"},
};

class ListRead : public ::testing::TestWithParam<Path> {};

TEST_P(ListRead, ReadsItemsThroughTheTemplateAndKeepsWhatWasReadOnFailure) {
    for (const Read_case& c : read_cases) {
        SCOPED_TRACE("input: " + c.input);
        List l = c.make();
        std::string got = outcome([&] { read_text(*l, c.input, GetParam()); });
        // The branch follows the actual outcome, and result holds either kind of text, so a wrong
        // outcome shows up both ways: an unexpected success compares its JSON with a failure
        // message, and an unexpected failure compares its message with JSON.
        if (got == "ok") {
            EXPECT_EQ(l->to_json(), c.result);
        } else {
            EXPECT_EQ(got, c.result);
            EXPECT_EQ(l->to_json(), c.after);
        }
    }
}

TEST_P(ListRead, ItemsAreVariantsOrPlainNulls) {
    List l = plain();
    read_text(*l, R"( [ 1 , "a" , null , [2] ] )", GetParam());
    ASSERT_EQ(l->items.size(), 4u);
    // A variant reports the type of the value it holds, so descriptor_type() alone cannot tell a
    // variant from the class it stands in for; the typeid checks below do that.
    const Json_descriptor::Json_descriptor_type types[] = {
        Json_descriptor::int_type, Json_descriptor::string_type, Json_descriptor::null_type,
        Json_descriptor::list_type};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l->items[i]->descriptor_type(), types[i]);
        if (i == 2)
            EXPECT_TRUE(typeid(*l->items[i]) == typeid(Json_descriptor));
        else
            EXPECT_TRUE(typeid(*l->items[i]) == typeid(velkin::Json_variant_descriptor));
    }
    // Items are read as variants, but no item descriptor is set on the way.
    EXPECT_EQ(l->item_descriptor, nullptr);

    // With nulls switched off and no template, the null is read like any other value, through a
    // variant, and ends up one level deeper.
    List n = no_nulls();
    read_text(*n, "[null]", GetParam());
    ASSERT_EQ(n->items.size(), 1u);
    ASSERT_TRUE(typeid(*n->items[0]) == typeid(velkin::Json_variant_descriptor));
    const auto& held = static_cast<velkin::Json_variant_descriptor&>(*n->items[0]).held_descriptor;
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(velkin::is_plain_null(*held));
}

TEST_P(ListRead, ItemsAreClonesOfTheTemplate) {
    List l = ints();
    // The null is stored as a bare Json_descriptor, not as a clone of the int template. The
    // template itself still writes 0 after the read, which shows that the values went into clones.
    read_text(*l, "[1,null,2]", GetParam());
    ASSERT_EQ(l->items.size(), 3u);
    EXPECT_TRUE(typeid(*l->items[0]) == typeid(velkin::Json_int_descriptor));
    EXPECT_TRUE(typeid(*l->items[1]) == typeid(Json_descriptor));
    EXPECT_TRUE(typeid(*l->items[2]) == typeid(velkin::Json_int_descriptor));
    EXPECT_NE(l->items[0].get(), l->item_descriptor.get());
    EXPECT_EQ(l->item_descriptor->to_json(), "0");
    // The template survives every read, failed ones included.
    EXPECT_EQ(outcome([&] { read_text(*l, "x", GetParam()); }), format);
    ASSERT_NE(l->item_descriptor, nullptr);
    EXPECT_TRUE(typeid(*l->item_descriptor) == typeid(velkin::Json_int_descriptor));
}

TEST_P(ListRead, NestingUpTo1024LevelsIsReadAtTheTop) {
    Json_list_descriptor l;
    ASSERT_EQ(outcome([&] { read_text(l, nested_lists(1024), GetParam()); }), "ok");
    EXPECT_EQ(l.to_json(), nested_lists(1024));
    // Depth counts objects as well as lists. The third text opens one list and then 600 pairs of
    // object and list, 1 + 2 * 600 = 1201 levels. It and the 100000 brackets are also unclosed, so
    // expecting too_deep shows that the depth is checked on the way down and not once the end is
    // reached.
    const std::string over[] = {nested_lists(1025), repeat("[", 100000),
                                "[" + repeat("{\"a\":[", 600)};
    for (const std::string& text : over) {
        Json_list_descriptor deep;
        EXPECT_EQ(outcome([&] { read_text(deep, text, GetParam()); }), too_deep);
    }
}

TEST_P(ListRead, ItemTemplatesCountTowardsTheDepth) {
    // The outer list reads each item through a clone of its list template.
    List l = lists_of_ints();
    ASSERT_EQ(outcome([&] { read_text(*l, nested_lists(1024), GetParam()); }), "ok");
    EXPECT_EQ(outcome([&] { read_text(*l, nested_lists(1025), GetParam()); }), too_deep);

    velkin::Json_object_descriptor item;
    item.add_member("a", velkin::Json_variant_descriptor());
    List objects = of(item);
    // The outer list and the object use two levels, so 1022 nested lists reach 1 + 1 + 1022 =
    // 1024, the most that is read. One list more makes 1025 and fails.
    const std::string fits = "[{\"a\":" + nested_lists(1022) + "}]";
    ASSERT_EQ(outcome([&] { read_text(*objects, fits, GetParam()); }), "ok");
    EXPECT_EQ(objects->to_json(), fits);
    const std::string over = "[{\"a\":" + nested_lists(1023) + "}]";
    EXPECT_EQ(outcome([&] { read_text(*objects, over, GetParam()); }), too_deep);
}

INSTANTIATE_TEST_SUITE_P(BothInputs, ListRead, ::testing::Values(Path::memory, Path::stream),
                         path_name);

// ------------------------------------------------------------ reading again

// A list read again reads into the nodes of the items it held. Whatever those
// were, the list must end exactly as a read into a new list leaves it: every
// type, value, name, flag and template (a snapshot holds them all), and the
// same outcome.

struct Tagged_object : velkin::Json_object_descriptor {};

// A variant holding `value` as it is (a clone would drop list templates).
std::unique_ptr<Json_descriptor> held(std::unique_ptr<Json_descriptor> value) {
    auto variant = std::make_unique<velkin::Json_variant_descriptor>();
    variant->held_descriptor = std::move(value);
    return variant;
}

// Items no read makes, put there by hand: flags and templates a read must
// reset, a retired member, sequences of different lengths, a subclass.
List odd_items() {
    // Items go straight into the vector because append_item would store clones, and a clone drops
    // the list templates that this helper plants.
    List l = plain();
    auto strict = std::make_unique<velkin::Json_object_descriptor>();
    strict->allow_undefined_members = false;
    strict->add_member("a", velkin::Json_int_descriptor(1), true);
    strict->add_member("b", velkin::Json_int_descriptor(2), true);
    l->items.push_back(held(std::move(strict)));
    l->items.push_back(held(ints_no_nulls()));
    auto retired = std::make_unique<velkin::Json_object_descriptor>();
    retired->from_json(R"({"a":{"x":1},"b":2})");
    retired->from_json(R"({"a":null,"b":3})");  // retires the member "a"
    l->items.push_back(held(std::move(retired)));
    auto uneven = std::make_unique<velkin::Json_object_descriptor>();
    uneven->from_json(R"({"a":1,"b":2})");
    // The flags are now one shorter than the names, so code that walks the members by the number
    // of names and indexes the flags would run past their end.
    uneven->mandatory_flags.pop_back();
    l->items.push_back(held(std::move(uneven)));
    l->items.push_back(held(std::make_unique<Tagged_object>()));
    // This item is an empty pointer, so a read that wants to reuse the node has to test it before
    // asking for its class.
    l->items.push_back(nullptr);
    return l;
}

// An item template with something of everything a clone copies: mandatory
// members, values that a text may leave out, a nested object, a list whose
// own template a clone drops, a variant, empty objects (a read into one
// learns), a null.
List records() {
    velkin::Json_object_descriptor inner;
    inner.add_member("x", velkin::Json_int_descriptor(5));
    // strings() gives the list a template, but a clone does not carry it, so the items read
    // through this record take tags of any kind.
    inner.add_member("tags", *strings());
    velkin::Json_variant_descriptor any;
    any.held_descriptor = std::make_unique<velkin::Json_string_descriptor>("held");
    velkin::Json_object_descriptor item;
    item.add_member("id", velkin::Json_int_descriptor(), true);
    // The text is longer than the buffer that common standard libraries keep inside a string, so
    // it lives on the heap, and copying or resetting it takes a different route from a short one.
    item.add_member("name", velkin::Json_string_descriptor("a default longer than fifteen"));
    item.add_member("score", velkin::Json_float_descriptor(0.5f));
    item.add_member("ok", velkin::Json_bool_descriptor(true));
    item.add_member("inner", inner);
    item.add_member("any", any);
    item.add_member("own", velkin::Json_object_descriptor());
    velkin::Json_object_descriptor closed;
    closed.allow_undefined_members = false;
    item.add_member("closed", closed);
    item.add_member("nothing", velkin::Json_null_descriptor());
    return of(item);
}

List closed_records() {
    List l = records();
    auto& item = static_cast<velkin::Json_object_descriptor&>(*l->item_descriptor);
    item.allow_undefined_members = false;
    l->allow_null_values = false;
    return l;
}

// Items of the template's class that differ from it in every way a read
// does not overwrite: flags, names, the number of members, nested templates.
std::vector<std::unique_ptr<Json_descriptor>> odd_records() {
    using velkin::Json_object_descriptor;
    // The list has to stay alive for the whole function: item is a reference into its template,
    // and a temporary list would leave it dangling.
    const List template_list = records();
    const auto& item = static_cast<const Json_object_descriptor&>(*template_list->item_descriptor);
    std::vector<std::unique_ptr<Json_descriptor>> odd;
    auto flagged = std::make_unique<Json_object_descriptor>(item);
    flagged->allow_undefined_members = false;
    // flip() makes id optional and the other members mandatory, so a reused node that kept these
    // flags would refuse texts that leave those members out.
    flagged->mandatory_flags.flip();
    auto& inner = static_cast<Json_object_descriptor&>(flagged->member("inner"));
    auto& tags = static_cast<Json_list_descriptor&>(inner.member("tags"));
    // These differences sit in a list two objects down, a template, a null switch and an item,
    // where a comparison of the outer object alone would miss them.
    tags.set_item_descriptor(velkin::Json_int_descriptor());
    tags.allow_null_values = false;
    tags.append_item(velkin::Json_int_descriptor(1));
    static_cast<Json_object_descriptor&>(flagged->member("closed")).allow_undefined_members = true;
    odd.push_back(std::move(flagged));
    auto renamed = std::make_unique<Json_object_descriptor>(item);
    // The number and the classes of the members still match the template and only the names
    // differ, so matching members by position alone is not enough.
    for (auto& name : renamed->member_names) name += "_renamed_to_something_long";
    odd.push_back(std::move(renamed));
    auto longer = std::make_unique<Json_object_descriptor>(item);
    longer->add_member("more", velkin::Json_int_descriptor(1));
    odd.push_back(std::move(longer));
    auto shorter = std::make_unique<Json_object_descriptor>();
    shorter->add_member("id", velkin::Json_string_descriptor("x"));
    odd.push_back(std::move(shorter));
    return odd;
}

// There is no expected result: the test reads the same text into a new list and takes that as the
// answer. Besides "odd", the words "odd records" pick hand-made items, from odd_records(); neither
// is a JSON list, so they cannot be mistaken for a text to read.
struct Reread_case {
    std::function<List()> make;
    std::string before;  // read first, or "odd" for odd_items()
    std::string text;    // then read into the same list
};

// A failing second text matters as much as a good one, since old items must not show through. With
// records, [{"id":1,"name":"y"},{"name":"z"}] lacks the mandatory id in its second item, so the
// list must end with the first item alone, although a valid {"id":2} stood in second place before.
const Reread_case reread_cases[] = {
    // Shorter, longer, empty.
    {plain, "[1,2,3]", "[4]"},
    {plain, "[1]", "[1,2,3,4,5,6,7,8,9]"},
    {plain, "[1,2]", "[]"},
    {plain, "[]", "[1,2]"},
    // Every kind in place of every other.
    {plain, R"([{"a":1},[1,2],"s",1.5,true,null,7,-0])",
     R"([[3],{"b":"x"},null,"a string longer than fifteen bytes",-0,false,{"a":{"b":[]}},1.5])"},
    {plain, R"([[3],{"b":"x"},null,"a string longer than fifteen bytes",-0,false,{"a":{"b":[]}},1.5])",
     R"([{"a":1},[1,2],"s",1.5,true,null,7,-0])"},
    // Objects with fewer, more, other and repeated members; members of
    // another kind; a member null before and after.
    {plain, R"([{"a":1,"b":"x","c":[1,{"d":2}],"n":null}])",
     R"([{"a":"y"},{"a":1,"b":2,"c":3,"d":4}])"},
    {plain, R"([{"a":1,"b":"x","c":[1,{"d":2}],"n":null}])",
     R"([{"b":[{"d":"e","f":[null]}],"a":2,"c":null,"n":null,"long member name here":1,"e":{}}])"},
    {plain, R"([{"a":1,"a":2}])", R"([{"a":"x","a":[1],"a":{}}])"},
    {plain, R"([{"a":{}}])", R"([{"a":{"b":{"c":{"d":[[[]]]}}}}])"},
    {plain, R"([{"a":{"b":{"c":{"d":[[[]]]}}}}])", R"([{"a":{}}])"},
    // Failures: in the middle of a reused item, past the old items, in a
    // reused string, number or nested list, at the end.
    {plain, R"([{"a":1},{"b":2},{"c":3}])", R"([{"a":1},{"b":"x" "c":1}])"},
    {plain, R"([{"a":1,"b":2,"c":3}])", R"([{"a":1,"b":2,"c":)"},
    {plain, "[1]", R"([1,2,{"a":[1,2,x]}])"},
    {plain, "[1,2,3]", "[1,2,"},
    {plain, "[[1,2],[3,4]]", "[[5,6],[7,"},
    {plain, R"(["abc","def"])", R"(["x","\q"])"},
    {plain, "[1.5,2]", "[1e999]"},
    {plain, "[1,2]", "[3,99999999999999999999]"},
    {plain, R"([{"a":[1,2,3]}])", R"([{"a":[1,x]}])"},
    {plain, "[1,2]", "[1,2] x"},
    {plain, "[1,2]", "[1,2 x"},
    // Items put there by hand.
    {plain, "odd", R"([{"a":"x"},[null,1],{"a":{"y":2},"b":4},{"a":1,"b":2,"c":3},{"z":1},{"y":[]},7])"},
    {plain, "odd", "[1,2,3,4,5,6]"},
    {plain, "odd", R"([{"a":1},[null],{"b":null},{"a":2}])"},
    // Items read through a template: fields the second text leaves out go
    // back to the template's values; undefined members, members a null
    // replaced and items of another class are not kept.
    {records, R"([{"id":1,"name":"n","score":2,"ok":false,"inner":{"x":1,"tags":["a"],"y":2},"any":[1],"own":{"p":1},"extra":3}])",
     R"([{"id":2},{"id":3,"inner":{"tags":[]}},{"id":4,"name":null,"inner":null,"any":{"q":1}}])"},
    {records, R"([{"id":1,"name":null,"inner":null,"any":null,"own":null},{"id":2,"more":[1,2]}])",
     R"([{"id":5,"own":{"r":[]}},{"id":6,"inner":{"x":7}}])"},
    {records, R"([{"id":1},{"id":2},{"id":3}])", R"([{"id":9,"extra":{"deep":[{}]}}])"},
    {records, R"([{"id":1,"inner":{"tags":["a","b"]}}])", R"([{"id":1},{"id":2,"inner":{"tags":["c",1]}}])"},
    {records, R"([{"id":1,"name":"x"},{"id":2}])", R"([{"id":1,"name":"y"},{"name":"z"}])"},
    {records, R"([{"id":1},null,{"id":2}])", R"([null,{"id":3},null])"},
    {records, R"([{"id":1,"closed":{"a":1},"nothing":null,"inner":{"x":2,"tags":["q"]}}])",
     R"([{"id":2,"closed":{"b":[1]},"nothing":null,"name":null},{"id":3,"inner":{"x":null}}])"},
    {records, R"([{"id":1,"inner":{"x":2,"tags":["q"]},"own":{"a":{"b":1}}},{"id":2,"closed":{"c":2}}])",
     R"([{"id":1,"inner":{"tags":null},"own":{"a":[]}},{"id":2,"inner":{"x":3},"closed":{}},{"id":3,"own":{}}])"},
    {records, R"([{"id":1,"any":{"a":1}}])", R"([{"id":1,"any":null},{"id":2,"nothing":1}])"},
    {records, "odd", R"([{"id":1},{"id":2},{"id":3},{"id":4},{"id":5},{"id":6},{"id":7}])"},
    {records, "odd records", R"([{"id":1},{"id":2,"inner":{"tags":["a"]}},{"id":3},{"id":4},{"id":5}])"},
    {records, "odd records", R"([{"id":1,"inner":{}},{"id":2},{"id":3,"more":2}])"},
    {records, "odd records", R"([{"id":1,"inner":{"tags":["a",null]},"closed":{"z":1}}])"},
    {closed_records, R"([{"id":1,"name":"n"},{"id":2}])", R"([{"id":3},{"id":4,"zzz":1}])"},
    {closed_records, R"([{"id":1,"name":"n"},{"id":2}])", R"([{"id":3},null])"},
    {ints, "[1,2,3]", R"([4,null,"x"])"},
    {floats, "[1,2,3]", "[4.5,1e39]"},
    {strings, R"(["a long string of more than fifteen bytes","b"])", R"(["c"])"},
    {lists_of_ints, "[[1,2],[3]]", R"([[4],[5,6,7],["x"]])"},
    {variants_holding_int, R"([[1],{"a":2}])", R"([{"b":1},"s",null])"},
    {objects_with_id, R"([{"id":1,"x":2}])", R"([{"id":3},{"x":4}])"},
};

std::string snapshot_of(const Json_descriptor& d) { return velkin::detail::encode_snapshot(d); }

// The largest block of room that a tree's strings and vectors hold, in bytes.
std::size_t retained_bytes(const Json_descriptor& d) {
    // The largest single block is taken, not the sum, so a tree of many small values stays under a
    // bound that one large leftover buffer would break.
    std::size_t most = 0;
    auto note = [&](std::size_t bytes) { most = std::max(most, bytes); };
    if (auto* s = dynamic_cast<const velkin::Json_string_descriptor*>(&d)) note(s->value.capacity());
    if (auto* v = dynamic_cast<const velkin::Json_variant_descriptor*>(&d))
        if (v->held_descriptor) note(retained_bytes(*v->held_descriptor));
    if (auto* l = dynamic_cast<const Json_list_descriptor*>(&d)) {
        // Capacity, not size, tells what is still allocated. sizeof does not evaluate items[0], so
        // the line also works for an empty list.
        note(l->items.capacity() * sizeof(l->items[0]));
        // Items are dereferenced untested, so the tree must hold no empty pointers; call this on a
        // list after a read, not on the result of odd_items().
        for (const auto& item : l->items) note(retained_bytes(*item));
    }
    if (auto* o = dynamic_cast<const velkin::Json_object_descriptor*>(&d)) {
        note(o->member_descriptors.capacity() * sizeof(o->member_descriptors[0]));
        note(o->member_names.capacity() * sizeof(o->member_names[0]));
        for (const auto& name : o->member_names) note(name.capacity());
        for (const auto& member : o->member_descriptors) note(retained_bytes(*member));
    }
    return most;
}

class ListReadAgain : public ::testing::TestWithParam<Path> {};

TEST_P(ListReadAgain, EndsAsAReadIntoANewListWhateverItHeldBefore) {
    for (const Reread_case& c : reread_cases) {
        SCOPED_TRACE(c.before + " then " + c.text);
        List again = c.make();
        // Hand-made items are moved in as they are, since clones would lose their list templates.
        // Other texts are read in the normal way, and the outcome of that first read is not
        // checked.
        if (c.before == "odd")
            again->items = std::move(odd_items()->items);
        else if (c.before == "odd records")
            again->items = odd_records();
        else
            outcome([&] { read_text(*again, c.before, GetParam()); });
        List fresh = c.make();
        std::string expected = outcome([&] { read_text(*fresh, c.text, GetParam()); });
        // Outcome first, then the state: a second read that fails has to give the same message and
        // leave the same partial list as it does in a new one.
        EXPECT_EQ(outcome([&] { read_text(*again, c.text, GetParam()); }), expected);
        EXPECT_EQ(snapshot_of(*again), snapshot_of(*fresh));
        EXPECT_EQ(again->to_json(), fresh->to_json());
        ASSERT_EQ(again->items.size(), fresh->items.size());
        for (std::size_t i = 0; i < again->items.size(); ++i)
            EXPECT_TRUE(typeid(*again->items[i]) == typeid(*fresh->items[i]));
    }
}

TEST_P(ListReadAgain, MembersThatANullReplacedDoNotPileUpInReusedItems) {
    List l = records();
    // Each read replaces two members by null, name and inner, which retires two descriptors. If
    // reuse kept the earlier ones, 50 reads would leave 100; exactly 2 must be there.
    for (int i = 0; i < 50; ++i) read_text(*l, R"([{"id":1,"name":null,"inner":null}])", GetParam());
    auto& item = static_cast<velkin::Json_object_descriptor&>(*l->items.at(0));
    const velkin::detail::Object_extras* extras = velkin::detail::Object_extras::find(item);
    ASSERT_NE(extras, nullptr);
    EXPECT_EQ(extras->retired.size(), 2u);
}

// A node read again keeps the room of what it held before only up to a
// bound: one large value does not stay allocated in it.
TEST_P(ListReadAgain, ReusedItemsGiveBackTheRoomOfALargeEarlierValue) {
    const std::string long_text(100000, 'x');
    std::string many_members;
    for (int i = 0; i < 1000; ++i) many_members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
    const std::string long_name(100000, 'n');
    std::string many_items;
    for (int i = 0; i < 10000; ++i) many_items += i ? ",1" : "1";
    struct Case {
        List (*make)();
        std::string large, small;
    };
    // The large texts in turn inflate a string value, a member name, the member sequences and the
    // items of a nested list. The last two rows do it to a member of the template: once the small
    // text gives name a new value, once it leaves it out, so that the value returns to the
    // template's default.
    const Case cases[] = {
        {plain, "[\"" + long_text + "\"]", R"(["s"])"},
        {plain, "[{\"" + long_name + "\":1}]", R"([{"a":1}])"},
        {plain, "[{" + many_members + "}]", R"([{"a":1}])"},
        {plain, "[[" + many_items + "]]", "[[1]]"},
        {records, R"([{"id":1,"name":")" + long_text + "\"}]", R"([{"id":1,"name":"s"}])"},
        {records, R"([{"id":1,"name":")" + long_text + "\"}]", R"([{"id":1}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.small);
        List l = c.make();
        read_text(*l, c.large, GetParam());
        read_text(*l, c.small, GetParam());
        List fresh = c.make();
        read_text(*fresh, c.small, GetParam());
        // Equal snapshots say that the values are right, but not how much room they hold, so the
        // bound is checked apart from them.
        EXPECT_EQ(snapshot_of(*l), snapshot_of(*fresh));
        EXPECT_LE(retained_bytes(*l), velkin::detail::kept_room_bytes);
    }
}

TEST_P(ListReadAgain, ItemsOfAListInAnObjectAreReadAgainByEveryCheckingRead) {
    velkin::Json_object_descriptor schema;
    // This first read fills an object that declares no members, so id and rows are learned from
    // the text and the later reads find them in place.
    read_text(schema, R"({"id":1,"rows":[{"a":1,"b":[1,2]},{"a":2}]})", GetParam());
    // Each document and its list of rows.
    const std::pair<std::string, std::string> texts[] = {
        {R"({"id":2,"rows":[{"b":"x"},{"a":3,"c":null},[4]]})", R"([{"b":"x"},{"a":3,"c":null},[4]])"},
        {R"({"id":3,"rows":[]})", "[]"},
        {R"({"id":4,"rows":[{"a":1,"b":[1,2]},{"a":2}]})", R"([{"a":1,"b":[1,2]},{"a":2}])"},
    };
    for (const auto& [text, rows] : texts) {
        SCOPED_TRACE(text);
        read_text(schema, text, GetParam());
        EXPECT_EQ(schema.to_json(), text);
        Json_list_descriptor fresh;
        read_text(fresh, rows, GetParam());
        EXPECT_EQ(snapshot_of(schema.member("rows")), snapshot_of(fresh));
    }
}

INSTANTIATE_TEST_SUITE_P(BothInputs, ListReadAgain, ::testing::Values(Path::memory, Path::stream),
                         path_name);

TEST(ListRead, StopsAfterTheClosingBracketOrTheOffendingCharacter) {
    // On success the stream stands right after the closing bracket, with following blanks unread:
    // "[1] x" leaves " x". On a format error the offending character has been consumed: in "[1 2
    // 3]" the 2 is gone and " 3]" remains.
    const std::pair<std::string, std::string> cases[] = {
        {"[1] x", " x"},
        {" [ ] ,", " ,"},
        {"[[1],[2]]]", "]"},
        {"[1 2 3]", " 3]"},
        {"[1;2]", "2]"},
    };
    for (const auto& [text, rest] : cases) {
        SCOPED_TRACE(text);
        std::istringstream is(text);
        Json_list_descriptor l;
        outcome([&] { l.json_parse(is); });
        EXPECT_EQ(rest_of(is), rest);
    }
}

}  // namespace
