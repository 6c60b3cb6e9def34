// to_json_schema: the exact text exported for each kind of descriptor and
// for the ways a read treats members, null and item templates.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin_test;
using velkin::Json_descriptor;
using velkin::Json_list_descriptor;
using velkin::Json_object_descriptor;

using namespace velkin_test::json_schema;

// A program's own descriptor classes, which the export knows only by kind.
struct Own_int : velkin::Json_int_descriptor {};
// Reports whatever kind it is given and has nothing else: no members, no item template. An export
// can learn no more from it than the kind, so an object kind must give {"type":"object"} alone and
// a list kind {"type":"array"} without "items".
struct Own_kind : Json_descriptor {
    explicit Own_kind(Json_descriptor_type kind) : kind(kind) {}
    Json_descriptor_type descriptor_type() const override { return kind; }
    // A copy has to report the same kind. The base class can't know of the field, so the copy is
    // made here and the kind handed on.
    std::unique_ptr<Json_descriptor> clone() const override { return std::make_unique<Own_kind>(kind); }
    Json_descriptor_type kind;
};

// Builds an object member by member.
class Object {
public:
    // Passes each call straight on to add_member, without looking for a name that is already
    // there. The cases with a repeated name depend on this. Returning the builder lets calls be
    // chained on a temporary Object().
    Object& member(const std::string& name, const Json_descriptor& d, bool mandatory = false) {
        object_->add_member(name, d, mandatory);
        return *this;
    }
    Object& closed() {
        object_->allow_undefined_members = false;
        return *this;
    }
    // Moves the object out and leaves the builder empty, so this must be the last call: member or
    // closed after it would go through a null pointer. The result keeps its own type, so with_tags
    // can still reach the members.
    std::unique_ptr<Json_object_descriptor> done() { return std::move(object_); }

private:
    std::unique_ptr<Json_object_descriptor> object_ = std::make_unique<Json_object_descriptor>();
};

using Int = velkin::Json_int_descriptor;
using Bool = velkin::Json_bool_descriptor;
using Float = velkin::Json_float_descriptor;
using String = velkin::Json_string_descriptor;
using Variant = velkin::Json_variant_descriptor;

// A null item is allowed and gives a list without a template, as two of the cases for lists need.
std::unique_ptr<Json_descriptor> list_of(std::unique_ptr<Json_descriptor> item, bool allow_null = true) {
    auto l = std::make_unique<Json_list_descriptor>();
    // Moving it in matters for nested lists: in list_of(list_of(make<Int>())) the inner list
    // really has its int template when the export starts, so it is the export that has to leave it
    // out.
    l->item_descriptor = std::move(item);  // as it is: set_item_descriptor would copy it
    l->allow_null_values = allow_null;
    return l;
}

// Gives back a pointer to the base class, so that descriptors of different classes can be handed
// to list_of and returned from the cases in the same way.
template <class T, class... Args>
std::unique_ptr<Json_descriptor> make(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...);
}

// Holds a function that builds the descriptor, not the descriptor: GoogleTest copies its
// parameters, and a unique_ptr can't be copied. Each test so gets a fresh one.
struct Schema_case {
    std::string name;
    std::function<std::unique_ptr<Json_descriptor>()> make;
    std::string schema;  // as nested; the root form adds the dialect
};

std::ostream& operator<<(std::ostream& os, const Schema_case& c) { return os << c.name; }

class Schema : public ::testing::TestWithParam<Schema_case> {};

TEST_P(Schema, IsExportedExactly) {
    auto d = GetParam().make();
    // Compares the exact text, so the order of keywords and of members is part of what is tested.
    EXPECT_EQ(velkin::to_json_schema(*d), at_root(GetParam().schema));
}

// Sets the library's classes beside a program's own. Own_int derives from Json_int_descriptor but
// exports a bare {"type":"integer"}, not the text of the core class, since a derived class may
// read its numbers differently. An unknown kind gives {}, which promises nothing about what it
// reads.
Schema_case kinds[] = {
    {"plain_null", [] { return make<Json_descriptor>(); }, R"({"type":"null"})"},
    {"null", [] { return make<velkin::Json_null_descriptor>(); }, R"({"type":"null"})"},
    {"bool", [] { return make<velkin::Json_bool_descriptor>(); }, R"({"type":"boolean"})"},
    {"int", [] { return make<velkin::Json_int_descriptor>(); }, integer},
    {"float", [] { return make<velkin::Json_float_descriptor>(); }, R"({"type":"number"})"},
    {"string", [] { return make<velkin::Json_string_descriptor>(); }, R"({"type":"string"})"},
    {"empty_variant", [] { return make<velkin::Json_variant_descriptor>(); }, "{}"},
    {"variant_holding_an_object",
     [] {
         auto v = std::make_unique<velkin::Json_variant_descriptor>();
         // The variant now holds an object with a member "a", and must still export as {}. The
         // schema tells what the descriptor can read next, not what it has read.
         v->from_json(R"({"a":1})");
         return v;
     },
     "{}"},
    {"own_int_subclass", [] { return make<Own_int>(); }, R"({"type":"integer"})"},
    {"own_null_kind", [] { return make<Own_kind>(Json_descriptor::null_type); }, R"({"type":"null"})"},
    {"own_bool_kind", [] { return make<Own_kind>(Json_descriptor::bool_type); }, R"({"type":"boolean"})"},
    {"own_float_kind", [] { return make<Own_kind>(Json_descriptor::float_type); }, R"({"type":"number"})"},
    {"own_string_kind", [] { return make<Own_kind>(Json_descriptor::string_type); }, R"({"type":"string"})"},
    {"own_object_kind", [] { return make<Own_kind>(Json_descriptor::object_type); }, R"({"type":"object"})"},
    {"own_list_kind", [] { return make<Own_kind>(Json_descriptor::list_type); }, R"({"type":"array"})"},
    // 7: the one code past list_type that the enumeration can hold.
    {"own_unknown_kind",
     [] { return make<Own_kind>(static_cast<Json_descriptor::Json_descriptor_type>(7)); }, "{}"},
};
INSTANTIATE_TEST_SUITE_P(Kinds, Schema, ::testing::ValuesIn(kinds),
                         [](const auto& info) { return info.param.name; });

// A mandatory member refuses null, so one that reads only null accepts nothing and gives
// {"not":{}}. For a repeated name the first member takes the value: a later mandatory one can
// never be filled, and then the whole object accepts nothing. The name with escapes gives its
// length, 12, because its eleventh byte is a zero that would end a plain literal. The byte 0x7f
// stands in a literal of its own, as a raw string knows no escapes.
Schema_case objects[] = {
    {"empty_learns_any_object", [] { return make<Json_object_descriptor>(); }, R"({"type":"object"})"},
    {"empty_and_closed_still_learns", [] { return Object().closed().done(); }, R"({"type":"object"})"},
    {"optional_members_also_take_null",
     [] { return Object().member("z", Int()).member("a", String()).member("o", Json_object_descriptor()).done(); },
     R"({"type":"object","properties":{"z":)" + integer_or_null +
         R"(,"a":{"type":["string","null"]},"o":{"type":["object","null"]}}})"},
    {"mandatory_and_closed",
     [] { return Object().member("a", Int(), true).member("b", Bool()).member("c", Float(), true).closed().done(); },
     R"({"type":"object","properties":{"a":)" + integer +
         R"(,"b":{"type":["boolean","null"]},"c":{"type":"number"}},"required":["a","c"],)"
         R"("additionalProperties":false})"},
    {"null_member_reads_only_null", [] { return Object().member("a", Json_descriptor()).done(); },
     R"({"type":"object","properties":{"a":{"type":"null"}}})"},
    {"mandatory_null_member_accepts_nothing",
     [] { return Object().member("a", Json_descriptor(), true).done(); },
     R"({"type":"object","properties":{"a":{"not":{}}},"required":["a"]})"},
    {"mandatory_own_null_kind_accepts_nothing",
     [] { return Object().member("a", Own_kind(Json_descriptor::null_type), true).done(); },
     R"({"type":"object","properties":{"a":{"not":{}}},"required":["a"]})"},
    {"variant_members",
     [] { return Object().member("any", Variant()).member("set", Variant(), true).done(); },
     R"({"type":"object","properties":{"any":{},"set":{"not":{"type":"null"}}},"required":["set"]})"},
    {"repeated_name_the_first_counts",
     [] { return Object().member("a", String(), true).member("b", Bool(), true).member("a", Int()).done(); },
     R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"boolean"}},)"
     R"("required":["a","b"]})"},
    {"hidden_mandatory_member_accepts_nothing",
     [] { return Object().member("a", String()).member("a", String(), true).done(); }, R"({"not":{}})"},
    {"optional_object_that_accepts_nothing_still_takes_null",
     [] { return Object().member("o", *Object().member("a", Bool()).member("a", Bool(), true).done()).done(); },
     R"({"type":"object","properties":{"o":{"type":"null"}}})"},
    {"names_are_escaped",
     [] { return Object().member(std::string("q\"b\\s/\n\t\x01\x7f\0z", 12), Bool(), true).done(); },
     R"({"type":"object","properties":{"q\"b\\s/\n\t\u0001)"
     "\x7f"
     R"(\u0000z":{"type":"boolean"}},"required":["q\"b\\s/\n\t\u0001)"
     "\x7f"
     R"(\u0000z"]})"},
    {"name_bytes_that_are_not_utf8_pass_as_they_are",
     [] { return Object().member("\xff", Bool(), true).done(); },
     "{\"type\":\"object\",\"properties\":{\"\xff\":{\"type\":\"boolean\"}},\"required\":[\"\xff\"]}"},
    {"learned_document",
     [] { return learned(R"({"n":1,"f":1.5,"s":"x","t":true,"z":null,"l":[1],"o":{"k":{}}})"); },
     R"({"type":"object","properties":{"n":)" + integer_or_null +
         R"(,"f":{"type":["number","null"]},"s":{"type":["string","null"]},)"
         R"("t":{"type":["boolean","null"]},"z":{"type":"null"},"l":{"type":["array","null"],"items":{}},)"
         R"("o":{"type":["object","null"],"properties":{"k":{"type":["object","null"]}}}}})"},
};
// In the last case, members learned from a document are optional, so each takes null besides the
// type it was seen with. The list [1] still exports "items":{}, because reading items sets no
// template.
INSTANTIATE_TEST_SUITE_P(Objects, Schema, ::testing::ValuesIn(objects),
                         [](const auto& info) { return info.param.name; });

// An object with a mandatory list member whose template is set on the member itself.
std::unique_ptr<Json_descriptor> with_tags() {
    // The list goes in empty and gets its template afterwards, on the object's own member. A copy
    // of a list loses its template, so setting it beforehand would not be enough.
    auto o = Object().member("tags", Json_list_descriptor(), true).done();
    // The cast is unchecked. It holds because the line above has just added "tags" as a
    // Json_list_descriptor.
    static_cast<Json_list_descriptor&>(o->member("tags")).set_item_descriptor(String());
    return o;
}

// Null is refused for the list but allowed for its items: the member is mandatory, while the list
// keeps its default of letting null items through.
const std::string tags_schema =
    R"({"type":"object","properties":{"tags":{"type":"array","items":{"type":["string","null"]}}},)"
    R"("required":["tags"]})";

// with_tags shows the effect of copying: on its own its items are ["string","null"], but as the
// template of another list the same "tags" gives "items":{}. Turning nulls off changes only
// templates that have a type to narrow. A variant still gives {} and a null template still
// {"type":"null"}, unlike a mandatory null member, which accepts nothing.
Schema_case lists[] = {
    {"no_template_reads_variants", [] { return make<Json_list_descriptor>(); },
     R"({"type":"array","items":{}})"},
    {"no_template_without_nulls_still_reads_variants", [] { return list_of(nullptr, false); },
     R"({"type":"array","items":{}})"},
    {"template_with_nulls", [] { return list_of(make<Int>()); },
     R"({"type":"array","items":)" + integer_or_null + "}"},
    {"template_without_nulls", [] { return list_of(make<Int>(), false); },
     R"({"type":"array","items":)" + integer + "}"},
    {"variant_template", [] { return list_of(make<Variant>(), false); }, R"({"type":"array","items":{}})"},
    {"null_template_without_nulls", [] { return list_of(make<Json_descriptor>(), false); },
     R"({"type":"array","items":{"type":"null"}})"},
    {"object_template", [] { return list_of(Object().member("id", Int(), true).closed().done(), false); },
     R"({"type":"array","items":{"type":"object","properties":{"id":)" + integer +
         R"(},"required":["id"],"additionalProperties":false}})"},
    {"template_of_a_member_list", with_tags, tags_schema},
    // Every item is a copy of the template, whose own list loses its template.
    {"list_of_objects_with_a_templated_list", [] { return list_of(with_tags()); },
     R"({"type":"array","items":{"type":["object","null"],"properties":{"tags":{"type":"array","items":{}}},)"
     R"("required":["tags"]}})"},
    {"template_list_loses_its_own_template",
     [] { return list_of(list_of(make<Int>(), false), false); },
     R"({"type":"array","items":{"type":"array","items":{}}})"},
    {"optional_list_member_with_a_list_template",
     [] {
         auto o = Object().member("l", Json_list_descriptor()).done();
         // Set directly for the same reason as in list_of. The outer list allows null items by
         // default, hence ["array","null"], and the bool template of the inner list must not
         // appear in the export.
         static_cast<Json_list_descriptor&>(o->member("l")).item_descriptor = list_of(make<Bool>(), false);
         return o;
     },
     R"({"type":"object","properties":{"l":{"type":["array","null"],"items":{"type":["array","null"],)"
     R"("items":{}}}}})"},
};
INSTANTIATE_TEST_SUITE_P(Lists, Schema, ::testing::ValuesIn(lists),
                         [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------ depth

// The chains here have mandatory members, which the schema lists as required.
constexpr bool mandatory_members = true;

// The deepest object has no members and counts as the first level. The loop wraps it 1023 times,
// for i from 1 to 1023, which makes 1024 levels, the most that is exported.
TEST(SchemaDepth, AtTheLimitTheWholeChainIsExported) {
    std::string expected = R"({"type":"object"})";
    for (int i = 1; i < 1024; ++i)
        expected = R"({"type":"object","properties":{"a":)" + expected + R"(},"required":["a"]})";
    EXPECT_EQ(velkin::to_json_schema(*object_chain(1024, mandatory_members)), at_root(expected));
}

// One level more than the test above, so the two together fix the limit exactly. The plain write
// is tried on the same chain to show that both give the same refusal.
TEST(SchemaDepth, BeyondTheLimitItIsRefusedAsWritingIs) {
    auto objects = object_chain(1025, mandatory_members);
    EXPECT_EQ(outcome([&] { objects->to_json(); }), too_deep);
    EXPECT_EQ(outcome([&] { velkin::to_json_schema(*objects); }), too_deep);
    // An item template is a level too: a list of 1024-deep objects is 1025.
    auto list = std::make_unique<Json_list_descriptor>();
    // The chain alone is just within the limit. Only the list around it brings the count to 1025,
    // so this fails if templates are left out of the count.
    list->item_descriptor = object_chain(1024, mandatory_members);
    EXPECT_EQ(outcome([&] { velkin::to_json_schema(*list); }), too_deep);
    // Each refusal gave its levels back.
    EXPECT_EQ(outcome([&] { velkin::to_json_schema(*object_chain(1024, mandatory_members)); }),
              "ok");
}

// The refusal has to come on the way down. A walk that went to the bottom first and then compared
// the depth would overflow the stack before it could answer.
TEST(SchemaDepth, AMillionLevelsAreRefusedWithoutExhaustingTheStack) {
    // The chain is also destroyed at the end of the test, so taking apart a million nested objects
    // has to work without deep recursion too.
    auto root = object_chain(1000001);
    EXPECT_EQ(outcome([&] { velkin::to_json_schema(*root); }), too_deep);
}

}  // namespace
