// Filling descriptors from values instead of text: every fill ends as
// reading the value's JSON text ends (same message, same path, same tree
// afterwards), except where a value of the wrong kind is refused outright.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "velkin/detail/input/value_filler.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin_test;
using velkin::Json_descriptor;
using velkin::detail::Value_form_error;
using velkin::detail::Value_kind;

// ------------------------------------------------------------ values

// A value of a program's own, as a tree.
struct Value {
    // Null by default, so a Value with nothing set is a valid null; null() and without_json_form()
    // both rely on that.
    Value_kind kind = Value_kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    // When false, Source::integer() returns false and the integer field is not handed out.
    bool fits_int64 = true;
    double number = 0;
    // Applies to integers as well: 1 followed by 400 zeros has its digits in text but lies past
    // the largest double, about 1.8e308.
    bool fits_double = true;
    std::string text;  // a string, or a number's text
    std::vector<Value> items;
    // Pairs in a vector rather than a map, because the order counts and a name may occur twice, as
    // in the case where an object learns two members called a.
    std::vector<std::pair<std::string, Value>> members;
    std::string no_json_form;  // when set, the value has none: this is the message
};

Value null() { return {}; }

Value boolean(bool b) {
    Value v;
    v.kind = Value_kind::boolean;
    v.boolean = b;
    return v;
}

// Fills the int, the double and the digits together, because an integer may be asked for in each
// form: a float descriptor takes integer(3) too, and the JSON text needs the digits.
Value integer(std::int64_t i) {
    Value v;
    v.kind = Value_kind::integer;
    v.integer = i;
    v.number = static_cast<double>(i);
    v.text = std::to_string(i);
    return v;
}

// An integer beyond 64 bits, given by its digits and its nearest double.
Value huge(const std::string& digits, double nearest, bool fits_double = true) {
    Value v;
    v.kind = Value_kind::integer;
    // The integer field stays 0; with this flag off, Source::integer() returns before it reads
    // that field.
    v.fits_int64 = false;
    v.number = nearest;
    v.fits_double = fits_double;
    v.text = digits;
    return v;
}

// A number with a fraction or an exponent, written as Python writes floats.
Value number(double d) {
    Value v;
    v.kind = Value_kind::number;
    v.number = d;
    char buffer[32];
    // to_chars writes the shortest text that reads back as the same double, 24 characters at the
    // longest, and adds no terminating zero, so the returned end pointer is what bounds the text.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
    v.text.assign(buffer, end);
    // A whole number comes out bare: 1.0 gives "1", which becomes "1.0", because a variant reading
    // plain "1" would choose an int. 1e39 gives "1e+39" and is left alone.
    if (v.text.find_first_of(".e") == std::string::npos) v.text += ".0";
    return v;
}

Value text(std::string s) {
    Value v;
    v.kind = Value_kind::string;
    v.text = std::move(s);
    return v;
}

Value list(std::vector<Value> items) {
    Value v;
    v.kind = Value_kind::list;
    v.items = std::move(items);
    return v;
}

Value object(std::vector<std::pair<std::string, Value>> members) {
    Value v;
    v.kind = Value_kind::object;
    v.members = std::move(members);
    return v;
}

// The message must not be empty: Source::kind() takes an empty one to mean that the value does
// have a JSON form. The kind stays null but is never returned.
Value without_json_form(std::string message) {
    Value v;
    v.no_json_form = std::move(message);
    return v;
}

Value nested_lists_value(std::size_t depth) {
    // The innermost list counts as the first level, so a depth of 1 gives [] and a depth of 3
    // gives [[[]]].
    Value v = list({});
    for (std::size_t i = 1; i < depth; ++i) v = list({std::move(v)});
    return v;
}

// Shows a Value tree through the interface that the filler and value_json read from. It copies
// nothing, so the Value must outlive it; a temporary passed within the same call expression does.
class Source final : public velkin::detail::Value_source {
public:
    explicit Source(const Value& v) : v_(v) {}
    Value_kind kind() const override {
        // Thrown from kind() so that the refusal comes as soon as a reader asks what the value is,
        // before a descriptor can complain about a wrong kind.
        if (!v_.no_json_form.empty()) throw Value_form_error(v_.no_json_form, true);
        return v_.kind;
    }
    bool boolean() const override { return v_.boolean; }
    bool integer(std::int64_t& out) const override {
        // False reports that the value does not fit, and out is then left untouched.
        if (!v_.fits_int64) return false;
        out = v_.integer;
        return true;
    }
    bool number(double& out) const override {
        // Serves integers as well as numbers; huge() can switch it off for digits that no double
        // can hold.
        if (!v_.fits_double) return false;
        out = v_.number;
        return true;
    }
    // Shares its field with text(): for an integer or a number the field holds the digits, for a
    // string the characters, and kind() tells which.
    std::string number_text() const override { return v_.text; }
    std::string_view text() const override { return v_.text; }
    std::size_t size() const override {
        // Every kind but a list falls through to members, which is empty for scalars, so their
        // size is 0.
        return v_.kind == Value_kind::list ? v_.items.size() : v_.members.size();
    }
    void for_each_item(velkin::detail::Item_sink& sink) const override {
        for (const Value& item : v_.items) {
            // The child Source lives on the stack for one turn of the loop, so the sink may use it
            // only during the call. Nested values are reached by the sink calling back into it.
            Source source(item);
            sink.item(source);
        }
    }
    void for_each_member(velkin::detail::Member_sink& sink) const override {
        // Visits the members in stored order and passes repeated names on, leaving it to the
        // descriptor to accept or refuse the second one.
        for (const auto& [name, member] : v_.members) {
            Source source(member);
            sink.member(name, source);
        }
    }

private:
    const Value& v_;
};

// ------------------------------------------------------------ outcomes

// "ok", or the failure with the path where it happened.
template <class Run>
std::string ending(Run&& run) {
    // Only these three families become text. Another exception escapes to GoogleTest, which fails
    // the test, so an unexpected error cannot pass for an ending.
    try {
        run();
    } catch (const Value_form_error& e) {
        return "no JSON form: " + e.message + " at " + e.path();
    } catch (const velkin::Read_logic_error& e) {
        return logic(e.message) + " at " + e.path();
    } catch (const velkin::Read_runtime_error& e) {
        return runtime(e.message) + " at " + e.path();
    }
    return "ok";
}

std::string fill(Json_descriptor& d, const Value& value) {
    return ending([&] {
        // The inner try checks the position while the error object is at hand; ending() around it
        // then turns the same error into text.
        try {
            velkin::detail::fill_from_value(d, Source(value));
        } catch (const velkin::Read_error_position& e) {
            // There is no text to point into.
            EXPECT_EQ(e.position.offset, 0u);
            EXPECT_EQ(e.position.line, 0u);
            EXPECT_EQ(e.position.column, 0u);
            // A bare throw keeps the error's real type, which ending() needs to tell logic errors
            // from runtime errors.
            throw;
        }
    });
}

// The counterpart of fill() for text. Both give their result in the same wording, so one expected
// string can serve for the two.
std::string read(Json_descriptor& d, const std::string& json) {
    return ending([&] { d.from_json(json); });
}

// ------------------------------------------------------------ descriptors

using Make = std::function<std::unique_ptr<Json_descriptor>()>;

template <class T>
Make make() {
    // Builds a new descriptor at each call. A table case calls its maker twice, for the fill and
    // for the text reading, and neither may see what the other left behind.
    return [] { return std::make_unique<T>(); };
}

Make learned(const std::string& json) {
    // Captures the text by copy, because the closure is kept in the table and runs long after the
    // caller's string is gone.
    return [json] {
        auto o = std::make_unique<velkin::Json_object_descriptor>();
        o->from_json(json);
        return o;
    };
}

Make strict(const std::string& json) {
    return [json] {
        auto o = std::make_unique<velkin::Json_object_descriptor>();
        o->from_json(json);
        // Set after the reading, so that the members are learned under the default setting and
        // only later input meets the restriction.
        o->allow_undefined_members = false;
        return o;
    };
}

// Mandatory int members a and b.
Make mandatory_a_b() {
    return [] {
        auto o = std::make_unique<velkin::Json_object_descriptor>();
        // Both members start as 0, so a failed fill shows which were reached: with only b given as
        // 2, the error names a and the tree reads {"a":0,"b":2}.
        o->add_member("a", velkin::Json_int_descriptor(), true);
        o->add_member("b", velkin::Json_int_descriptor(), true);
        return o;
    };
}

Make list_of(const Json_descriptor& item, bool allow_null = true) {
    // A shared_ptr because std::function needs a copyable closure, which a captured unique_ptr
    // would prevent. The clone also frees the maker from the lifetime of the caller's item.
    std::shared_ptr<Json_descriptor> shared = item.clone();
    return [shared, allow_null] {
        auto l = std::make_unique<velkin::Json_list_descriptor>();
        l->set_item_descriptor(*shared);
        l->allow_null_values = allow_null;
        return l;
    };
}

// ------------------------------------------------------------ the table

struct Fill_case {
    // Becomes part of the GoogleTest name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    std::string name;
    Make make;
    Value value;
    std::string expected;  // the fill's ending
    std::string after;     // the descriptor's text afterwards
    // Reading the value's text ends the same way and leaves the same tree.
    // Not so where the text reader is lenient: it reads 1 as true, and an
    // int reader stops at the '.' of 1.5 and reads 1.
    bool as_text = true;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Fill_case. Without it a failure would print the raw bytes of the struct.
void PrintTo(const Fill_case& c, std::ostream* os) { *os << c.name; }

std::vector<Fill_case> fill_cases() {
    // The path of a failure in the outermost value; cases that fail deeper spell out their own
    // path.
    const std::string at_root = " at $";
    // Needed only until list_of() has cloned it, so it may be a local although the makers outlive
    // this function.
    velkin::Json_int_descriptor an_int;
    // In a failing case the after text shows how far the fill came. For
    // [1,[false,99999999999999999999],3] the error is at $[1][1] and the tree is [1]: the inner
    // list failed, so it was not added, and 3 was not reached. A variant refusing a single huge
    // integer ends as 0, because the int descriptor chosen for it is already in place. 1e39 is a
    // valid double but passes the 32-bit float limit of about 3.4e38, so it is refused.
    return {
        // null, plain or not
        {"null_takes_null", make<velkin::Json_null_descriptor>(), null(), "ok", "null"},
        {"plain_null_takes_null", make<Json_descriptor>(), null(), "ok", "null"},
        {"null_refuses_zero", make<velkin::Json_null_descriptor>(), integer(0), to_null + at_root,
         "null"},
        // scalars
        {"bool_takes_true", make<velkin::Json_bool_descriptor>(), boolean(true), "ok", "true"},
        {"bool_refuses_one", make<velkin::Json_bool_descriptor>(), integer(1), to_bool + at_root,
         "false", false},
        {"int_takes_int", make<velkin::Json_int_descriptor>(), integer(-42), "ok", "-42"},
        {"int_refuses_huge", make<velkin::Json_int_descriptor>(),
         huge("123456789012345678901234", 1.2345678901234568e23), to_int + at_root, "0"},
        {"int_refuses_float", make<velkin::Json_int_descriptor>(), number(1.5), to_int + at_root,
         "0", false},
        {"int_refuses_true", make<velkin::Json_int_descriptor>(), boolean(true), to_int + at_root,
         "0"},
        {"float_takes_float", make<velkin::Json_float_descriptor>(), number(2.5), "ok", "2.5"},
        {"float_takes_int", make<velkin::Json_float_descriptor>(), integer(3), "ok", "3"},
        {"float_takes_huge_int_in_range", make<velkin::Json_float_descriptor>(),
         huge("100000000000000000000", 1e20), "ok", "1e+20"},
        {"float_refuses_beyond_32_bits", make<velkin::Json_float_descriptor>(), number(1e39),
         to_double + at_root, "0"},
        {"float_refuses_int_beyond_doubles", make<velkin::Json_float_descriptor>(),
         huge("1" + std::string(400, '0'), 0, false), to_double + at_root, "0"},
        {"float_refuses_text", make<velkin::Json_float_descriptor>(), text("1"),
         to_double + at_root, "0"},
        {"float_keeps_negative_zero", make<velkin::Json_float_descriptor>(), number(-0.0), "ok",
         "-0"},
        {"string_takes_text", make<velkin::Json_string_descriptor>(), text("a\"\n\xc3\xa9"), "ok",
         "\"a\\\"\\n\xc3\xa9\""},
        {"string_refuses_null", make<velkin::Json_string_descriptor>(), null(), to_string + at_root,
         "\"\""},
        // variants
        {"variant_takes_an_object", make<velkin::Json_variant_descriptor>(),
         object({{"a", list({integer(1), null(), text("x")})}, {"b", number(0.5)}}), "ok",
         "{\"a\":[1,null,\"x\"],\"b\":0.5}"},
        {"variant_keeps_negative_zero_as_float", make<velkin::Json_variant_descriptor>(),
         number(-0.0), "ok", "-0"},
        {"variant_holds_int_after_huge", make<velkin::Json_variant_descriptor>(),
         huge("123456789012345678901234", 1.2345678901234568e23), to_int + at_root, "0"},
        {"variant_holds_float_after_beyond_32_bits", make<velkin::Json_variant_descriptor>(),
         number(-1e39), to_double + at_root, "0"},
        {"variant_keeps_the_list_read_so_far", make<velkin::Json_variant_descriptor>(),
         list({integer(1), list({boolean(false), huge("99999999999999999999", 1e20)}), integer(3)}),
         to_int + " at $[1][1]", "[1]"},
        // objects: learning
        {"object_learns", make<velkin::Json_object_descriptor>(),
         object({{"a", integer(1)}, {"b", object({{"c", text("x")}})}, {"n", null()}}), "ok",
         "{\"a\":1,\"b\":{\"c\":\"x\"},\"n\":null}"},
        {"object_learns_repeated_names", make<velkin::Json_object_descriptor>(),
         object({{"a", integer(1)}, {"a", integer(2)}}), "ok", "{\"a\":1,\"a\":2}"},
        {"object_refuses_a_list", make<velkin::Json_object_descriptor>(), list({}),
         expecting_open + at_root, "{}"},
        {"failed_learning_keeps_the_members_before", make<velkin::Json_object_descriptor>(),
         object({{"a", integer(1)}, {"b", huge("99999999999999999999", 1e20)}, {"c", integer(2)}}),
         to_int + " at $.b", "{\"a\":1}"},
        // objects: checking
        {"object_checks_member_kinds", learned("{\"a\":1}"), object({{"a", text("x")}}),
         to_int + " at $.a", "{\"a\":1}"},
        {"undefined_member_is_added", learned("{\"a\":1}"), object({{"z", list({integer(2)})}}),
         "ok", "{\"a\":1,\"z\":[2]}"},
        {"undefined_member_is_refused", strict("{\"a\":1}"),
         object({{"a", integer(2)}, {"zz", integer(3)}}), undefined("zz") + " at $.zz",
         "{\"a\":2}"},
        {"repeated_member_is_refused", learned("{\"a\":1}"),
         object({{"a", integer(2)}, {"a", integer(3)}}), duplicated("a") + " at $.a", "{\"a\":2}"},
        {"missing_mandatory_member_is_named", mandatory_a_b(), object({{"b", integer(2)}}),
         mandatory("a") + " at $.a", "{\"a\":0,\"b\":2}"},
        {"null_mandatory_member_is_refused", mandatory_a_b(),
         object({{"b", integer(2)}, {"a", null()}}), mandatory("a") + " at $.a",
         "{\"a\":0,\"b\":2}"},
        {"null_replaces_an_optional_member", learned("{\"a\":1,\"b\":{\"c\":[1]}}"),
         object({{"b", null()}}), "ok", "{\"a\":1,\"b\":null}"},
        {"null_member_refuses_a_value", learned("{\"a\":null}"), object({{"a", integer(1)}}),
         to_null + " at $.a", "{\"a\":null}"},
        {"many_members_are_looked_up",
         learned("{\"m0\":0,\"m1\":1,\"m2\":2,\"m3\":3,\"m4\":4,\"m5\":5,"
                 "\"m6\":6,\"m7\":7,\"m8\":8,\"m9\":9,\"m10\":10,\"m11\":11,"
                 "\"m12\":12,\"m13\":13,\"m14\":14,\"m15\":15,\"m16\":16}"),
         object({{"m16", integer(-16)}, {"new", integer(1)}, {"m0", text("x")}}),
         to_int + " at $.m0",
         "{\"m0\":0,\"m1\":1,\"m2\":2,\"m3\":3,\"m4\":4,\"m5\":5,\"m6\":6,\"m7\":7,\"m8\":8,\"m9\":"
         "9,"
         "\"m10\":10,\"m11\":11,\"m12\":12,\"m13\":13,\"m14\":14,\"m15\":15,\"m16\":-16,\"new\":"
         "1}"},
        {"nested_failure_tells_the_path", learned("{\"users\":[{\"e mail\":1}]}"),
         object({{"users", list({object({{"e mail", huge("99999999999999999999", 1e20)}})})}}),
         to_int + " at $.users[0][\"e mail\"]", "{\"users\":[]}"},
        // lists
        {"list_reads_through_its_template", list_of(an_int), list({integer(1), null(), integer(3)}),
         "ok", "[1,null,3]"},
        {"list_keeps_the_items_before_a_failure", list_of(an_int),
         list({integer(1), text("a"), integer(3)}), to_int + " at $[1]", "[1]"},
        {"list_without_nulls_reads_null_through_the_template", list_of(an_int, false),
         list({null()}), to_int + " at $[0]", "[]"},
        {"list_refuses_an_object", make<velkin::Json_list_descriptor>(), object({}),
         format + at_root, "[]"},
        {"list_without_template_reads_variants", make<velkin::Json_list_descriptor>(),
         list({number(1.0), list({}), object({})}), "ok", "[1,[],{}]"},
        // depth
        {"nesting_at_the_limit_is_filled", make<velkin::Json_variant_descriptor>(),
         nested_lists_value(1024), "ok", nested_lists(1024)},
        // (value_json refuses this value too: the text is read in NestingBeyondTheLimit below)
        {"nesting_beyond_the_limit_is_refused", make<velkin::Json_variant_descriptor>(),
         nested_lists_value(1025), too_deep + " at $" + repeat("[0]", 1024), "[]", false},
    };
}

class Fill_from_value : public ::testing::TestWithParam<Fill_case> {};

// Fills one descriptor from the value, then lets a twin read the JSON text of the same value, and
// holds both to one expected ending and one expected tree.
TEST_P(Fill_from_value, EndsAsReadingItsTextEnds) {
    const Fill_case& c = GetParam();
    auto filled = c.make();
    EXPECT_EQ(fill(*filled, c.value), c.expected);
    EXPECT_EQ(filled->to_json(), c.after);
    if (!c.as_text) return;
    auto twin = c.make();
    // The text comes from value_json, so this works only for values it can write; a case it
    // refuses must set as_text to false.
    EXPECT_EQ(read(*twin, velkin::detail::value_json(Source(c.value))), c.expected);
    EXPECT_EQ(twin->to_json(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, Fill_from_value, ::testing::ValuesIn(fill_cases()),
                         [](const ::testing::TestParamInfo<Fill_case>& info) {
                             // Uses the case name in place of the running index, so a failure
                             // names the row of the table.
                             return info.param.name;
                         });

// ------------------------------------------------------------ beyond the table

TEST(FillFromValue, ValueWithoutJsonFormIsRefusedWithItsPath) {
    velkin::Json_variant_descriptor v;
    // The object at index 2 fails on its member, so it never joins the list, and the items at 0
    // and 1 are what remains.
    Value value = list({integer(1), integer(2), object({{"a", without_json_form("a set")}})});
    EXPECT_EQ(fill(v, value), "no JSON form: a set at $[2].a");
    EXPECT_EQ(v.to_json(), "[1,2]");  // what was filled before stays
}

TEST(FillFromValue, ValueWithoutJsonFormIsRefusedBeforeTheKindIsChecked) {
    // The value's kind field says null, which an int descriptor would refuse with its own message;
    // seeing the other message proves that kind() was asked first.
    velkin::Json_int_descriptor i;
    EXPECT_EQ(fill(i, without_json_form("a set")), "no JSON form: a set at $");
    velkin::Json_object_descriptor o;
    o.from_json("{\"a\":1}");
    EXPECT_EQ(fill(o, object({{"a", without_json_form("a set")}})), "no JSON form: a set at $.a");
}

TEST(FillFromValue, NestingBeyondTheLimitEndsAsItsTextEnds) {
    velkin::Json_variant_descriptor twin;
    // The outermost list is at $, so the 1025th list, the first one refused, is 1024 steps further
    // down. No inner list was completed, which leaves the outermost one empty.
    EXPECT_EQ(read(twin, nested_lists(1025)), too_deep + " at $" + repeat("[0]", 1024));
    EXPECT_EQ(twin.to_json(), "[]");
}

TEST(FillFromValue, MemberReplacedByNullIsKeptAliveForItsHolders) {
    velkin::Json_object_descriptor o;
    o.from_json("{\"a\":{\"b\":7}}");
    // A raw pointer that owns nothing. The last check reads through it after the fill, so the
    // replaced descriptor has to be still alive then.
    Json_descriptor* before = o.member_descriptors[0].get();
    EXPECT_EQ(fill(o, object({{"a", null()}})), "ok");
    EXPECT_TRUE(velkin::is_plain_null(*o.member_descriptors[0]));
    EXPECT_EQ(before->to_json(), "{\"b\":7}");
}

TEST(FillFromValue, VariantRefusingAValueKeepsWhatItHeld) {
    velkin::Json_variant_descriptor v;
    v.from_json("[1]");
    // The refusal comes before a new kind is chosen, so [1] survives. A huge integer, by contrast,
    // is refused only after the held descriptor has been replaced.
    EXPECT_EQ(fill(v, without_json_form("bytes")), "no JSON form: bytes at $");
    EXPECT_EQ(v.to_json(), "[1]");
}

// Descriptors of a program's own are filled by their own reader, from the
// value's text.
struct Shouting_string : velkin::Json_string_descriptor {
    void json_parse(std::istream& is) override {
        // The base reader does all the parsing and unescaping; only ASCII letters in the finished
        // value are then changed, so bytes of longer UTF-8 characters stay intact.
        Json_string_descriptor::json_parse(is);
        for (char& c : value)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // The base class cannot know this type, so without the override a clone would lose the
    // shouting reader.
    std::unique_ptr<Json_descriptor> clone() const override {
        return std::make_unique<Shouting_string>(*this);
    }
};

struct Counting_list : velkin::Json_list_descriptor {
    // Counts calls of the reader, not items, so a test can tell one pass over the whole list from
    // one call per item.
    int reads = 0;
    void json_parse(std::istream& is) override {
        ++reads;
        Json_list_descriptor::json_parse(is);
    }
};

TEST(FillFromValue, ProgramDescriptorReadsTheValueText) {
    velkin::Json_object_descriptor o;
    o.add_member("s", Shouting_string());
    EXPECT_EQ(fill(o, object({{"s", text("quiet \"one\"")}})), "ok");
    // The value was escaped into JSON text, unescaped by the reader, raised to capitals and
    // escaped again on writing.
    EXPECT_EQ(o.to_json(), "{\"s\":\"QUIET \\\"ONE\\\"\"}");
}

TEST(FillFromValue, ProgramDescriptorFailureTellsThePathButNoPosition) {
    velkin::Json_object_descriptor o;
    // Only a placeholder that creates the slot for l. Counting_list has no clone() of its own, so
    // the test puts the object itself into the slot below.
    o.add_member("l", velkin::Json_null_descriptor());
    auto owned = std::make_unique<Counting_list>();
    owned->set_item_descriptor(velkin::Json_int_descriptor());
    // Moving the unique_ptr hands over ownership but leaves the object where it is, so this
    // reference stays valid for the checks at the end.
    Counting_list& counted = *owned;
    o.member_descriptors[0] = std::move(owned);
    // The path joins the member that was being filled with the index found by the list's own text
    // reader, while fill() checks that no position in that text is reported.
    EXPECT_EQ(fill(o, object({{"l", list({integer(1), integer(2), text("x")})}})),
              to_int + " at $.l[2]");
    EXPECT_EQ(counted.reads, 1);
    EXPECT_EQ(counted.to_json(), "[1,2]");
}

// ------------------------------------------------------------ value_json

struct Text_case {
    std::string name;
    Value value;
    std::string expected;
};

void PrintTo(const Text_case& c, std::ostream* os) { *os << c.name; }

class Value_json : public ::testing::TestWithParam<Text_case> {};

TEST_P(Value_json, WritesCompactJson) {
    // The Source and its Value live until value_json has returned a string of its own.
    EXPECT_EQ(velkin::detail::value_json(Source(GetParam().value)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Value_json,
    ::testing::Values(
        Text_case{"scalars",
                  list({null(), boolean(true), boolean(false), integer(-3), number(0.25)}),
                  "[null,true,false,-3,0.25]"},
        Text_case{"huge_integer", huge("123456789012345678901234", 0), "123456789012345678901234"},
        Text_case{"escaped_text", object({{"a\"b", text("\n\x01/\xc3\xa9")}}),
                  "{\"a\\\"b\":\"\\n\\u0001/\xc3\xa9\"}"},
        Text_case{"empty_containers", object({{"l", list({})}, {"o", object({})}}),
                  "{\"l\":[],\"o\":{}}"}),
    [](const ::testing::TestParamInfo<Text_case>& info) { return info.param.name; });

TEST(ValueJson, RefusesWhatHasNoJsonFormWithItsPath) {
    EXPECT_EQ(
        ending([] {
            // The list is not empty, so value_json has to visit its item, and the path gathers the
            // member name and the index on the way.
            velkin::detail::value_json(Source(object({{"k", list({without_json_form("a set")})}})));
        }),
        "no JSON form: a set at $.k[0]");
}

TEST(ValueJson, RefusesNestingBeyondTheLimit) {
    EXPECT_EQ(ending([] { velkin::detail::value_json(Source(nested_lists_value(1025))); }),
              too_deep + " at $" + repeat("[0]", 1024));
    // One level less must still be written in full, which pins the limit from both sides.
    EXPECT_EQ(velkin::detail::value_json(Source(nested_lists_value(1024))), nested_lists(1024));
}

}  // namespace
