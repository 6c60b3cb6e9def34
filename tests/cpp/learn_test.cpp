// Schema_learner: how documents merge into one schema, and what it refuses.
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "test_support.hpp"

namespace {

using velkin::Json_descriptor;

// A compact, exact picture of a learned descriptor: scalars by kind, a
// variant as "any", an object as {name:..., name?:...} ("?" an optional
// member, "!" after the brace for an object that refuses undefined members),
// a list as [item], "[item|null]" when it takes null items.
std::string describe(const Json_descriptor& d) {
    // typeid on a reference gives the object's exact class, so a subclass of a core class falls
    // through to "other" instead of passing for its base. The static_casts below rest on the same
    // exact match.
    const std::type_info& type = typeid(d);
    if (type == typeid(velkin::Json_bool_descriptor)) return "bool";
    if (type == typeid(velkin::Json_int_descriptor)) return "int";
    if (type == typeid(velkin::Json_float_descriptor)) return "float";
    if (type == typeid(velkin::Json_string_descriptor)) return "str";
    if (type == typeid(velkin::Json_variant_descriptor)) return "any";
    if (type == typeid(velkin::Json_list_descriptor)) {
        const auto& list = static_cast<const velkin::Json_list_descriptor&>(d);
        // The item template is dereferenced without a test, so a learned list must carry one. That
        // goes for lists that were empty in the documents too: they are expected as [any|null].
        return "[" + describe(*list.item_descriptor) + (list.allow_null_values ? "|null]" : "]");
    }
    if (type == typeid(velkin::Json_object_descriptor)) {
        const auto& object = static_cast<const velkin::Json_object_descriptor&>(d);
        std::string text = object.allow_undefined_members ? "{" : "!{";
        // Names, flags and descriptors are parallel sequences joined by index. Nothing is sorted
        // here, so an expected text also pins the order of the members.
        for (std::size_t i = 0; i < object.member_names.size(); ++i) {
            if (i) text += ",";
            text += object.member_names[i] + (object.mandatory_flags[i] ? ":" : "?:") +
                    describe(*object.member_descriptors[i]);
        }
        return text + "}";
    }
    return "other";
}

std::string learned(const std::vector<std::string>& documents, bool strict = false) {
    velkin::Schema_learner learner;
    for (const std::string& document : documents) learner.add_json(document);
    return describe(*learner.schema(strict));
}

// The name becomes part of the GoogleTest test name, so it must be unique in the suite and hold
// only letters, digits and underscores.
struct Merge_case {
    const char* name;
    std::vector<std::string> documents;
    std::string expected;
};

class Merging : public ::testing::TestWithParam<Merge_case> {};

TEST_P(Merging, GivesTheExpectedSchema) {
    EXPECT_EQ(learned(GetParam().documents), GetParam().expected);
}

// A member stays mandatory only while each document gives it a value other than null. In
// nested_objects_merge "id" is in both objects and gives id:int, while "n" and "e" are in one each
// and give n?:str and e?:bool. Kinds merge apart from that: int with float widens to float, -0
// counts as a float because an integer has no negative zero, and the other mixes listed fall back
// to any.
INSTANTIATE_TEST_SUITE_P(
    Rules, Merging,
    ::testing::Values(
        Merge_case{"present_everywhere_is_mandatory", {R"({"a":1})", R"({"a":2})"}, "{a:int}"},
        Merge_case{"absent_once_is_optional", {R"({"a":1,"b":"x"})", R"({"a":2})"}, "{a:int,b?:str}"},
        Merge_case{"null_once_is_optional", {R"({"a":1})", R"({"a":null})"}, "{a?:int}"},
        Merge_case{"only_null_is_any", {R"({"a":null})", R"({"a":null})"}, "{a?:any}"},
        Merge_case{"int_and_float_give_float", {R"({"a":1})", R"({"a":1.5})"}, "{a:float}"},
        Merge_case{"minus_zero_is_a_float", {R"({"a":-0})", R"({"a":3})"}, "{a:float}"},
        Merge_case{"int_and_string_give_any", {R"({"a":1})", R"({"a":"x"})"}, "{a:any}"},
        Merge_case{"bool_and_object_give_any", {R"({"a":true})", R"({"a":{}})"}, "{a:any}"},
        Merge_case{"list_and_object_give_any", {R"({"a":[]})", R"({"a":{"b":1}})"}, "{a:any}"},
        Merge_case{"nested_objects_merge",
                   {R"({"u":{"id":1,"n":"a"}})", R"({"u":{"id":2,"e":true}})"},
                   "{u:{id:int,n?:str,e?:bool}}"},
        Merge_case{"names_in_first_seen_order",
                   {R"({"b":1,"a":2})", R"({"c":3,"a":4,"b":5})"}, "{b:int,a:int,c?:int}"},
        Merge_case{"items_merge", {R"([1,2.5])", R"([3])"}, "[float]"},
        Merge_case{"null_item_allows_null", {R"([1,null])"}, "[int|null]"},
        Merge_case{"items_of_objects_merge",
                   {R"([{"a":1},{"a":2,"b":"x"}])", R"([{"a":3,"b":null}])"}, "[{a:int,b?:str}]"},
        Merge_case{"always_empty_lists_hold_any", {R"({"l":[]})", R"({"l":[]})"}, "{l:[any|null]}"},
        Merge_case{"empty_and_full_lists_merge", {R"([])", R"([true])"}, "[bool]"},
        Merge_case{"only_null_items_are_any", {R"([null,null])"}, "[any|null]"},
        Merge_case{"mixed_items_are_any", {R"([1,"a"])"}, "[any]"},
        Merge_case{"lists_of_lists", {R"([[1],[2,3]])", R"([[]])"}, "[[int]]"},
        Merge_case{"empty_object_stays_empty", {"{}", "{}"}, "{}"},
        Merge_case{"top_level_scalars", {"1", "2"}, "int"},
        Merge_case{"top_level_int_and_float", {"1", "2e3"}, "float"},
        Merge_case{"top_level_mix_is_any", {"1", R"("x")"}, "any"},
        Merge_case{"top_level_null_is_any", {R"({"a":1})", "null"}, "any"},
        Merge_case{"top_level_strings", {R"("x")"}, "str"},
        Merge_case{"text_after_the_value_is_left", {"[1] ]"}, "[int]"}),
    [](const ::testing::TestParamInfo<Merge_case>& info) { return info.param.name; });

// The flag has to reach the root, the object under "a" and the object inside the list, hence the
// three "!" in the picture.
TEST(Learning, StrictRefusesUndefinedMembersAtEveryPlace) {
    EXPECT_EQ(learned({R"({"a":{"b":1},"l":[{"c":2}]})"}, true), "!{a:!{b:int},l:[!{c:int}]}");
}

TEST(Learning, ALearnedSchemaReadsEveryDocument) {
    const std::vector<std::string> documents = {
        R"({"id":1,"tags":["a"],"at":{"x":1}})", R"({"id":2,"tags":[],"at":null,"n":0.5})",
        R"({"id":3,"tags":["b",null],"n":2})"};
    velkin::Schema_learner learner;
    for (const std::string& document : documents) learner.add_json(document);
    std::unique_ptr<Json_descriptor> schema = learner.schema();
    // Each read goes into a fresh clone, so members read from one document cannot help or hinder
    // the next.
    for (const std::string& document : documents)
        EXPECT_EQ(velkin_test::outcome([&] { schema->clone()->from_json(document); }), "ok") << document;
}

TEST(Learning, NothingLearnedIsAnError) {
    velkin::Schema_learner learner;
    EXPECT_EQ(velkin_test::outcome([&] { learner.schema(); }),
              velkin_test::logic("learn: no document to learn from"));
}

// The offset counts from the start of the text to where the read stopped, and the path names the
// value being read there. In bad_value the x is at offset 8, in the second item of "a", hence
// $.a[1].
struct Failure_case {
    const char* name;
    std::string text;
    std::string message;
    std::size_t offset;
    std::string path;
};

class Refusing : public ::testing::TestWithParam<Failure_case> {};

TEST_P(Refusing, ThrowsWhatTheReadThrows) {
    velkin::Schema_learner learner;
    try {
        learner.add_json(GetParam().text);
        FAIL() << "no error";
    } catch (const velkin::Read_error_position& e) {
        EXPECT_EQ(e.message, GetParam().message);
        EXPECT_EQ(e.position.offset, GetParam().offset);
        EXPECT_EQ(e.path(), GetParam().path);
    }
    // A document that fails is not counted, even when part of it was read. A read without an error
    // has already left the test through FAIL().
    EXPECT_EQ(learner.document_count(), 0u);
}

// The offset may lie past the value at fault: [9223372036854775808] is one bracket and 19 digits,
// so 20 is just after the number. The repeated "a" is reported at 16, after its colon. In too_deep
// the 1025th bracket is the one refused, so the path has 1024 steps, one for each list that was
// opened.
INSTANTIATE_TEST_SUITE_P(
    Errors, Refusing,
    ::testing::Values(
        Failure_case{"bad_value", R"({"a":[1,x]})", "error parsing json", 8, "$.a[1]"},
        Failure_case{"int_out_of_range", R"([9223372036854775808])", "error converting to int", 20, "$[0]"},
        Failure_case{"unclosed_object", R"({"a":1)", "format error: expecting '}'", 6, "$"},
        Failure_case{"repeated_name", R"({"o":{"a":1,"a":2}})", "duplicated definition found for member a",
                     16, "$.o.a"},
        Failure_case{"too_deep", std::string(1025, '['), "format error: nesting too deep", 1025,
                     "$" + [] {
                         std::string steps;
                         for (int i = 0; i < 1024; ++i) steps += "[0]";
                         return steps;
                     }()}),
    [](const ::testing::TestParamInfo<Failure_case>& info) { return info.param.name; });

TEST(Learning, JsonLinesErrorsTellTheLine) {
    velkin::Schema_learner learner;
    // The first line takes offsets 0 to 7 with its newline and the blank line takes 8, so the
    // third starts at 9 and its stray 3 is at 17. That is column 17 - 9 + 1 = 9, counted from one.
    std::istringstream text("{\"a\":1}\n\n{\"a\":2} 3\n");
    try {
        learner.add_json_lines(text);
        FAIL() << "no error";
    } catch (const velkin::Read_error_position& e) {
        EXPECT_EQ(e.message, "format error: text after the value");
        EXPECT_EQ(e.position.line, 3u);
        EXPECT_EQ(e.position.offset, 17u);
        EXPECT_EQ(e.position.column, 9u);
    }
    // The first line stays counted; the third is not, although its value was complete before the
    // stray text.
    EXPECT_EQ(learner.document_count(), 1u);
}

TEST(Learning, JsonLinesSkipBlankLines) {
    velkin::Schema_learner learner;
    std::istringstream text("{\"a\":1}\n  \n{\"a\":2,\"b\":[]}");
    learner.add_json_lines(text);
    EXPECT_EQ(learner.document_count(), 2u);
    EXPECT_EQ(describe(*learner.schema()), "{a:int,b?:[any|null]}");
}

TEST(Learning, ManyMembersAreFoundThroughTheIndex) {
    std::string first = "{", second = "{";
    for (int i = 0; i < 100; ++i) {
        first += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
        // The second document lists the names backwards, so no name is at its earlier position and
        // matching by position would fail. Even steps write null: step 0 makes m99 null, so it
        // becomes optional, while step 99 gives m0 a 2 and it stays mandatory.
        second += (i ? ",\"m" : "\"m") + std::to_string(99 - i) + "\":" + (i % 2 ? "2" : "null");
    }
    velkin::Schema_learner learner;
    learner.add_json(first + "}");
    learner.add_json(second + "}");
    auto schema = learner.schema();
    const auto& object = dynamic_cast<const velkin::Json_object_descriptor&>(*schema);
    ASSERT_EQ(object.member_names.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(object.member_names[i], "m" + std::to_string(i));
        // m(99 - j) is null in the second document when j is even.
        EXPECT_EQ(object.mandatory_flags[i], (99 - i) % 2 == 1) << i;
    }
}

}  // namespace
