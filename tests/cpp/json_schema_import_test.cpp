// from_json_schema: what each supported schema builds (seen through the
// schema it exports again), and the exact refusal of everything else.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "test_support.hpp"
#include "velkin/velkin.hpp"

namespace {

using velkin::Json_descriptor;
using velkin::Json_schema_error;

using namespace velkin_test::json_schema;

// Runs a schema through both directions: from_json_schema builds a descriptor, to_json_schema
// writes it out again. The built descriptor is a temporary that lives until the whole expression
// is done, so the export can read it. A refusal on the way in leaves as an exception, which fails
// a test that doesn't expect one.
std::string exported(const std::string& schema, bool ignore_unsupported = false) {
    return velkin::to_json_schema(*velkin::from_json_schema(schema, ignore_unsupported));
}

// One schema that must be read, with the text its descriptor must export. The name becomes part of
// the test's name, so it may hold only letters, digits and underscores and must not repeat within
// one table.
struct Accepted {
    std::string name;
    std::string schema;
    std::string exported;  // as nested; the root form adds the dialect
};

// GoogleTest prints the parameter of a failing test through this operator. Without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Accepted& c) { return os << c.name; }

// Shared by the two tables of accepted schemas, Exports and Others, so both go through the same
// check.
class Imported : public ::testing::TestWithParam<Accepted> {};

TEST_P(Imported, ExportsWhatItReads) {
    // The comparison is on exact text, so the order of members and keywords counts as much as
    // their values. The table holds the nested form, and at_root turns it into what an export of
    // the whole document looks like.
    EXPECT_EQ(exported(GetParam().schema), at_root(GetParam().exported));
}

// What to_json_schema writes comes back as it was.
Accepted exports[] = {
    {"null", R"({"type":"null"})", R"({"type":"null"})"},
    {"boolean", R"({"type":"boolean"})", R"({"type":"boolean"})"},
    {"integer_with_bounds", integer, integer},
    {"number", R"({"type":"number"})", R"({"type":"number"})"},
    {"string", R"({"type":"string"})", R"({"type":"string"})"},
    {"anything", "{}", "{}"},
    {"empty_object", R"({"type":"object"})", R"({"type":"object"})"},
    {"list_of_anything", R"({"type":"array","items":{}})", R"({"type":"array","items":{}})"},
    {"nothing", R"({"not":{}})", R"({"not":{}})"},
    {"exported_root_with_dialect", at_root(R"({"type":"string"})"), R"({"type":"string"})"},
    {"members",
     R"({"type":"object","properties":{"a":)" + integer + R"(,"b":{"type":["string","null"]},)"
     R"("c":{"not":{"type":"null"}},"d":{},"e":{"not":{}},"f":{"type":"null"}},)"
     R"("required":["a","c","e"],"additionalProperties":false})",
     R"({"type":"object","properties":{"a":)" + integer + R"(,"b":{"type":["string","null"]},)"
     R"("c":{"not":{"type":"null"}},"d":{},"e":{"not":{}},"f":{"type":"null"}},)"
     R"("required":["a","c","e"],"additionalProperties":false})"},
    {"items_with_and_without_null",
     R"({"type":"object","properties":{"n":{"type":"array","items":)" + integer_or_null +
         R"(},"s":{"type":["array","null"],"items":{"type":"string"}}},"required":["n"]})",
     R"({"type":"object","properties":{"n":{"type":"array","items":)" + integer_or_null +
         R"(},"s":{"type":["array","null"],"items":{"type":"string"}}},"required":["n"]})"},
    {"items_of_nothing", R"({"type":"array","items":{"not":{}}})",
     R"({"type":"array","items":{"not":{}}})"},
    {"items_of_objects_whose_lists_read_anything",
     R"({"type":"array","items":{"type":["object","null"],"properties":{"t":{"type":"array","items":{}}},"required":["t"]}})",
     R"({"type":"array","items":{"type":["object","null"],"properties":{"t":{"type":"array","items":{}}},"required":["t"]}})"},
    {"optional_object_member_accepting_nothing_is_null",
     R"({"type":"object","properties":{"a":{"type":"null"}}})",
     R"({"type":"object","properties":{"a":{"type":"null"}}})"},
};
// The lambda names each test after its case, giving names such as
// Exports/Imported.ExportsWhatItReads/members. GoogleTest would otherwise number them, and a
// failure would have to be counted back to its row.
INSTANTIATE_TEST_SUITE_P(Exports, Imported, ::testing::ValuesIn(exports),
                         [](const auto& info) { return info.param.name; });

// Other schemas, and the descriptor each builds, as its export shows it.
Accepted others[] = {
    {"true_is_anything", "true", "{}"},
    {"false_is_nothing", "false", R"({"not":{}})"},
    {"integer_without_bounds", R"({"type":"integer"})", integer},
    {"one_bound", R"({"type":"integer","maximum":9223372036854775807})", integer},
    {"type_in_a_list", R"({"type":["string"]})", R"({"type":"string"})"},
    {"null_first_in_the_list", R"({"type":["null","boolean"]})", R"({"type":"boolean"})"},
    {"annotations_skipped",
     R"({"title":"t","description":"d","$id":"x","$comment":"c","examples":[1],"default":{"a":[]},"type":"number"})",
     R"({"type":"number"})"},
    {"optional_member_without_null_also_takes_null",
     R"({"type":"object","properties":{"a":{"type":"boolean"}}})",
     R"({"type":"object","properties":{"a":{"type":["boolean","null"]}}})"},
    {"required_member_with_null_refuses_it",
     R"({"type":"object","properties":{"a":{"type":["boolean","null"]}},"required":["a"]})",
     R"({"type":"object","properties":{"a":{"type":"boolean"}},"required":["a"]})"},
    {"required_anything_is_anything_but_null",
     R"({"type":"object","properties":{"a":true},"required":["a"]})",
     R"({"type":"object","properties":{"a":{"not":{"type":"null"}}},"required":["a"]})"},
    {"required_name_without_a_property",
     R"({"type":"object","properties":{"a":{"type":"string"}},"required":["b","a","b"]})",
     R"({"type":"object","properties":{"a":{"type":"string"},"b":{"not":{"type":"null"}}},"required":["a","b"]})"},
    {"required_name_that_no_closed_object_allows",
     R"({"type":"object","required":["b"],"additionalProperties":false})",
     R"({"type":"object","properties":{"b":{"not":{}}},"required":["b"],"additionalProperties":false})"},
    {"additional_properties_true", R"({"type":"object","properties":{"a":{}},"additionalProperties":true})",
     R"({"type":"object","properties":{"a":{}}})"},
    {"object_keywords_without_type", R"({"properties":{"a":{"type":"string"}},"required":["a"]})",
     R"({"type":"object","properties":{"a":{"type":"string"}},"required":["a"]})"},
    {"items_without_type_takes_null_items", R"({"type":"array","items":{"items":{}}})",
     R"({"type":"array","items":{"type":["array","null"],"items":{}}})"},
    {"list_without_items", R"({"type":"array"})", R"({"type":"array","items":{}})"},
    {"not_false_is_anything", R"({"not":false})", "{}"},
    {"definitions",
     R"({"$defs":{"id":{"type":"integer"},"user":{"type":"object","properties":{"id":{"$ref":"#/$defs/id"},)"
     R"("friends":{"type":"array","items":{"$ref":"#/$defs/id"}}},"required":["id"]}},"$ref":"#/$defs/user"})",
     R"({"type":"object","properties":{"id":)" + integer + R"(,"friends":{"type":["array","null"],"items":)" +
         integer + R"(}},"required":["id"]})"},
    {"definition_names_escaped",
     R"({"$defs":{"a/b~c d":{"type":"string"}},"type":"object","properties":{"x":{"$ref":"#/$defs/a~1b~0c%20d"}}})",
     R"({"type":"object","properties":{"x":{"type":["string","null"]}}})"},
    {"definition_used_twice_in_one_branch",
     R"({"$defs":{"s":{"type":"string"},"p":{"type":"object","properties":{"a":{"$ref":"#/$defs/s"},"b":{"$ref":"#/$defs/s"}}}},)"
     R"("type":"array","items":{"$ref":"#/$defs/p"}})",
     R"({"type":"array","items":{"type":"object","properties":{"a":{"type":["string","null"]},"b":{"type":["string","null"]}}}})"},
    {"trailing_comma_as_the_reader_takes_it", R"({"type":"string",})", R"({"type":"string"})"},
};
// These rows differ from their exports mostly through the rule for null. An optional member may
// always be null, so {"type":"boolean"} comes back as ["boolean","null"]. A required one never
// may, so ["boolean","null"] comes back as plain "boolean", and a required member that takes
// anything becomes {"not":{"type":"null"}}. List items keep the choice the schema makes. A case
// name has to be unique only within this instantiation, as the prefix Others keeps it apart from
// Exports.
INSTANTIATE_TEST_SUITE_P(Others, Imported, ::testing::ValuesIn(others),
                         [](const auto& info) { return info.param.name; });

// Looks at the objects themselves, because the exported text can't tell some classes apart: a
// plain Json_descriptor and a Json_null_descriptor both export {"type":"null"}. A change that
// built the wrong one of them would pass all the export tests and fail here.
TEST(SchemaImport, BuildsTheCoreClasses) {
    // There is no "type" at the root: "properties" alone is enough to make it an object. The three
    // members cover a class without content, one that reads anything, and a list with an item
    // template.
    auto o = velkin::from_json_schema(
        R"({"properties":{"a":{"type":"null"},"b":{},"c":{"type":"array","items":{"type":"number"}}}})");
    // A cast to a reference throws std::bad_cast when the class is wrong, so the test ends here
    // and doesn't go on with an object it can't use.
    auto& object = dynamic_cast<velkin::Json_object_descriptor&>(*o);
    // typeid looks at the dynamic type of the member and matches the class exactly. A class
    // derived from Json_null_descriptor would fail, where a dynamic_cast would let it through.
    EXPECT_EQ(typeid(object.member("a")), typeid(velkin::Json_null_descriptor));
    EXPECT_EQ(typeid(object.member("b")), typeid(velkin::Json_variant_descriptor));
    auto& list = dynamic_cast<velkin::Json_list_descriptor&>(object.member("c"));
    // This has to be an ASSERT: the next line dereferences the template, and an EXPECT would go on
    // to do so with an empty pointer.
    ASSERT_TRUE(list.item_descriptor);
    EXPECT_EQ(typeid(*list.item_descriptor), typeid(velkin::Json_float_descriptor));
    // The items are {"type":"number"} with no "null" beside it, so null items must be off. With
    // ["number","null"] the flag would have to be on.
    EXPECT_FALSE(list.allow_null_values);
    // The schema says nothing of "additionalProperties", which leaves the object open. Only an
    // explicit false closes it.
    EXPECT_TRUE(object.allow_undefined_members);
}

// The schema false exports as {"not":{}}, which is only text. This test checks that the descriptor
// behind it really turns documents away when it reads them.
TEST(SchemaImport, NothingRefusesEveryDocument) {
    auto never = velkin::from_json_schema("false");
    // The same descriptor takes all five texts in turn, so a failed read must not leave it able to
    // accept the next one. The object with an empty name is there beside {} in case the refusal
    // rested on a missing or unknown member. The class of the exception is left open.
    for (const char* text : {"{}", R"({"":null})", "null", "[]", "1"})
        EXPECT_THROW(never->from_json(text), std::exception) << text;
}

// One schema that must be refused, with the full message and the JSON pointer that the error
// carries separately. For an error at the root the pointer is empty and the message ends in "at
// the root" instead of a path.
struct Refused {
    std::string name;
    std::string schema;
    std::string message;
    std::string pointer;
    // The export when unsupported keywords are left out; empty for an error
    // that leaving them out does not mend.
    std::string ignoring;
};

std::ostream& operator<<(std::ostream& os, const Refused& c) { return os << c.name; }

class Refusal : public ::testing::TestWithParam<Refused> {};

// Each case runs twice. The strict import must fail with the exact message and place; then the
// import that leaves out unsupported keywords must either succeed with the given export or fail as
// well. An exception of another class isn't caught here, and GoogleTest reports it as a failure.
TEST_P(Refusal, NamesTheKeywordAndItsPlace) {
    const Refused& c = GetParam();
    try {
        velkin::from_json_schema(c.schema);
        // Without this line an accepted schema would pass unnoticed, since the checks of the error
        // sit in the handler. It doesn't end the test, so the second import is still tried.
        ADD_FAILURE() << "accepted";
    } catch (const Json_schema_error& e) {
        EXPECT_EQ(e.message, c.message);
        // A caller that catches only a standard exception sees just what(), so it has to carry the
        // same text as the message field, place included.
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(e.pointer, c.pointer);
    }
    // An empty string can serve as the mark because no export is empty: even a descriptor that
    // reads anything gives "{}".
    if (c.ignoring.empty()) {
        // Only the class of the error is checked here. The message was compared in the strict run,
        // and this run just has to show that leaving keywords out does not rescue a malformed
        // schema.
        EXPECT_THROW(velkin::from_json_schema(c.schema, true), Json_schema_error);
    } else {
        EXPECT_EQ(exported(c.schema, true), at_root(c.ignoring));
    }
}

// The pointer names the place where the keyword stands in the text, not the way the import came to
// it: "not" in a definition used by "items" is reported at /$defs/v/not. Names are escaped as JSON
// pointers demand, so "a/b~" becomes a~1b~0. The third text shows how much is dropped:
// {"type":"integer","enum":[1]} keeps its type, while a "type" naming both string and integer goes
// as a whole and leaves {}. Whether a value is unsupported or wrong can depend on its form:
// "additionalProperties" with a schema can be left out, but with 0 it can't.
Refused refused[] = {
    {"enum", R"({"type":"object","properties":{"id":{"type":"integer","enum":[1]}}})",
     R"(unsupported keyword "enum" at /properties/id/enum)", "/properties/id/enum",
     R"({"type":"object","properties":{"id":)" + integer_or_null + "}}"},
    {"pattern", R"({"type":"string","pattern":"a+"})", R"(unsupported keyword "pattern" at /pattern)",
     "/pattern", R"({"type":"string"})"},
    {"one_of", R"({"oneOf":[{"type":"string"}]})", R"(unsupported keyword "oneOf" at /oneOf)", "/oneOf",
     "{}"},
    {"unknown_keyword", R"({"type":"string","colour":1})", R"(unsupported keyword "colour" at /colour)",
     "/colour", R"({"type":"string"})"},
    {"name_escaped_in_the_pointer", R"({"type":"object","properties":{"a/b~":{"const":1}}})",
     R"(unsupported keyword "const" at /properties/a~1b~0/const)", "/properties/a~1b~0/const",
     R"({"type":"object","properties":{"a/b~":{}}})"},
    {"defs_below_the_root", R"({"items":{"$defs":{}}})", R"(unsupported keyword "$defs" at /items/$defs)",
     "/items/$defs", R"({"type":"array","items":{}})"},
    {"other_minimum", R"({"type":"integer","minimum":0})",
     R"(unsupported "minimum": only the 64-bit bound -9223372036854775808 at /minimum)", "/minimum",
     integer},
    {"other_maximum", R"({"type":"integer","maximum":1.5})",
     R"(unsupported "maximum": only the 64-bit bound 9223372036854775807 at /maximum)", "/maximum",
     integer},
    {"minimum_of_a_number", R"({"type":"number","minimum":-9223372036854775808})",
     R"(unsupported keyword "minimum" for type "number" at /minimum)", "/minimum", R"({"type":"number"})"},
    {"items_of_an_object", R"({"type":"object","items":{}})",
     R"(unsupported keyword "items" for type "object" at /items)", "/items", R"({"type":"object"})"},
    {"two_kinds_without_type", R"({"items":{},"required":[]})",
     R"(unsupported keyword "required" for type "array" at /required)", "/required",
     R"({"type":"array","items":{}})"},
    {"two_types", R"({"type":["string","integer","null"]})",
     R"(unsupported "type": more than one type besides "null" at /type)", "/type", "{}"},
    {"additional_properties_schema", R"({"type":"object","properties":{"a":{}},"additionalProperties":{"type":"string"}})",
     R"(unsupported "additionalProperties": only true or false at /additionalProperties)",
     "/additionalProperties", R"({"type":"object","properties":{"a":{}}})"},
    {"closed_object_without_properties", R"({"type":"object","additionalProperties":false})",
     R"(unsupported "additionalProperties": false for an object without properties at /additionalProperties)",
     "/additionalProperties", R"({"type":"object"})"},
    {"list_inside_items", R"({"type":"array","items":{"type":"array","items":{"type":"string"}}})",
     R"(unsupported "items": a list inside list items reads any items at /items/items)", "/items/items",
     R"({"type":"array","items":{"type":"array","items":{}}})"},
    {"not_of_other_schemas", R"({"not":{"type":"string"}})",
     R"(unsupported "not": only {} and {"type":"null"} at /not)", "/not", "{}"},
    {"not_beside_other_keywords", R"({"type":"string","not":{}})",
     R"(unsupported "not" beside other keywords at /not)", "/not", R"({"type":"string"})"},
    {"anything_but_null_at_the_root", R"({"not":{"type":"null"}})",
     R"(unsupported "not": anything but null only for a required member at /not)", "/not", "{}"},
    {"anything_but_null_items", R"({"$defs":{"v":{"not":{"type":["null"]}}},"type":"array","items":{"$ref":"#/$defs/v"}})",
     R"(unsupported "not": anything but null only for a required member at /$defs/v/not)", "/$defs/v/not",
     R"({"type":"array","items":{}})"},
    {"recursive_ref",
     R"({"$defs":{"node":{"type":"object","properties":{"next":{"$ref":"#/$defs/node"}}}},"$ref":"#/$defs/node"})",
     R"(unsupported recursive "$ref" "#/$defs/node" at /$defs/node/properties/next/$ref)",
     "/$defs/node/properties/next/$ref", R"({"type":"object","properties":{"next":{}}})"},
    {"ref_elsewhere", R"({"$ref":"other.json#/x"})",
     R"(unsupported "$ref" "other.json#/x": only "#/$defs/NAME" at /$ref)", "/$ref", "{}"},
    {"ref_into_a_definition", R"({"$defs":{"a":{"properties":{"b":{}}}},"$ref":"#/$defs/a/properties/b"})",
     R"(unsupported "$ref" "#/$defs/a/properties/b": only "#/$defs/NAME" at /$ref)", "/$ref", "{}"},
    {"keyword_beside_ref", R"({"$defs":{"s":{"type":"string"}},"$ref":"#/$defs/s","type":"string"})",
     R"(unsupported keyword "type" beside "$ref" at /type)", "/type", R"({"type":"string"})"},
    // Wrong values: no schema, whatever is left out.
    {"required_not_an_array", R"({"type":"object","required":3})",
     R"("required" must be an array of strings at /required)", "/required", ""},
    {"required_holding_a_number", R"({"type":"object","properties":{"a":{"required":["x",1]}}})",
     R"("required" must be an array of strings at /properties/a/required)", "/properties/a/required", ""},
    {"properties_not_an_object", R"({"properties":[]})", R"("properties" must be an object at /properties)",
     "/properties", ""},
    {"schema_not_an_object", R"({"type":"array","items":3})",
     R"(a schema must be an object or a boolean at /items)", "/items", ""},
    {"root_not_a_schema", "[]", "a schema must be an object or a boolean at the root", "", ""},
    {"additional_properties_number", R"({"additionalProperties":0})",
     R"(a schema must be an object or a boolean at /additionalProperties)", "/additionalProperties", ""},
    {"type_number", R"({"type":1})", R"("type" must be a type name or a non-empty array of them at /type)",
     "/type", ""},
    {"type_empty", R"({"type":[]})", R"("type" must be a type name or a non-empty array of them at /type)",
     "/type", ""},
    {"type_unknown", R"({"type":["string","text"]})", R"(unknown type "text" at /type/1)", "/type/1", ""},
    {"type_repeated", R"({"type":["null","null"]})", R"(repeated type "null" at /type/1)", "/type/1", ""},
    {"minimum_not_a_number", R"({"type":"integer","minimum":"0"})",
     R"("minimum" must be a number at /minimum)", "/minimum", ""},
    {"ref_not_a_string", R"({"$ref":1})", R"("$ref" must be a string at /$ref)", "/$ref", ""},
    {"ref_to_no_definition", R"({"$defs":{},"$ref":"#/$defs/x"})",
     R"("$ref" "#/$defs/x" to no definition in "$defs" at /$ref)", "/$ref", ""},
    {"defs_not_an_object", R"({"$defs":[]})", R"("$defs" must be an object at /$defs)", "/$defs", ""},
    {"repeated_keyword", R"({"type":"string","type":"integer"})", R"(repeated name "type" at /type)",
     "/type", ""},
    {"repeated_property", R"({"properties":{"a":{},"a":{}}})", R"(repeated name "a" at /properties/a)",
     "/properties/a", ""},
};
INSTANTIATE_TEST_SUITE_P(Refused, Refusal, ::testing::ValuesIn(refused),
                         [](const auto& info) { return info.param.name; });

// Broken text must fail with the reader's own exceptions, not with Json_schema_error, so a caller
// can tell text that isn't JSON from JSON that isn't a usable schema.
TEST(SchemaImport, TextThatIsNoJsonFailsAsAReadDoes) {
    EXPECT_THROW(velkin::from_json_schema(R"({"type":)"), velkin::Read_runtime_error);
    // The first value is a complete and supported schema. The error comes from the second value
    // after it, and is of another class than the one for text that ends too early.
    EXPECT_THROW(velkin::from_json_schema(R"({"type":"string"} {})"), velkin::Read_logic_error);
    EXPECT_THROW(velkin::from_json_schema(""), velkin::Read_runtime_error);
}

// Expects the refusal for size, and compares only the start of the message. The rest is the
// pointer to where the count ran out, which depends on the order in which the import walks the
// schema.
void expect_too_large(const std::string& schema) {
    try {
        velkin::from_json_schema(schema);
        ADD_FAILURE() << "accepted";
    } catch (const Json_schema_error& e) {
        const std::string start = "schema too large: more than 1048576 descriptors and references at /";
        // substr stops at the end of a shorter message, so a different and shorter error shows up
        // as a mismatch and doesn't throw.
        EXPECT_EQ(e.message.substr(0, start.size()), start);
    }
}

// Definitions that each refer twice to the next: the tree doubles with each.
TEST(SchemaImport, ReferencesThatMultiplyTheTreeAreBounded) {
    std::string defs = R"("d0":{"type":"string"})";
    // With d0 a single string, d1 has 3 descriptors, d2 has 7, and d40 would have 2^41 - 1. The
    // text grows by one short definition a step, so its length gives no hint of the size, and an
    // import without a bound would run out of memory long before the end.
    for (int i = 1; i <= 40; ++i) {
        std::string previous = "#/$defs/d" + std::to_string(i - 1);
        // The raw strings end in the middle of a JSON string, so that the name fits between them.
        // For i = 1 the result is
        // ,"d1":{"type":"object","properties":{"a":{"$ref":"#/$defs/d0"},"b":{"$ref":"#/$defs/d0"}}}.
        defs += ",\"d" + std::to_string(i) + R"(":{"type":"object","properties":{"a":{"$ref":")" +
                previous + R"("},"b":{"$ref":")" + previous + "\"}}}";
    }
    expect_too_large(R"({"$defs":{)" + defs + R"(},"$ref":"#/$defs/d40"})");
}

// Each of many members refers to a long chain: the references followed
// count, though they build nothing of their own.
TEST(SchemaImport, ReferencesFollowedAreBounded) {
    // The chain ends in {}, and each later definition is nothing but a reference to the one before
    // it. Following it from d400 takes 400 references and yields one descriptor.
    std::string defs = R"("d0":{})";
    for (int i = 1; i <= 400; ++i)
        defs += ",\"d" + std::to_string(i) + R"(":{"$ref":"#/$defs/d)" + std::to_string(i - 1) + "\"}";
    std::string properties;
    // Each member adds 401 references, its own and the 400 of the chain, so 3000 members make
    // 1203000, past the bound of 1048576. The descriptors alone would be about 3000 and far below
    // it. The inner parentheses make a std::string first; a plain "," + "\"p" would add two
    // pointers and not compile.
    for (int i = 0; i < 3000; ++i)
        properties += (i ? "," : "") + ("\"p" + std::to_string(i)) + R"(":{"$ref":"#/$defs/d400"})";
    expect_too_large(R"({"$defs":{)" + defs + R"(},"properties":{)" + properties + "}}");
}

// Here the length of a single chain is the limit, not the total: some 2000 references are far from
// the 1048576 that the size check allows.
TEST(SchemaImport, AChainOfReferencesIsBounded) {
    std::string defs = R"("d0":{})";
    for (int i = 1; i <= 2000; ++i)
        defs += ",\"d" + std::to_string(i) + R"(":{"$ref":"#/$defs/d)" + std::to_string(i - 1) + "\"}";
    // Only the class of the error is checked, not its message or place, because the length at
    // which the chain is cut off can vary with the stack. 2000 is chosen to lie beyond it in any
    // case.
    EXPECT_THROW(velkin::from_json_schema(R"({"$defs":{)" + defs + R"(},"$ref":"#/$defs/d2000"})"),
                 Json_schema_error);
    // Well short of the bound (which a small stack lowers), it reads.
    EXPECT_EQ(exported(R"({"$defs":{)" + defs + R"(},"$ref":"#/$defs/d400"})"), at_root("{}"));
}

}  // namespace
