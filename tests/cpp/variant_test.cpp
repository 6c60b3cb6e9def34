// The variant descriptor: choice of kind, the number scan, copies, nesting
// depth and the position reported with read errors.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <vector>

#include "test_support.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin_test;
using velkin::Json_descriptor;
using velkin::Json_variant_descriptor;
using Type = Json_descriptor::Json_descriptor_type;

// Written without spaces, as to_json() writes, so that the tests can compare the two directly. A
// depth of 2 gives {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
    return repeat("{\"a\":", depth) + "1" + repeat("}", depth);
}
// Lists and objects in turn, starting with a list.
std::string nested_mixed(std::size_t depth) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 ? "{\"k\":" : "[";
        // Closing marks go in at the front, so that they mirror the opening ones. A depth of 3
        // gives [{"k":[0]}].
        close.insert(0, i % 2 ? "}" : "]");
    }
    return open + "0" + close;
}

// ------------------------------------------------------------ empty variant

TEST(Variant, AnEmptyVariantWritesNullAndClonesEmpty) {
    Json_variant_descriptor v;
    // A null pointer means that nothing has been read yet. It is written as null, but differs from
    // a variant that has read null and holds a plain null descriptor.
    EXPECT_EQ(v.held_descriptor, nullptr);
    EXPECT_EQ(v.to_json(), "null");
    EXPECT_EQ(v.descriptor_type(), Json_descriptor::null_type);
    std::unique_ptr<Json_descriptor> copy = v.clone();
    // An ASSERT, because the static_cast below is valid only if the clone really is a variant.
    ASSERT_TRUE(typeid(*copy) == typeid(Json_variant_descriptor));
    EXPECT_EQ(static_cast<Json_variant_descriptor&>(*copy).held_descriptor, nullptr);
    EXPECT_EQ(copy->to_json(), "null");
}

TEST(Variant, CloneHoldsAnIndependentDeepCopy) {
    Json_variant_descriptor v;
    v.held_descriptor = std::make_unique<velkin::Json_int_descriptor>(42);
    EXPECT_EQ(v.to_json(), "42");
    EXPECT_EQ(v.descriptor_type(), Json_descriptor::int_type);
    std::unique_ptr<Json_descriptor> copy = v.clone();
    EXPECT_EQ(copy->to_json(), "42");
    auto& held = *static_cast<Json_variant_descriptor&>(*copy).held_descriptor;
    // Equal text would not prove a deep copy, so the addresses are compared as well.
    EXPECT_NE(&held, v.held_descriptor.get());

    v.from_json("{\"a\":[1,{\"b\":2}]}");
    std::unique_ptr<Json_descriptor> deep = v.clone();
    // Reading replaces the held descriptor of the copy, so this shows only that the two variants
    // are separate at the top. The edit of a nested member further down tests the deeper levels.
    deep->from_json("\"other\"");
    EXPECT_EQ(v.to_json(), "{\"a\":[1,{\"b\":2}]}");
    auto& object = static_cast<velkin::Json_object_descriptor&>(*v.held_descriptor);
    std::unique_ptr<Json_descriptor> second = v.clone();
    // Changes the tree of v in place, below the top level. A clone that shared nested descriptors
    // would show the empty list too.
    object.member("a").from_json("[]");
    EXPECT_EQ(second->to_json(), "{\"a\":[1,{\"b\":2}]}");
    EXPECT_EQ(v.to_json(), "{\"a\":[]}");
}

TEST(Variant, ValueCopyIsAPlainNullWhileEmpty) {
    Json_variant_descriptor v;
    // Unlike clone(), value_copy() drops the variant around the value: the result has the type of
    // the held descriptor, or is a plain null if there is none.
    std::unique_ptr<Json_descriptor> empty = v.value_copy();
    EXPECT_TRUE(typeid(*empty) == typeid(Json_descriptor));
    v.from_json("[1]");
    std::unique_ptr<Json_descriptor> list = v.value_copy();
    EXPECT_TRUE(typeid(*list) == typeid(velkin::Json_list_descriptor));
    EXPECT_NE(list.get(), v.held_descriptor.get());
    EXPECT_EQ(list->to_json(), "[1]");
}

// ------------------------------------------------------------ reading

struct Read_case {
    std::string input;
    // What to_json() gives after the read, which is often not the input: 1e5 is written as 100000
    // and .5 as 0.5.
    std::string written;
    Type type;
    std::string rest;  // what a stream has left afterwards
};

// Each row shows where a read ends. A number stops at the first character that cannot continue it:
// 1-2 gives 1 and leaves -2, 0x1F gives 0 and leaves x1F, 1e5e5 gives 100000 and leaves e5. The
// words true, false and null are read with spaces skipped between and behind their letters, so
// "tru e ," leaves only the comma, while "42 garbage" keeps its space. 1e-400 is too small for the
// type and becomes 0 instead of failing.
const std::vector<Read_case> read_cases = {
    {"  42", "42", Json_descriptor::int_type, ""},
    {"-7", "-7", Json_descriptor::int_type, ""},
    {"0", "0", Json_descriptor::int_type, ""},
    // Negative zero has no int form; as a float its sign survives a round trip.
    {"-0", "-0", Json_descriptor::float_type, ""},
    {"-000", "-0", Json_descriptor::float_type, ""},
    {"-0.0", "-0", Json_descriptor::float_type, ""},
    {"12345678901", "12345678901", Json_descriptor::int_type, ""},
    {"9223372036854775807", "9223372036854775807", Json_descriptor::int_type, ""},
    {"-9223372036854775808", "-9223372036854775808", Json_descriptor::int_type, ""},
    {"42 garbage", "42", Json_descriptor::int_type, " garbage"},
    {"1,2", "1", Json_descriptor::int_type, ",2"},
    {"1]", "1", Json_descriptor::int_type, "]"},
    {"1-2", "1", Json_descriptor::int_type, "-2"},
    {"0x1F", "0", Json_descriptor::int_type, "x1F"},
    {"3.25", "3.25", Json_descriptor::float_type, ""},
    {".5", "0.5", Json_descriptor::float_type, ""},
    {"-.5", "-0.5", Json_descriptor::float_type, ""},
    {"7.", "7", Json_descriptor::float_type, ""},
    {"1e5", "100000", Json_descriptor::float_type, ""},
    {"1.5e3", "1500", Json_descriptor::float_type, ""},
    {"1E+2", "100", Json_descriptor::float_type, ""},
    {"2.5e-3", "0.0025", Json_descriptor::float_type, ""},
    {"-1e2", "-100", Json_descriptor::float_type, ""},
    {"1e-400", "0", Json_descriptor::float_type, ""},
    {"1e5e5", "100000", Json_descriptor::float_type, "e5"},
    {"2.5}", "2.5", Json_descriptor::float_type, "}"},
    {R"("ab")", R"("ab")", Json_descriptor::string_type, ""},
    {R"( "a\u00e9\n" ,)", "\"a\xc3\xa9\\n\"", Json_descriptor::string_type, " ,"},
    {"true", "true", Json_descriptor::bool_type, ""},
    {"false", "false", Json_descriptor::bool_type, ""},
    {"tru e ,", "true", Json_descriptor::bool_type, ","},
    {"null", "null", Json_descriptor::null_type, ""},
    {" nu ll ]", "null", Json_descriptor::null_type, "]"},
    {"[1,2]", "[1,2]", Json_descriptor::list_type, ""},
    {"[]", "[]", Json_descriptor::list_type, ""},
    {" [ ] x", "[]", Json_descriptor::list_type, " x"},
    {"[1,]", "[1]", Json_descriptor::list_type, ""},
    {"[1e5,2.5E-1,-3]", "[100000,0.25,-3]", Json_descriptor::list_type, ""},
    {R"({"a":1})", R"({"a":1})", Json_descriptor::object_type, ""},
    {"{}", "{}", Json_descriptor::object_type, ""},
    {"{ }", "{}", Json_descriptor::object_type, ""},
    {R"({"a":1,})", R"({"a":1})", Json_descriptor::object_type, ""},
    {R"({"a":1e2,"b":[1E1]}])", R"({"a":100,"b":[10]})", Json_descriptor::object_type, "]"},
    {" { \"a\" : [ 1 , 2.5 , \"x\" , null , true , { } , [ ] ] ,\n\t\"b\" : { \"c\" : null } } ",
     R"({"a":[1,2.5,"x",null,true,{},[]],"b":{"c":null}})", Json_descriptor::object_type, " "},
};

// The parameter chooses whether read_text() reads from memory or from a stream, so each TEST_P
// here holds both ways to the same results.
class VariantRead : public ::testing::TestWithParam<Path> {};

TEST_P(VariantRead, ChoosesTheKindByTheFirstCharacter) {
    for (const Read_case& c : read_cases) {
        SCOPED_TRACE("input: " + c.input);
        Json_variant_descriptor v;
        // An ASSERT, so that a failed read is not followed by checks on a value that was never
        // set.
        ASSERT_EQ(outcome([&] { read_text(v, c.input, GetParam()); }), "ok");
        EXPECT_EQ(v.to_json(), c.written);
        EXPECT_EQ(v.descriptor_type(), c.type);
        ASSERT_NE(v.held_descriptor, nullptr);
        // A variant holds the chosen descriptor directly and never wraps a second variant.
        EXPECT_FALSE(typeid(*v.held_descriptor) == typeid(Json_variant_descriptor));
    }
}

// A plain TEST, because only a stream has a remainder to look at. GoogleTest puts the
// instantiation name in front of the parameterised suite, so the two kinds of test do not clash
// under one name.
TEST(VariantRead, StopsDirectlyBehindTheValue) {
    for (const Read_case& c : read_cases) {
        SCOPED_TRACE("input: " + c.input);
        std::istringstream is(c.input);
        Json_variant_descriptor v;
        v.json_parse(is);
        EXPECT_EQ(rest_of(is), c.rest);
    }
}

TEST_P(VariantRead, BuildsTheExpectedDescriptors) {
    Json_variant_descriptor v;
    read_text(v, R"([1, "a", null, 2.5, {"k": null}])", GetParam());
    // dynamic_cast to a reference throws on a wrong kind, which fails the test before the members
    // are used.
    auto& list = dynamic_cast<velkin::Json_list_descriptor&>(*v.held_descriptor);
    ASSERT_EQ(list.items.size(), 5u);
    // Items that are not null sit in a variant of their own and can change kind on a later read,
    // while a null is stored as a plain Json_descriptor, as the check on item 2 shows.
    EXPECT_TRUE(typeid(*list.items[0]) == typeid(Json_variant_descriptor));
    EXPECT_EQ(list.items[0]->descriptor_type(), Json_descriptor::int_type);
    EXPECT_TRUE(typeid(*list.items[2]) == typeid(Json_descriptor));
    auto& object = dynamic_cast<velkin::Json_object_descriptor&>(
        *static_cast<Json_variant_descriptor&>(*list.items[4]).held_descriptor);
    EXPECT_TRUE(object.allow_undefined_members);
    ASSERT_EQ(object.member_descriptors.size(), 1u);
    EXPECT_TRUE(typeid(*object.member_descriptors[0]) == typeid(Json_descriptor));
    // Members learned from input are optional; the flags run parallel to member_descriptors, one
    // for each member.
    EXPECT_EQ(object.mandatory_flags, std::vector<bool>{false});

    read_text(v, "null", GetParam());
    // After reading null the variant holds a descriptor, unlike a fresh one, although both are
    // written as null.
    ASSERT_NE(v.held_descriptor, nullptr);
    EXPECT_TRUE(velkin::is_plain_null(*v.held_descriptor));
}

TEST_P(VariantRead, EveryReadReplacesTheHeldKind) {
    // One variant serves all the steps, and each step differs in kind from the one before, so a
    // leftover of the last read would show.
    Json_variant_descriptor v;
    const std::pair<const char*, Type> steps[] = {
        {"1", Json_descriptor::int_type},      {"\"s\"", Json_descriptor::string_type},
        {"[1]", Json_descriptor::list_type},   {"{}", Json_descriptor::object_type},
        {"2.5", Json_descriptor::float_type},  {"null", Json_descriptor::null_type},
        {"true", Json_descriptor::bool_type},
    };
    for (const auto& [text, type] : steps) {
        read_text(v, text, GetParam());
        EXPECT_EQ(v.descriptor_type(), type);
    }
}

struct Failure_case {
    std::string input;
    std::string error;
};

// The first character fits no kind: the variant keeps what it held and the
// character stays unread.
TEST_P(VariantRead, AnUnknownFirstCharacterKeepsTheHeldValue) {
    // Includes input that ends before a value starts, capital letters, a leading plus and bytes
    // that are no ASCII character; the error is the same for all of them.
    const char* inputs[] = {"+1", "x", "]", "}", ",", ":", "True", "N", "Null", "'a'",
                            "",   "   ", "\x80", "\x01", "\xc3\xa9", "  #"};
    for (const char* text : inputs) {
        SCOPED_TRACE(text);
        Json_variant_descriptor v;
        v.from_json("5");
        EXPECT_EQ(outcome([&] { read_text(v, text, GetParam()); }), parse_json);
        EXPECT_EQ(v.to_json(), "5");

        // Repeated on an empty variant, which must not be left with a half-made descriptor.
        Json_variant_descriptor empty;
        EXPECT_EQ(outcome([&] { read_text(empty, text, GetParam()); }), parse_json);
        EXPECT_EQ(empty.held_descriptor, nullptr);
    }
}

TEST(VariantRead, AnUnknownFirstCharacterIsNotConsumed) {
    std::istringstream is("  +1");
    Json_variant_descriptor v;
    EXPECT_EQ(outcome([&] { v.json_parse(is); }), parse_json);
    // The two leading spaces are consumed but the plus is only looked at, so the caller can still
    // read it.
    EXPECT_EQ(rest_of(is), "+1");
}

TEST_P(VariantRead, NumbersAreConvertedWhole) {
    // A number is collected first and converted as a whole, so 1.2.3 is an error and not 1.2 with
    // a rest. A dot or an exponent makes it a float. Without them, 9223372036854775808, one more
    // than the largest 64-bit int, is refused and not turned into a float. 1e39 is past the 32-bit
    // float range.
    const Failure_case cases[] = {
        {"1.2.3", to_double},
        {"--5", to_int},
        {"-", to_int},
        {"- 1", to_int},
        {".", to_double},
        {"-.", to_double},
        {"1e", to_double},
        {"1e+", to_double},
        {"1.5e", to_double},
        {".e5", to_double},
        {"1ex", to_double},
        {"1e39", to_double},
        {"-1e39", to_double},
        {"1e400", to_double},
        {"99999999999999999999", to_int},
        {"9223372036854775808", to_int},
        {"-9223372036854775809", to_int},
        {"[1, 1.2.3]", to_double},
        {R"({"a": --1})", to_int},
    };
    for (const Failure_case& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        Json_variant_descriptor v;
        EXPECT_EQ(outcome([&] { read_text(v, c.input, GetParam()); }), c.error);
    }
}

TEST_P(VariantRead, ErrorsOfTheHeldKindPassThrough) {
    // The first character settles the kind, and from then on the errors are those of that kind:
    // "nul" fails as a null, not as unknown input. A lone [ fails as a missing value because an
    // item is read next, whereas a lone { fails as a string because a member name is. "[1" has its
    // item and lacks the comma or bracket.
    const Failure_case cases[] = {
        {"nul", to_null},
        {"nulll", to_null},
        {"fals", to_bool},
        {"tx", to_bool},
        {"\"abc", to_string},
        {R"("\q")", bad_escape},
        {"[1 2]", format},
        {"[1", format},
        {"[", parse_json},
        {"[1,x", parse_json},
        {"{", to_string},
        {R"({"a" 1})", field_name},
        {R"({"a":1 "b":2})", expecting_close},
        {R"({"a":})", parse_json},
    };
    for (const Failure_case& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        Json_variant_descriptor v;
        EXPECT_EQ(outcome([&] { read_text(v, c.input, GetParam()); }), c.error);
    }
}

TEST_P(VariantRead, AFailedListReadLeavesTheNewListInPlace) {
    Json_variant_descriptor v;
    // Held beforehand to show that it is gone after the failure: once [ has been seen, the new
    // list replaces it, even if the list cannot be finished.
    v.held_descriptor = std::make_unique<velkin::Json_int_descriptor>(9);
    EXPECT_EQ(outcome([&] { read_text(v, "[1,x", GetParam()); }), parse_json);
    EXPECT_EQ(v.descriptor_type(), Json_descriptor::list_type);
    // The item that failed on x was not added, so the list holds only the completed 1.
    EXPECT_EQ(v.to_json(), "[1]");
    auto& list = dynamic_cast<velkin::Json_list_descriptor&>(*v.held_descriptor);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_TRUE(typeid(*list.items[0]) == typeid(Json_variant_descriptor));
    EXPECT_EQ(list.items[0]->descriptor_type(), Json_descriptor::int_type);
}

// ------------------------------------------------------------ nesting depth

TEST_P(VariantRead, NestingUpTo1024LevelsIsRead) {
    // Lists, objects and a mix of both, because the limit has to count the two kinds together.
    for (const std::string& text : {nested_lists(1024), nested_objects(1024), nested_mixed(1024)}) {
        // Only the start of the text is traced, since the whole would flood the output with
        // thousands of brackets.
        SCOPED_TRACE(text.substr(0, 12));
        Json_variant_descriptor v;
        ASSERT_EQ(outcome([&] { read_text(v, text, GetParam()); }), "ok");
        EXPECT_EQ(v.to_json(), text);
    }
}

TEST_P(VariantRead, NestingBeyond1024LevelsIsRefused) {
    // The first three go one level too deep. The others open 100000 levels and never close them,
    // so the refusal has to come on the way down, before the recursion gets that far and before
    // the end of the text is noticed.
    const std::string cases[] = {
        nested_lists(1025), nested_objects(1025), nested_mixed(1025),
        repeat("[", 100000), repeat("{\"a\":", 100000), repeat("[{\"a\":", 50000),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 12));
        Json_variant_descriptor v;
        EXPECT_EQ(outcome([&] { read_text(v, text, GetParam()); }), too_deep);
        // The depth is counted per read: the next read starts again at zero.
        EXPECT_EQ(outcome([&] { read_text(v, nested_lists(1024), GetParam()); }), "ok");
        EXPECT_EQ(v.to_json(), nested_lists(1024));
    }
}

TEST(VariantRead, NestingIsCountedAlongOneStream) {
    // 1024 levels, then a second document on the same stream: each read
    // starts counting afresh.
    std::istringstream is(nested_lists(1024) + " " + nested_lists(1024) + nested_lists(1025));
    Json_variant_descriptor v;
    v.json_parse(is);
    v.json_parse(is);
    // The third document follows without a space and is one level deeper. Only this one fails, so
    // the 2048 levels read before it were not added to its count.
    EXPECT_EQ(outcome([&] { v.json_parse(is); }), too_deep);
}

// ------------------------------------------------------------ generic streams

// A stream buffer that hands out one character at a time and cannot seek,
// as a pipe does.
class Trickle : public std::streambuf {
public:
    explicit Trickle(std::string text) : text_(std::move(text)) {}

protected:
    int_type underflow() override {
        // Reports the end again at every further call, since next_ no longer moves.
        if (next_ >= text_.size()) return traits_type::eof();
        current_ = text_[next_++];
        // The get area is exactly one character long, so each further character needs a new call
        // of underflow(), and a reader that counts on a larger buffer or on putting a character
        // back fails here.
        setg(&current_, &current_, &current_ + 1);
        // to_int_type keeps a byte such as 0xFF apart from the end mark, which a plain conversion
        // from a signed char would not.
        return traits_type::to_int_type(current_);
    }

private:
    std::string text_;
    std::size_t next_ = 0;
    char current_ = 0;
};

TEST(VariantRead, AStreamThatDeliversOneCharacterAtATimeReadsTheSame) {
    // Fails at its very end: 0x1F reads as 0, and x stands where a comma or a closing brace must
    // follow. Everything before it has been read by then, so the partial trees can be compared.
    const std::string text =
        R"( {"a":[1,-2.5e1,"x\ty\u00e9",null,true,false,{}],"b":{"c":[[]]},"d":0x1F})";
    Json_variant_descriptor fast;
    Trickle buffer(text);
    std::istream is(&buffer);
    Json_variant_descriptor slow;
    EXPECT_EQ(outcome([&] { slow.json_parse(is); }), expecting_close);
    EXPECT_EQ(outcome([&] { fast.from_json(text); }), expecting_close);
    EXPECT_EQ(slow.to_json(), fast.to_json());

    const std::string good = R"( {"a":[1,-2.5e1,"x\ty\u00e9",null,true,false,{}],"b":{"c":[[]]}} x)";
    Trickle good_buffer(good);
    std::istream good_stream(&good_buffer);
    // Reuses the variants that have just failed, which also shows that a failed read does not
    // spoil the next.
    slow.json_parse(good_stream);
    fast.from_json(good);
    // Split because a raw literal does not interpret \xc3\xa9, while the \t in it is meant to stay
    // a backslash and a t, as the writer escapes a tab.
    EXPECT_EQ(slow.to_json(), R"({"a":[1,-25,"x\ty)"
                              "\xc3\xa9"
                              R"(",null,true,false,{}],"b":{"c":[[]]}})");
    EXPECT_EQ(fast.to_json(), slow.to_json());
    EXPECT_EQ(rest_of(good_stream), " x");
}

// ------------------------------------------------------------ error positions

template <class F>
velkin::Text_position position_of(F&& f) {
    // Catches by the type that carries the position, so logic and runtime read errors are both
    // served; other exceptions pass through to the test.
    try {
        f();
    } catch (const velkin::Read_error_position& e) {
        return e.position;
    }
    // Does not end the test: the caller goes on with a default position, and this message explains
    // why its checks fail.
    ADD_FAILURE() << "no read error";
    return {};
}

TEST(ReadErrorPosition, GivesOffsetLineAndColumnForText) {
    const std::string object_text = "{\n  \"a\": 1\n  \"b\": 2\n}";
    Json_variant_descriptor v;
    velkin::Text_position at = position_of([&] { v.from_json(object_text); });
    // The missing comma is noticed only at the next character that is not a space, so the error
    // points at the quote of "b" and not behind the 1. Offsets count from 0, lines and columns
    // from 1, which puts two spaces and a quote at column 3.
    EXPECT_EQ(at.offset, object_text.find("\"b\""));
    EXPECT_EQ(at.line, 3u);
    EXPECT_EQ(at.column, 3u);

    const std::string list_text = "[1,\n x]";
    at = position_of([&] { v.from_json(list_text); });
    // The characters [ 1 , newline and space take offsets 0 to 4, so x is at 5 and is the second
    // character of its line.
    EXPECT_EQ(at.offset, 5u);
    EXPECT_EQ(at.line, 2u);
    EXPECT_EQ(at.column, 2u);

    // An error inside a declared member's own reader.
    velkin::Json_object_descriptor declared;
    declared.add_member("n", velkin::Json_int_descriptor());
    const std::string member_text = "{\n\n  \"n\": x}";
    at = position_of([&] { declared.from_json(member_text); });
    EXPECT_EQ(at.offset, member_text.find('x'));
    EXPECT_EQ(at.line, 3u);
    // Two spaces, the three characters of "n", the colon and a space fill columns 1 to 7.
    EXPECT_EQ(at.column, 8u);

    at = position_of([&] { v.from_json("  ?"); });
    EXPECT_EQ(at.offset, 2u);
    EXPECT_EQ(at.line, 1u);
    EXPECT_EQ(at.column, 3u);
}

TEST(ReadErrorPosition, GivesTheOffsetForAStream) {
    const std::string object_text = "{\n  \"a\": 1\n  \"b\": 2\n}";
    std::istringstream is(object_text);
    Json_variant_descriptor v;
    velkin::Text_position at = position_of([&] { v.json_parse(is); });
    EXPECT_EQ(at.offset, object_text.find("\"b\""));
    // Real lines and columns start at 1, so 0 says that neither is known; for a stream only the
    // offset is given.
    EXPECT_EQ(at.line, 0u);
    EXPECT_EQ(at.column, 0u);
}

TEST(ReadErrorPosition, ErrorsKeepTheirStandardFamilies) {
    Json_variant_descriptor v;
    // An unknown first character is a runtime error and a broken list a logic error; both can also
    // be caught by their standard base class, as callers unaware of the library's own types do.
    EXPECT_THROW(v.from_json("?"), velkin::Read_runtime_error);
    EXPECT_THROW(v.from_json("[1 2]"), velkin::Read_logic_error);
    EXPECT_THROW(v.from_json("[1 2]"), std::logic_error);
    EXPECT_THROW(v.from_json("?"), std::runtime_error);
}

// Runs each TEST_P once per input path, with path_name supplying the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(BothInputs, VariantRead, ::testing::Values(Path::memory, Path::stream),
                         path_name);

}  // namespace
