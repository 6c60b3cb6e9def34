// validate_json against its definition: what a full copy of the schema
// would do with the same text (the same outcome, position and path), with
// the schema left as it was.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velkin/detail/input/schema_reader.hpp"
#include "velkin/detail/tree/snapshot.hpp"

namespace {

using namespace velkin;
using velkin_test::Path;

// Copies by encoding the schema and decoding the result, the same encoding that the tests compare
// to find out whether a schema was changed.
std::unique_ptr<Json_descriptor> full_copy(const Json_descriptor& d) {
    return detail::decode_snapshot(detail::encode_snapshot(d));
}

// "ok", or the error's family, message, offset and path.
template <class F>
std::string read_outcome(F&& f) {
    // Builds texts such as "logic_error: error converting to int @7 $.id", so one string
    // comparison covers all four parts. Exceptions of other types are not caught and fail the
    // test.
    try {
        f();
    } catch (const Read_logic_error& e) {
        return "logic_error: " + e.message + " @" + std::to_string(e.position.offset) + " " + e.path();
    } catch (const Read_runtime_error& e) {
        return "runtime_error: " + e.message + " @" + std::to_string(e.position.offset) + " " +
               e.path();
    }
    return "ok";
}

// Combines the rules that the record rows break one at a time: id is mandatory, members that were
// not declared are refused, and tags does not allow null items.
std::unique_ptr<Json_descriptor> record() {
    auto o = std::make_unique<Json_object_descriptor>();
    o->add_member("id", Json_int_descriptor(1), true);
    o->add_member("name", Json_string_descriptor("x"));
    Json_list_descriptor tags;
    tags.set_item_descriptor(Json_string_descriptor());
    tags.allow_null_values = false;
    o->add_member("tags", tags);
    o->allow_undefined_members = false;
    return o;
}

std::unique_ptr<Json_descriptor> list_of_records() {
    auto l = std::make_unique<Json_list_descriptor>();
    l->set_item_descriptor(*record());
    return l;
}

// These two declare nothing in advance, neither members nor a type, so the text meets a schema
// without constraints of its own.
std::unique_ptr<Json_descriptor> learned() { return std::make_unique<Json_object_descriptor>(); }
std::unique_ptr<Json_descriptor> variant() { return std::make_unique<Json_variant_descriptor>(); }

struct Case {
    const char* name;
    // A factory rather than a schema: the table is shared by two tests and two paths, and each run
    // builds a fresh object that earlier runs cannot have altered.
    std::function<std::unique_ptr<Json_descriptor>()> schema;
    const char* text;
};

class Validate_json : public ::testing::TestWithParam<std::tuple<Case, Path>> {};

TEST_P(Validate_json, FailsWhereACopyFailsAndChangesNothing) {
    const auto& [c, path] = GetParam();
    auto schema = c.schema();
    // Taken before anything is read, as the reference for the final check.
    const std::string before = detail::encode_snapshot(*schema);
    auto copy = full_copy(*schema);
    // The expected outcome comes from really reading into the copy, over the same path as the
    // validation. The read may alter the copy, which is why it is not done on the schema itself.
    std::string expected = read_outcome([&] { velkin_test::read_text(*copy, c.text, path); });
    std::string got = read_outcome([&] {
        if (path == Path::memory) {
            detail::validate_json(*schema, c.text);
        } else {
            std::istringstream is(c.text);
            detail::validate_json(*schema, is);
        }
    });
    EXPECT_EQ(got, expected);
    // Comparing the encoded forms covers the whole schema at once, and it runs for failing texts
    // too, where a half-finished change could be left behind.
    EXPECT_EQ(detail::encode_snapshot(*schema), before);
}

// No row states its expected outcome, since the tests compute it. The names become part of the
// test names, so they must be unique and consist of letters, digits and underscores.
const Case cases[] = {
    {"record", record, R"({"id": 7, "name": "Ada", "tags": ["a"]})"},
    {"record_missing_mandatory", record, R"({"name": "Ada"})"},
    {"record_null_mandatory", record, R"({"id": null})"},
    {"record_undefined", record, R"({"id": 1, "x": 2})"},
    {"record_repeated", record, R"({"id": 1, "id": 2})"},
    {"record_null_item", record, R"({"id": 1, "tags": ["a", null]})"},
    {"record_bad_item", record, R"({"id": 1, "tags": ["a", 2]})"},
    {"records", list_of_records, R"([{"id": 1}, null, {"id": 2, "tags": []}])"},
    {"records_bad", list_of_records, R"([{"id": 1}, {"id": "2"}])"},
    {"learned", learned, R"({"a": [1, {"b": null}], "a": 2.5})"},
    {"learned_bad", learned, R"({"a": [1, {"b": nul}]})"},
    {"variant_number", variant, "-0"},
    {"variant_overflow", variant, "1e99"},
    {"variant_garbage", variant, "@"},
    {"unterminated", variant, R"(["a", )"},
    {"lone_high_surrogate", variant, R"("a\uD800")"},
    {"lone_low_surrogate", record, R"({"id": 1, "name": "\uDC00"})"},
    {"high_surrogate_then_other_escape", variant, R"(["\uD800\u0041"])"},
    {"high_surrogate_then_bad_escape", learned, R"({"\uDBFF\x": 1})"},
};

// json_errors: its first error is validate_json's, and it is empty exactly
// when validate_json passes. Over a stream that is not in memory the first
// violation ends the list.
TEST_P(Validate_json, FirstOfAllErrorsIsTheOneValidateThrows) {
    const auto& [c, path] = GetParam();
    auto schema = c.schema();
    const std::string before = detail::encode_snapshot(*schema);
    // The reference is the in-memory validation on both paths, so a stream run also requires that
    // the two paths agree on message, offset and path.
    std::string expected = read_outcome([&] { detail::validate_json(*schema, c.text); });
    std::vector<Read_error_position> found;
    if (path == Path::memory) {
        found = detail::json_errors(*schema, c.text);
    } else {
        std::istringstream is(c.text);
        detail::Discarding_sink sink;
        found = detail::json_errors(*schema, is, sink);
        // Holds for passing texts too, where the list is empty.
        EXPECT_LE(found.size(), 1u);
    }
    if (expected == "ok") {
        EXPECT_TRUE(found.empty());
    } else {
        // Must be an assertion that ends the test, because found[0] is read next.
        ASSERT_FALSE(found.empty());
        // Entries in the list do not carry the error's family, so the prefix up to and including
        // ": " is borrowed from the expected text before comparing.
        std::string family = expected.substr(0, expected.find(':') + 2);
        const Read_error_position& first = found[0];
        EXPECT_EQ(family + first.message + " @" + std::to_string(first.position.offset) + " " +
                      first.path(),
                  expected);
    }
    EXPECT_EQ(detail::encode_snapshot(*schema), before);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Case, Path>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           (std::get<1>(info.param) == Path::memory ? "from_json" : "istream");
}

// The product of 19 cases and two paths: 38 runs of each TEST_P above.
INSTANTIATE_TEST_SUITE_P(Cases, Validate_json,
                         ::testing::Combine(::testing::ValuesIn(cases),
                                            ::testing::Values(Path::memory, Path::stream)),
                         case_name);

TEST(ValidateJson, LoneSurrogateEscapeIsNamed) {
    Json_variant_descriptor schema;
    // The opening quote is at offset 0 and the escape fills 1 to 6, so offset 7 is the point just
    // after the escape.
    EXPECT_EQ(read_outcome([&] { detail::validate_json(schema, R"("\uD800")"); }),
              "logic_error: lone surrogate escape \\uD800: only a high and low surrogate pair "
              "has a UTF-8 form @7 $");
}

TEST(ValidateJson, TooDeepFailsAtTheSameDepth) {
    // 1100 levels are beyond the bound, which ASkippedValueKeepsTheDepthBound places at the 1024th
    // nested list below an outer one.
    std::string text = std::string(1100, '[') + std::string(1100, ']');
    Json_variant_descriptor schema;
    auto copy = full_copy(schema);
    EXPECT_EQ(read_outcome([&] { detail::validate_json(schema, text); }),
              read_outcome([&] { copy->from_json(text); }));
    // Without this the comparison above would also hold if both reads accepted the text.
    EXPECT_NE(read_outcome([&] { copy->from_json(text); }), "ok");
}

}  // namespace

namespace {

// Each error as "message @offset path".
std::vector<std::string> listed(const std::vector<Read_error_position>& found) {
    std::vector<std::string> out;
    for (const auto& e : found)
        out.push_back(e.message + " @" + std::to_string(e.position.offset) + " " + e.path());
    return out;
}

std::unique_ptr<Json_descriptor> list_of_ints() {
    auto l = std::make_unique<Json_list_descriptor>();
    l->set_item_descriptor(Json_int_descriptor());
    return l;
}

TEST(JsonErrors, GoesOnAfterEachViolationInDocumentOrder) {
    auto tagged = record();
    // Works on the member inside the object by reference, so the settings below take effect in the
    // schema that is then checked.
    auto& tags = dynamic_cast<Json_list_descriptor&>(
        static_cast<Json_object_descriptor&>(*tagged).member("tags"));
    tags.set_item_descriptor(Json_string_descriptor());  // a copied list has none
    tags.allow_null_values = false;
    const char* text = R"({"id": "a", "x": 1, "tags": [1, null, "b", {}]})";
    // An undefined member is reported at its value, offset 17, not at its name. A forbidden null
    // counts as a failed string conversion. The bad id is listed once and not as missing too,
    // while the second text below shows that a missing id is noticed at the end of its object,
    // after the brace at offset 24.
    EXPECT_EQ(listed(detail::json_errors(*tagged, text)),
              (std::vector<std::string>{
                  "error converting to int @7 $.id",
                  "member x is not defined. @17 $.x",
                  "error converting to string @29 $.tags[0]",
                  "error converting to string @32 $.tags[1]",
                  "error converting to string @43 $.tags[3]",
              }));
    EXPECT_EQ(listed(detail::json_errors(*list_of_records(), R"([{"id": "a"}, {"name": 2}])")),
              (std::vector<std::string>{
                  "error converting to int @8 $[0].id",
                  "error converting to string @23 $[1].name",
                  "member id is mandatory. @25 $[1].id",
              }));
}

TEST(JsonErrors, ASyntaxErrorEndsTheList) {
    // The third item is already a violation at its opening quote, but it is still scanned as a
    // string, so the bad escape at offset 12 is found and listed after it.
    EXPECT_EQ(listed(detail::json_errors(*list_of_ints(), R"([1, "a", "b\q", 2])")),
              (std::vector<std::string>{
                  "error converting to int @4 $[1]",
                  "error converting to int @9 $[2]",
                  "escape sequence not implemented @12 $[2]",
              }));
    // A value that breaks the syntax where the violation is: the violation
    // stands for both.
    EXPECT_EQ(listed(detail::json_errors(*list_of_ints(), "[1, }")),
              (std::vector<std::string>{"error converting to int @4 $[1]"}));
    // A syntax error that is no violation first is listed once.
    EXPECT_EQ(listed(detail::json_errors(*list_of_ints(), "[1 2]")),
              (std::vector<std::string>{"format error @3 $"}));
}

TEST(JsonErrors, ASkippedValueKeepsTheDepthBound) {
    std::string deep = std::string(1100, '[') + std::string(1100, ']');
    std::vector<Read_error_position> found =
        detail::json_errors(*list_of_ints(), "[1, " + deep + ", \"x\"]");
    // Two errors, not three: exceeding the depth ends the list, so the "x" behind the deep value
    // is not reported.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].message + " @" + std::to_string(found[0].position.offset),
              "error converting to int @4");
    // The list holds the skipped value one level down: its 1024th list is
    // one too deep, and the path leads to it through item 1.
    EXPECT_EQ(found[1].message, messages::too_deep);
    // The deep value starts at offset 4, so its 1024th bracket is at 4 + 1023, and the error
    // position is one past that.
    EXPECT_EQ(found[1].position.offset, 4u + 1024u);
    std::string path = "$[1]";
    // The first skipped list is $[1] itself, so reaching the 1024th takes 1023 further steps.
    for (int i = 0; i < 1023; ++i) path += "[0]";
    EXPECT_EQ(found[1].path(), path);
}

}  // namespace
