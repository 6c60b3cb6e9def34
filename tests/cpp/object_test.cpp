// The object descriptor: members, copies, the writer, the learning and the
// checking read.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "test_support.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin_test;
using velkin::Json_descriptor;
using velkin::Json_object_descriptor;
using Object = std::unique_ptr<Json_object_descriptor>;

// ------------------------------------------------------------ schemas used below

Object empty() { return std::make_unique<Json_object_descriptor>(); }

// An object without members learns from its first read even with this flag off: the table reads
// {"a":1,"b":{"c":"x"}} into it and gets both members. The flag matters once there are members to
// check against.
Object empty_strict() {
    Object o = empty();
    o->allow_undefined_members = false;
    return o;
}

// Members a (int) and b (string), optional.
Object a_int_b_string() {
    // Leaving out the third argument of add_member makes a member optional. Unread members still
    // write their defaults, so after reading {} this object gives {"a":0,"b":""}.
    Object o = empty();
    o->add_member("a", velkin::Json_int_descriptor());
    o->add_member("b", velkin::Json_string_descriptor());
    return o;
}

// With a declared member and the flag off, a read refuses an unknown name: {"a":1,"z":2} fails on
// z, and a keeps the 1 read before it.
Object a_strict() {
    Object o = empty_strict();
    o->add_member("a", velkin::Json_int_descriptor());
    return o;
}

// The open counterpart of a_strict: an unknown member is appended after a instead of being
// refused.
Object a_open() {
    Object o = empty();
    o->add_member("a", velkin::Json_int_descriptor());
    return o;
}

// Two mandatory members show which one a failure names: for {} it is a, the first in declared
// order.
Object a_b_mandatory() {
    Object o = empty();
    o->add_member("a", velkin::Json_int_descriptor(), true);
    o->add_member("b", velkin::Json_int_descriptor(), true);
    return o;
}

// Three members let a failure at the last one show that the earlier two keep their new values.
Object a_b_c() {
    Object o = empty();
    for (const char* name : {"a", "b", "c"}) o->add_member(name, velkin::Json_int_descriptor());
    return o;
}

// Member p, an object with the mandatory int x.
Object nested_mandatory() {
    // A local is enough here, because add_member stores a clone and inner may go out of scope when
    // the function returns.
    Json_object_descriptor inner;
    inner.add_member("x", velkin::Json_int_descriptor(), true);
    Object o = empty();
    o->add_member("p", inner);
    return o;
}

// The variant takes any kind of value, so nested arrays and objects can be read into a declared
// member.
Object variant_member() {
    Object o = empty();
    o->add_member("v", velkin::Json_variant_descriptor());
    return o;
}

Object escaped_names() {
    Object o = empty_strict();
    o->add_member("\xc3\xa9", velkin::Json_int_descriptor());
    o->add_member("a\"b", velkin::Json_int_descriptor());
    // The \t is a tab, so the name is "tab", a tab character, then "here".
    o->add_member("tab\there", velkin::Json_int_descriptor());
    return o;
}

// ------------------------------------------------------------ members and writer

TEST(Object, ANewObjectHasNoMembersAndAllowsUndefinedOnes) {
    Json_object_descriptor o;
    EXPECT_TRUE(o.member_descriptors.empty());
    EXPECT_TRUE(o.member_names.empty());
    EXPECT_TRUE(o.mandatory_flags.empty());
    EXPECT_TRUE(o.allow_undefined_members);
    EXPECT_EQ(o.to_json(), "{}");
    EXPECT_EQ(o.descriptor_type(), Json_descriptor::object_type);
    // A missing name gives -1, not an exception, and the empty name is looked up like any other.
    EXPECT_EQ(o.find_member(std::string("a")), -1);
    EXPECT_EQ(o.find_member(std::string()), -1);
}

TEST(Object, WritesMembersInOrderWithEscapedNames) {
    Json_object_descriptor o;
    o.add_member("a", velkin::Json_int_descriptor(1));
    o.add_member("b", velkin::Json_string_descriptor("x"));
    EXPECT_EQ(o.to_json(), R"({"a":1,"b":"x"})");

    Json_object_descriptor odd;
    odd.add_member("q\"\\\n\x01/", Json_descriptor());
    odd.add_member("", velkin::Json_bool_descriptor(true));
    EXPECT_EQ(odd.to_json(), R"({"q\"\\\n\u0001/":null,"":true})");

    Json_object_descriptor back;
    // Reading into an object without members learns the names, so equal names and equal text prove
    // that escaping and decoding undo each other, for the empty name too.
    back.from_json(odd.to_json());
    EXPECT_EQ(back.member_names, odd.member_names);
    EXPECT_EQ(back.to_json(), odd.to_json());
}

TEST(Object, FindMemberComparesWholeNamesExactly) {
    Json_object_descriptor o;
    o.add_member("ab", velkin::Json_int_descriptor(1));
    // The explicit length keeps the zero byte inside the name; built from the bare literal, the
    // string would end after "a".
    o.add_member(std::string("a\0b", 3), velkin::Json_int_descriptor(2));
    o.add_member("B", velkin::Json_int_descriptor(3));
    // add_member accepts a name that is already there. Both entries are written, but find_member
    // answers with the first, index 0.
    o.add_member("ab", velkin::Json_int_descriptor(4));
    EXPECT_EQ(o.find_member(std::string("ab")), 0);
    EXPECT_EQ(o.find_member(std::string("a\0b", 3)), 1);
    EXPECT_EQ(o.find_member(std::string("B")), 2);
    EXPECT_EQ(o.find_member(std::string("a")), -1);
    EXPECT_EQ(o.find_member(std::string("abc")), -1);
    EXPECT_EQ(o.find_member(std::string("b")), -1);
    EXPECT_EQ(o.find_member(std::string("AB")), -1);
    EXPECT_EQ(o.to_json(), "{\"ab\":1,\"a\\u0000b\":2,\"B\":3,\"ab\":4}");
    // Comparing addresses shows that member() hands out the stored descriptor itself, so changes
    // through the reference reach the object. An unknown name throws here, where find_member would
    // return -1.
    EXPECT_EQ(&o.member("ab"), o.member_descriptors[0].get());
    EXPECT_EQ(outcome([&] { o.member("zz"); }), member_not_found);
}

TEST(Object, AddMemberStoresAClone) {
    velkin::Json_int_descriptor number(1);
    Json_object_descriptor o;
    o.add_member("n", number);
    o.add_member("m", number, true);
    // The change comes after both add_member calls. Had the object kept a reference to number, it
    // would write 2 instead of 1.
    number.value = 2;
    EXPECT_EQ(o.to_json(), R"({"n":1,"m":1})");
    EXPECT_NE(o.member_descriptors[0].get(), &number);
    EXPECT_EQ(o.mandatory_flags, (std::vector<bool>{false, true}));
}

TEST(Object, CopiesAreDeepAndIndependent) {
    Json_object_descriptor source;
    source.allow_undefined_members = false;
    source.add_member("i", velkin::Json_int_descriptor(1), true);
    source.add_member("o", *a_int_b_string());
    source.add_member("v", velkin::Json_variant_descriptor());

    // Both ways of copying must behave alike, so the same checks run on each.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "copy constructor" : "clone");
        std::unique_ptr<Json_descriptor> copy =
            way == 0 ? std::make_unique<Json_object_descriptor>(source) : source.clone();
        // The copy is held through the base type. The reference form of dynamic_cast throws if
        // clone() returned some other type, so a sliced copy cannot pass unnoticed.
        auto& c = dynamic_cast<Json_object_descriptor&>(*copy);
        EXPECT_EQ(c.member_names, source.member_names);
        EXPECT_EQ(c.mandatory_flags, source.mandatory_flags);
        EXPECT_FALSE(c.allow_undefined_members);
        EXPECT_EQ(c.to_json(), source.to_json());
        for (std::size_t i = 0; i < c.member_descriptors.size(); ++i)
            EXPECT_NE(c.member_descriptors[i].get(), source.member_descriptors[i].get());

        // Reading new values into the copy reaches the nested object and the variant as well. The
        // source must still write 1, 0, "" and null, which a shared descriptor at any of these
        // places would change.
        c.from_json(R"({"i":5,"o":{"a":7,"b":"q"},"v":[1]})");
        EXPECT_EQ(c.to_json(), R"({"i":5,"o":{"a":7,"b":"q"},"v":[1]})");
        EXPECT_EQ(source.to_json(), R"({"i":1,"o":{"a":0,"b":""},"v":null})");
    }
}

TEST(ReplaceDescriptorAt, ReplacesByACloneOrRefusesAMissingIndex) {
    velkin::Json_descriptors entries;
    entries.push_back(std::make_unique<velkin::Json_int_descriptor>(1));
    entries.push_back(std::make_unique<velkin::Json_int_descriptor>(2));

    velkin::Json_string_descriptor s("x");
    // Index 2 equals the size and is the first invalid one; the function replaces entries and does
    // not append.
    EXPECT_EQ(outcome([&] { velkin::replace_descriptor_at(entries, 2, s); }), index_not_found);
    // This is the largest std::size_t. A bounds check that adds 1 to the index would wrap to 0 and
    // accept it.
    EXPECT_EQ(outcome([&] { velkin::replace_descriptor_at(entries, static_cast<std::size_t>(-1), s); }),
              index_not_found);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->to_json(), "1");
    EXPECT_EQ(entries[1]->to_json(), "2");

    velkin::replace_descriptor_at(entries, 1, s);
    // The entry must keep "x", since the replacement is a clone of s and not a link to it.
    s.value = "changed";
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(typeid(*entries[1]) == typeid(velkin::Json_string_descriptor));
    EXPECT_NE(entries[1].get(), &s);
    EXPECT_EQ(entries[1]->to_json(), "\"x\"");
    EXPECT_EQ(entries[0]->to_json(), "1");

    velkin::Json_descriptors none;
    EXPECT_EQ(outcome([&] { velkin::replace_descriptor_at(none, 0, s); }), index_not_found);
}

TEST(Object, MembersByNameAndMandatoryMembers) {
    Json_object_descriptor o;
    // A learning read keeps both entries named b, giving the indexes b=0, a=1, b=2.
    o.from_json(R"({"b":1,"a":2,"b":3})");
    // The result maps names to pointers into o, so o must outlive it. For a repeated name the last
    // entry wins, here index 2 with the value 3, whereas find_member would return index 0.
    velkin::Json_object_members members = o.members_by_name();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members["a"], o.member_descriptors[1].get());
    EXPECT_EQ(members["b"], o.member_descriptors[2].get());

    Json_object_descriptor schema;
    // The new members are clones in the order of the map, a then b, although o holds b first.
    // Their values come along, so the schema writes 2 and 3.
    schema.add_mandatory_members(members);
    EXPECT_EQ(schema.member_names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(schema.mandatory_flags, (std::vector<bool>{true, true}));
    EXPECT_EQ(schema.to_json(), R"({"a":2,"b":3})");
    EXPECT_NE(schema.member_descriptors[0].get(), o.member_descriptors[1].get());
}

// ------------------------------------------------------------ reading

struct Read_case {
    // A factory and not a ready object, because a read changes the object and the table is run
    // once per input path.
    std::function<Object()> make;
    std::string input;
    std::string result;  // the object written after success, or the failure
    std::string after;   // the object written after a failure
};

// A factory without members gives a learning read, one with members a checking read. One trailing
// comma is accepted, two are not. A learned member is added once its value is complete:
// {"a":1,"b":[3,x]} keeps a alone. For a mandatory member, a value starting with n already fails
// as missing: {"a":null,"b":1} stops at a, so b still writes 0, while {"b":2,"a":nope} has read b
// first and keeps the 2.
const std::vector<Read_case> read_cases = {
    // Learning reads.
    {empty, "{}", "{}", ""},
    {empty, " \t\n{ \"a\" : 1 ,\n \"b\" : { \"c\" : \"x\" } } ", R"({"a":1,"b":{"c":"x"}})", ""},
    {empty_strict, R"({"a":1,"b":{"c":"x"}})", R"({"a":1,"b":{"c":"x"}})", ""},
    {empty, R"({"a":1,"a":2})", R"({"a":1,"a":2})", ""},
    {empty, R"({"a":1,})", R"({"a":1})", ""},
    {empty, R"({"a":[1,{"b":null}],"c":2.5e1,"d":-1})", R"({"a":[1,{"b":null}],"c":25,"d":-1})", ""},
    {empty, R"({"\u0041\n":"\u00e9"})", "{\"A\\n\":\"\xc3\xa9\"}", ""},
    {empty, "{,}", to_string, "{}"},
    {empty, "{a:1}", to_string, "{}"},
    {empty, "{'a':1}", to_string, "{}"},
    {empty, "{", to_string, "{}"},
    {empty, "{\"a\"", field_name, "{}"},
    {empty, R"({"a" 1})", field_name, "{}"},
    {empty, R"({"a"=1})", field_name, "{}"},
    {empty, R"({"a":1 "b":2})", expecting_close, R"({"a":1})"},
    {empty, R"({"a":1])", expecting_close, R"({"a":1})"},
    {empty, "[1]", expecting_open, "{}"},
    {empty, "", expecting_open, "{}"},
    {empty, "   ", expecting_open, "{}"},
    {empty, "null", expecting_open, "{}"},
    {empty, R"({"a":})", parse_json, "{}"},
    {empty, R"({"a"::1})", parse_json, "{}"},
    {empty, R"({"a":1)", expecting_close, R"({"a":1})"},
    {empty, R"({"a":1,)", to_string, R"({"a":1})"},
    {empty, R"({"a":1,,})", to_string, R"({"a":1})"},
    {empty, R"({"a":1,"b":2,"c":})", parse_json, R"({"a":1,"b":2})"},
    {empty, R"({"a":1,"b":[3,x]})", parse_json, R"({"a":1})"},
    // Checking reads.
    {a_int_b_string, R"({"b":"y","a":2})", R"({"a":2,"b":"y"})", ""},
    {a_int_b_string, "{}", R"({"a":0,"b":""})", ""},
    {a_int_b_string, " {\n\t\"a\"\n:\n3\n,\r\n\"b\" :\"z\"\n} ", R"({"a":3,"b":"z"})", ""},
    {a_int_b_string, R"({"a":1,})", R"({"a":1,"b":""})", ""},
    {a_int_b_string, R"({"a":"x"})", to_int, R"({"a":0,"b":""})"},
    {a_int_b_string, "[", expecting_open, R"({"a":0,"b":""})"},
    {a_int_b_string, "", expecting_open, R"({"a":0,"b":""})"},
    {a_int_b_string, R"({"a":1 "b":"x"})", expecting_close, R"({"a":1,"b":""})"},
    {a_int_b_string, R"({"a" 1})", field_name, R"({"a":0,"b":""})"},
    {a_int_b_string, "{,}", to_string, R"({"a":0,"b":""})"},
    {a_int_b_string, R"({"a":1,"b":)", to_string, R"({"a":1,"b":""})"},
    {a_strict, R"({"a":1,"z":2})", undefined("z"), R"({"a":1})"},
    {a_strict, R"({"\u0041":1})", undefined("A"), R"({"a":0})"},
    {a_open, R"({"a":1,"z":2})", R"({"a":1,"z":2})", ""},
    {a_open, R"({"z":[1,{"y":null}],"a":1})", R"({"a":1,"z":[1,{"y":null}]})", ""},
    {a_open, R"({"a":1,"a":2})", duplicated("a"), R"({"a":1})"},
    {a_open, R"({"z":1,"z":2})", duplicated("z"), R"({"a":0,"z":1})"},
    {a_b_mandatory, R"({"a":1,"b":2})", R"({"a":1,"b":2})", ""},
    {a_b_mandatory, "{}", mandatory("a"), R"({"a":0,"b":0})"},
    {a_b_mandatory, R"({"a":1})", mandatory("b"), R"({"a":1,"b":0})"},
    {a_b_mandatory, R"({"b":1})", mandatory("a"), R"({"a":0,"b":1})"},
    {a_b_mandatory, R"({"a":null,"b":1})", mandatory("a"), R"({"a":0,"b":0})"},
    {a_b_mandatory, R"({"b":2,"a":nope})", mandatory("a"), R"({"a":0,"b":2})"},
    {a_open, R"({"a":null})", R"({"a":null})", ""},
    // A word that is not null leaves the typed member in place.
    {a_open, R"({"a":nil})", to_null, R"({"a":0})"},
    {a_open, R"({"a":nul})", to_null, R"({"a":0})"},
    {a_b_c, R"({"a":1,"b":2,"c":x})", to_int, R"({"a":1,"b":2,"c":0})"},
    {nested_mandatory, R"({"p":{}})", mandatory("x"), R"({"p":{"x":0}})"},
    {nested_mandatory, R"({"p":{"x":4}})", R"({"p":{"x":4}})", ""},
    {nested_mandatory, R"({"p":{"x":4,"y":5}})", R"({"p":{"x":4,"y":5}})", ""},
    {variant_member, R"({"v":[1,{"k":true}]})", R"({"v":[1,{"k":true}]})", ""},
    {escaped_names, R"({"\u00e9":2,"a\"b":3,"tab\there":4})",
     "{\"\xc3\xa9\":2,\"a\\\"b\":3,\"tab\\there\":4}", ""},
    {escaped_names, "{\"\xc3\xa9\":5,\"a\\u0022b\":6}", "{\"\xc3\xa9\":5,\"a\\\"b\":6,\"tab\\there\":0}",
     ""},
};

// The parameter chooses whether the text is read from memory or from a stream; both paths must
// give the same results and the same failures.
class ObjectRead : public ::testing::TestWithParam<Path> {};

TEST_P(ObjectRead, LearnsOrChecksMembersAndKeepsWhatWasReadOnFailure) {
    for (const Read_case& c : read_cases) {
        SCOPED_TRACE("input: " + c.input);
        // A fresh object per case keeps the members learned in one case from turning the next into
        // a checking read.
        Object o = c.make();
        // The outcome is "ok" or the text of the failure, so c.result serves both branches below;
        // c.after is used after a failure.
        std::string got = outcome([&] { read_text(*o, c.input, GetParam()); });
        if (got == "ok") {
            EXPECT_EQ(o->to_json(), c.result);
        } else {
            EXPECT_EQ(got, c.result);
            EXPECT_EQ(o->to_json(), c.after);
        }
    }
}

TEST_P(ObjectRead, TheLearningReadMakesOptionalMembersAndOpenObjects) {
    Json_object_descriptor o;
    // The flag does not hinder learning and is left as it was, so the object is strict as soon as
    // it has members. The nested object b is created with its own flag on.
    o.allow_undefined_members = false;
    read_text(o, R"({"a":1,"b":{"c":"x","d":{}},"e":null})", GetParam());
    EXPECT_EQ(o.member_names, (std::vector<std::string>{"a", "b", "e"}));
    EXPECT_EQ(o.mandatory_flags, (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(o.allow_undefined_members);
    // typeid compares the exact dynamic type, which a successful dynamic_cast to the base would
    // not prove. A learned null is a plain Json_descriptor.
    EXPECT_TRUE(typeid(*o.member_descriptors[0]) == typeid(velkin::Json_int_descriptor));
    EXPECT_TRUE(typeid(*o.member_descriptors[2]) == typeid(Json_descriptor));
    auto& b = dynamic_cast<Json_object_descriptor&>(*o.member_descriptors[1]);
    EXPECT_TRUE(b.allow_undefined_members);
    EXPECT_EQ(b.mandatory_flags, (std::vector<bool>{false, false}));

    // Every later read checks against what was learned.
    EXPECT_EQ(outcome([&] { read_text(o, R"({"a":"x"})", GetParam()); }), to_int);
    // Undefined names are refused from the second read on, because the flag is still off.
    EXPECT_EQ(outcome([&] { read_text(o, R"({"z":1})", GetParam()); }), undefined("z"));
    // The order may differ from the learned one, and b may be missing since learned members are
    // optional. It keeps its value from the first read.
    EXPECT_EQ(outcome([&] { read_text(o, R"({"e":null,"a":3})", GetParam()); }), "ok");
    EXPECT_EQ(o.to_json(), R"({"a":3,"b":{"c":"x","d":{}},"e":null})");
}

TEST_P(ObjectRead, AcceptedUndefinedMembersAreOptionalAndCheckedLater) {
    Object o = a_open();
    read_text(*o, R"({"z":"s","a":1,"y":null})", GetParam());
    // The declared a stays in front although z comes first in the text; new members are appended
    // in the order they are read.
    EXPECT_EQ(o->member_names, (std::vector<std::string>{"a", "z", "y"}));
    EXPECT_EQ(o->mandatory_flags, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(typeid(*o->member_descriptors[1]) == typeid(velkin::Json_string_descriptor));
    EXPECT_TRUE(typeid(*o->member_descriptors[2]) == typeid(Json_descriptor));
    // The appended z was learned as a string, so a later number fails like it would for a declared
    // string member.
    EXPECT_EQ(outcome([&] { read_text(*o, R"({"z":1})", GetParam()); }), to_string);
}

TEST_P(ObjectRead, ANullMemberStaysNullForGood) {
    Object o = a_open();
    read_text(*o, R"({"a":7})", GetParam());
    // Null does not clear the int but puts a plain Json_descriptor in its slot. The type is lost
    // with it, which is why reading 5 below fails.
    read_text(*o, R"({"a":null})", GetParam());
    EXPECT_EQ(o->member_descriptors[0]->descriptor_type(), Json_descriptor::null_type);
    EXPECT_TRUE(typeid(*o->member_descriptors[0]) == typeid(Json_descriptor));
    EXPECT_EQ(o->to_json(), R"({"a":null})");

    // A member that is already null is not replaced again, so its address stays the same.
    const Json_descriptor* null_member = o->member_descriptors[0].get();
    read_text(*o, R"({"a":null})", GetParam());
    EXPECT_EQ(o->member_descriptors[0].get(), null_member);

    EXPECT_EQ(outcome([&] { read_text(*o, R"({"a":5})", GetParam()); }), to_null);
    EXPECT_EQ(o->to_json(), R"({"a":null})");
    // A member missing from the text is left alone; the earlier null is not reset to an int.
    read_text(*o, "{}", GetParam());
    EXPECT_EQ(o->to_json(), R"({"a":null})");
}

TEST_P(ObjectRead, AFailedNullWordLeavesTheTypedMemberInPlace) {
    Object o = a_open();
    // The address shows that the swap waits until the whole word null has been read. With nullx
    // the first four letters match, yet the read must fail and leave the int descriptor in its
    // slot.
    const Json_descriptor* member = o->member_descriptors[0].get();
    for (const char* text : {R"({"a":nope})", R"({"a":n})", R"({"a":nullx})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(outcome([&] { read_text(*o, text, GetParam()); }), to_null);
        EXPECT_EQ(o->member_descriptors[0].get(), member);
    }
    // The member still has its type after three failures, so a number is accepted.
    read_text(*o, R"({"a":5})", GetParam());
    EXPECT_EQ(o->to_json(), R"({"a":5})");
}

// A reference taken to a member before a read that nulls the member stays
// usable: the old descriptor lives as long as the object.
TEST_P(ObjectRead, AMemberReferenceOutlivesItsReplacementByNull) {
    Json_object_descriptor o;
    read_text(o, R"({"a":1,"b":[1,2],"c":{"d":"x"}})", GetParam());
    Json_descriptor& a = o.member("a");
    Json_descriptor& b = o.member("b");
    Json_descriptor& c = o.member("c");
    // This read replaces all three descriptors while a, b and c still refer to the old ones.
    read_text(o, R"({"a":null,"b":null,"c":null})", GetParam());
    EXPECT_EQ(o.to_json(), R"({"a":null,"b":null,"c":null})");

    EXPECT_EQ(a.to_json(), "1");
    EXPECT_EQ(a.descriptor_type(), Json_descriptor::int_type);
    EXPECT_EQ(b.to_json(), "[1,2]");
    EXPECT_EQ(c.to_json(), R"({"d":"x"})");
    // The old descriptors can still be read into, not just written. This covers a number, an array
    // and an object, the last two with descriptors of their own below them.
    a.from_json("2");
    b.from_json("[3]");
    c.from_json(R"({"d":"y"})");
    EXPECT_EQ(a.to_json(), "2");
    EXPECT_EQ(b.to_json(), "[3]");
    EXPECT_EQ(c.to_json(), R"({"d":"y"})");
    // Changes to the retired descriptors do not reach the object.
    EXPECT_EQ(o.to_json(), R"({"a":null,"b":null,"c":null})");

    // This reference is to the new null descriptor. A further null leaves it in the slot, so the
    // reference and the slot still agree.
    Json_descriptor& null_a = o.member("a");
    read_text(o, R"({"a":null})", GetParam());
    EXPECT_EQ(&o.member("a"), &null_a);
    EXPECT_EQ(null_a.to_json(), "null");
}

TEST_P(ObjectRead, ADeclaredVariantMemberIsAlsoReplacedByNull) {
    Object o = variant_member();
    // Taken before the null, this reference goes on showing [1] after the slot has been given a
    // new descriptor.
    Json_descriptor& v = o->member("v");
    read_text(*o, R"({"v":[1]})", GetParam());
    read_text(*o, R"({"v":null})", GetParam());
    EXPECT_TRUE(typeid(*o->member_descriptors[0]) == typeid(Json_descriptor));
    EXPECT_EQ(v.to_json(), "[1]");
    // The slot no longer holds a variant, so even a member declared to take any value now refuses
    // 1.
    EXPECT_EQ(outcome([&] { read_text(*o, R"({"v":1})", GetParam()); }), to_null);
}

TEST_P(ObjectRead, NestingUpTo1024LevelsIsReadAtTheTop) {
    // Objects count as levels, the number inside does not: 1024 braces around 1 pass, 1025 fail.
    const std::string deep = repeat("{\"a\":", 1024) + "1" + repeat("}", 1024);
    Json_object_descriptor o;
    ASSERT_EQ(outcome([&] { read_text(o, deep, GetParam()); }), "ok");
    EXPECT_EQ(o.to_json(), deep);

    const std::string deeper = repeat("{\"a\":", 1025) + "1" + repeat("}", 1025);
    Json_object_descriptor learning;
    EXPECT_EQ(outcome([&] { read_text(learning, deeper, GetParam()); }), too_deep);
    // The text never closes its braces, so the depth failure must come on the way down. Without a
    // limit, 100000 nested levels could exhaust the stack or end in a different failure.
    Json_object_descriptor flood;
    EXPECT_EQ(outcome([&] { read_text(flood, repeat("{\"a\":", 100000), GetParam()); }), too_deep);
    // Arrays inside an object count towards the same limit.
    Json_object_descriptor lists;
    EXPECT_EQ(outcome([&] { read_text(lists, "{\"a\":" + repeat("[", 100000), GetParam()); }),
              too_deep);
}

TEST_P(ObjectRead, DeclaredMembersCountTowardsTheDepth) {
    // The object is level 1, so its member may hold 1023 more levels.
    Object o = variant_member();
    // 1 object and 1023 arrays make exactly 1024 levels.
    const std::string fits = "{\"v\":" + repeat("[", 1023) + repeat("]", 1023) + "}";
    ASSERT_EQ(outcome([&] { read_text(*o, fits, GetParam()); }), "ok");
    EXPECT_EQ(o->to_json(), fits);
    // One more array makes 1025, so the count has to be carried from the object into its declared
    // member.
    const std::string over = "{\"v\":" + repeat("[", 1024) + repeat("]", 1024) + "}";
    EXPECT_EQ(outcome([&] { read_text(*o, over, GetParam()); }), too_deep);

    // The same through a chain of declared objects.
    Json_object_descriptor chain;
    // The declared a has no members, so it learns b while the outer object checks.
    chain.add_member("a", Json_object_descriptor());
    // The outer object is level 1, a is level 2 and the arrays add 1023, which makes 1025, one
    // more than the limit. Starting the count afresh at a declared member would let this through.
    const std::string two_levels_over =
        "{\"a\":{\"b\":" + repeat("[", 1023) + repeat("]", 1023) + "}}";
    EXPECT_EQ(outcome([&] { read_text(chain, two_levels_over, GetParam()); }), too_deep);
}

// Without this the TEST_P cases above would not run. Their suite is named BothInputs/ObjectRead,
// apart from the plain ObjectRead tests below.
INSTANTIATE_TEST_SUITE_P(BothInputs, ObjectRead, ::testing::Values(Path::memory, Path::stream),
                         path_name);

// What is left over can be seen on a stream alone, hence no path parameter. Blanks before the
// object are skipped, but the blank after its closing brace must stay for whoever reads the stream
// next.
TEST(ObjectRead, StopsDirectlyAfterTheClosingBrace) {
    const std::pair<std::function<Object()>, std::string> cases[] = {
        {empty, R"( {"a":1} , x)"},
        {a_open, R"( {"a":1} , x)"},
        {empty, R"({"a":{"b":[]}} , x)"},
    };
    for (const auto& [make, text] : cases) {
        SCOPED_TRACE(text);
        Object o = make();
        std::istringstream is(text);
        // The first and third cases learn, the second checks, and the third also closes an array
        // and an inner object just before the end.
        o->json_parse(is);
        EXPECT_EQ(rest_of(is), " , x");
    }
}

}  // namespace

// Objects with many members are looked up through an index during a
// checking read; it must answer as the scan does: the first member of a name.
TEST(ObjectRead, ManyMembersAreFoundAsByTheScan) {
    Json_object_descriptor o;
    // The position equals the number in the name, so m7 is at index 7 and the second m7 added
    // below lands at index 40.
    for (int i = 0; i < 40; ++i) o.add_member("m" + std::to_string(i), velkin::Json_int_descriptor());
    o.add_member("m7", velkin::Json_string_descriptor());  // a second m7, never reached
    o.allow_undefined_members = true;
    std::string doc = "{";
    // The names come in reverse, so a lookup that relied on the declared order would not find
    // them. The value equals the number in the name, which makes a mix-up visible.
    for (int i = 39; i >= 0; --i) doc += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // These names are undefined and are appended during the same read, so the lookup has to cope
    // with a growing list. The last comma is the single trailing one a read accepts.
    for (int i = 0; i < 100; ++i) doc += "\"extra" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    doc += "}";
    o.from_json(doc);
    // 40 declared members, the second m7 and 100 appended ones make 141.
    ASSERT_EQ(o.member_names.size(), 141u);
    EXPECT_EQ(static_cast<velkin::Json_int_descriptor&>(*o.member_descriptors[7]).value, 7);
    // The second m7 still has its default: had the lookup chosen it, the number 7 would have
    // failed on a string descriptor.
    EXPECT_EQ(o.member_descriptors[40]->to_json(), "\"\"");
    // The appended names start at index 41, so extra99 is at 41 + 99 = 140.
    EXPECT_EQ(o.member_names[140], "extra99");
    // Every name, learned or appended, is now seen once per read: a repeat fails.
    try {
        // The first extra99 is fine because the record of seen names starts anew with each read;
        // the second one in the same text fails.
        o.from_json("{\"extra99\":1,\"extra99\":2}");
        FAIL() << "expected the duplicate failure";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(e.what(), what::duplicated("extra99"));
    }
}
