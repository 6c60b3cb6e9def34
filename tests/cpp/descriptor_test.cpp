// The descriptor base, the null descriptor and the document operations
// load, save, to_json and from_json.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <vector>

#include "test_support.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin_test;
namespace fs = std::filesystem;
using velkin::Json_descriptor;

// ------------------------------------------------------------ kinds

TEST(DescriptorKinds, CodesHaveTheirFixedValues) {
    // The codes are compared with literal numbers, so inserting or reordering enumerators fails
    // here even where all the C++ code still agrees with itself.
    EXPECT_EQ(Json_descriptor::null_type, 0);
    EXPECT_EQ(Json_descriptor::bool_type, 1);
    EXPECT_EQ(Json_descriptor::int_type, 2);
    EXPECT_EQ(Json_descriptor::float_type, 3);
    EXPECT_EQ(Json_descriptor::string_type, 4);
    EXPECT_EQ(Json_descriptor::object_type, 5);
    EXPECT_EQ(Json_descriptor::list_type, 6);
}

// Three of the nine cases share null_type: the base class, the null descriptor and a variant that
// has read nothing. The code alone therefore does not tell the class.
TEST(DescriptorKinds, EveryClassReportsItsCodeAndTheLabelObject) {
    struct Case {
        std::unique_ptr<Json_descriptor> d;
        Json_descriptor::Json_descriptor_type type;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<Json_descriptor>(), Json_descriptor::null_type});
    cases.push_back({std::make_unique<velkin::Json_null_descriptor>(), Json_descriptor::null_type});
    cases.push_back({std::make_unique<velkin::Json_bool_descriptor>(), Json_descriptor::bool_type});
    cases.push_back({std::make_unique<velkin::Json_int_descriptor>(), Json_descriptor::int_type});
    cases.push_back({std::make_unique<velkin::Json_float_descriptor>(), Json_descriptor::float_type});
    cases.push_back({std::make_unique<velkin::Json_string_descriptor>(), Json_descriptor::string_type});
    cases.push_back({std::make_unique<velkin::Json_variant_descriptor>(), Json_descriptor::null_type});
    cases.push_back({std::make_unique<velkin::Json_object_descriptor>(), Json_descriptor::object_type});
    cases.push_back({std::make_unique<velkin::Json_list_descriptor>(), Json_descriptor::list_type});
    for (const auto& c : cases) {
        // typeid of the dereferenced pointer names the dynamic class, which tells apart cases that
        // share a code when one fails.
        SCOPED_TRACE(typeid(*c.d).name());
        EXPECT_EQ(c.d->descriptor_type(), c.type);
        EXPECT_EQ(c.d->type_label(), "object");
        // Only the code is compared, not the class, since the clone of a null descriptor is of the
        // base class.
        EXPECT_EQ(c.d->clone()->descriptor_type(), c.type);
    }
}

// ------------------------------------------------------------ null descriptor

TEST(NullDescriptor, WritesExactlyNull) {
    Json_descriptor plain;
    velkin::Json_null_descriptor null;
    EXPECT_EQ(plain.to_json(), "null");
    EXPECT_EQ(null.to_json(), "null");
    std::ostringstream os;
    // Comparing addresses shows that json_write returns the very stream it was given, so calls can
    // be chained.
    EXPECT_EQ(&null.json_write(os), &os);
    EXPECT_EQ(os.str(), "null");
}

TEST(NullDescriptor, CloneIsAPlainDescriptor) {
    velkin::Json_null_descriptor null;
    std::unique_ptr<Json_descriptor> copy = null.clone();
    ASSERT_NE(copy, nullptr);
    // The derived class is lost in the copy: typeid sees the dynamic type, and that is exactly the
    // base. Code that casts a clone back to Json_null_descriptor would fail.
    EXPECT_TRUE(typeid(*copy) == typeid(Json_descriptor));
    EXPECT_EQ(copy->descriptor_type(), Json_descriptor::null_type);
    EXPECT_EQ(copy->to_json(), "null");
    EXPECT_TRUE(velkin::is_plain_null(*copy));
    EXPECT_TRUE(velkin::is_plain_null(null));
    // An empty variant also reports null_type, yet it is no plain null, because it can take
    // another value later. A check by type code alone would get this line wrong.
    EXPECT_FALSE(velkin::is_plain_null(velkin::Json_variant_descriptor()));
    EXPECT_FALSE(velkin::is_plain_null(velkin::Json_int_descriptor()));
}

// The parameter chooses whether read_text feeds the reader from memory or from a stream; every
// TEST_P below runs once for each, so the two inputs must agree.
class NullReader : public ::testing::TestWithParam<Path> {};

TEST_P(NullReader, AcceptsTheWordNull) {
    // Whitespace inside the word is skipped, so "nu ll" gives null. The word ends at a comma,
    // bracket, brace, quote or colon, and what follows is not looked at: "null:1" passes.
    const char* inputs[] = {"null", "  null  ", "\t\r\n\v\fnull\n", "nu ll", "n u l l", "null,",
                            "null]",  "null}",    "null\"",           "null:1"};
    for (const char* text : inputs) {
        SCOPED_TRACE(text);
        velkin::Json_null_descriptor d;
        EXPECT_EQ(outcome([&] { read_text(d, text, GetParam()); }), "ok");
        EXPECT_EQ(d.to_json(), "null");
    }
}

TEST_P(NullReader, RefusesEveryOtherWord) {
    // A word is compared whole and by case: "nullx" and "nullnull" run on past the fourth letter
    // and fail, as does "Null". Empty input, blanks and a lone comma give an empty word, which is
    // refused with the same error.
    const char* inputs[] = {"",     "   ",   "nul",   "nulll",  "Null", "NULL",  "nullx", "null1",
                            "1",    "0",     "true",  "false",  ",",    "]",     "\"null\"",
                            "none", "nil",   "n",     "nullnull"};
    for (const char* text : inputs) {
        SCOPED_TRACE(text);
        velkin::Json_null_descriptor d;
        EXPECT_EQ(outcome([&] { read_text(d, text, GetParam()); }), to_null);
        // The base class reads by the same rule as the null descriptor, so both must give the same
        // error.
        Json_descriptor plain;
        EXPECT_EQ(outcome([&] { read_text(plain, text, GetParam()); }), to_null);
    }
}

INSTANTIATE_TEST_SUITE_P(BothInputs, NullReader, ::testing::Values(Path::memory, Path::stream),
                         path_name);

TEST(NullReader, StopsAfterTheWordAndTheWhitespaceAfterIt) {
    struct Case {
        const char* input;
        const char* rest;
    };
    // The closing character stays in the stream for whoever reads next, while whitespace before it
    // is consumed: "null , x" leaves ", x", and "null\n" leaves nothing.
    const Case cases[] = {
        {"null", ""},          {"null , x", ", x"}, {"nu ll]", "]"},     {"null}", "}"},
        {"null \"a\"", "\"a\""}, {" null\n\t:", ":"}, {"null\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream is(c.input);
        velkin::Json_null_descriptor d;
        d.json_parse(is);
        EXPECT_EQ(rest_of(is), c.rest);
    }
}

TEST(NullReader, RefusalConsumesTheWord) {
    std::istringstream is("  nul , 1");
    velkin::Json_null_descriptor d;
    EXPECT_EQ(outcome([&] { d.json_parse(is); }), to_null);
    // The leading blanks, the word "nul" and the blank after it are gone, so a caller cannot retry
    // the same word with another descriptor.
    EXPECT_EQ(rest_of(is), ", 1");
}

// ------------------------------------------------------------ text documents

TEST(FromJson, IgnoresTextAfterTheValue) {
    velkin::Json_int_descriptor number;
    // Reading stops once the number is complete; the words after it raise no error.
    number.from_json("12 and more");
    EXPECT_EQ(number.value, 12);
    velkin::Json_list_descriptor list;
    list.from_json("[1] ]]] x");
    EXPECT_EQ(list.to_json(), "[1]");
}

TEST(FromJson, PassesReaderErrorsOutWithoutRollingBack) {
    velkin::Json_list_descriptor list;
    // Items 1 and 2 are stored before x is reached, and the failure leaves them in the list. A
    // caller that needs the old content must keep its own copy.
    EXPECT_EQ(outcome([&] { list.from_json("[1, 2, x]"); }), parse_json);
    EXPECT_EQ(list.to_json(), "[1,2]");
}

TEST(StreamInput, AStreamThatHasFailedShowsEndOfInput) {
    std::istringstream is("7");
    // The 7 is still in the buffer, but a stream with failbit set yields no characters, so the
    // reader finds an empty number.
    is.setstate(std::ios::failbit);
    velkin::Json_int_descriptor number(3);
    EXPECT_EQ(outcome([&] { number.json_parse(is); }), to_int);
    // The refused read leaves the earlier value instead of resetting it to zero.
    EXPECT_EQ(number.value, 3);
}

TEST(StreamInput, SeveralValuesCanBeReadFromOneStream) {
    // Words run on across whitespace ("null true" is one word), so each one
    // here is closed by a bracket.
    std::istringstream is(" 1 [2,3] {\"a\":4} \"five\" [null] [true] 6.5 -7");
    // One variant takes all eight values in turn, so each read must replace both the type and the
    // value the last one left.
    velkin::Json_variant_descriptor v;
    std::vector<std::string> written;
    // The count must match the number of values in the text; a ninth read would meet the end of
    // input and fail.
    for (int i = 0; i < 8; ++i) {
        v.json_parse(is);
        written.push_back(v.to_json());
    }
    EXPECT_EQ(written, (std::vector<std::string>{"1", "[2,3]", "{\"a\":4}", "\"five\"", "[null]",
                                                 "[true]", "6.5", "-7"}));
    EXPECT_EQ(rest_of(is), "");
}

// A stream buffer that takes at most `room` characters and refuses the rest.
class Bounded_sink : public std::streambuf {
public:
    // No put area is ever set, so each character reaches overflow and the limit is exact to the
    // character.
    explicit Bounded_sink(std::size_t room) : room_(room) {}
    std::string text;

protected:
    int_type overflow(int_type c) override {
        // An end-of-file argument carries no character to store; not_eof answers with a value that
        // means success.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        // Returning eof is how a stream buffer reports a refused character; the stream above it
        // turns that into badbit.
        if (text.size() >= room_) return traits_type::eof();
        text.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t room_;
};

TEST(StreamOutput, AWriteTheBufferRefusesMarksTheStreamBad) {
    velkin::Json_list_descriptor list;
    list.from_json("[1,\"two\",3.5,{\"a\":null}]");
    Bounded_sink sink(5);
    std::ostream os(&sink);
    list.json_write(os);
    EXPECT_TRUE(os.bad());
    // The first five characters are [ 1 , " and t. They stay in the sink, so a failed write can
    // leave a cut-off text behind.
    EXPECT_EQ(sink.text, "[1,\"t");

    // The same list needs 24 characters, so a sink of 100 takes it whole and the stream stays
    // good. This shows that the failure above came from the sink.
    Bounded_sink roomy(100);
    std::ostream ok(&roomy);
    list.json_write(ok);
    EXPECT_TRUE(ok.good());
    EXPECT_EQ(roomy.text, "[1,\"two\",3.5,{\"a\":null}]");
}

// ------------------------------------------------------------ files

class Files : public Temporary_folder {
protected:
    // Names a file inside the fixture's folder, as a string for save and load.
    std::string path(const std::string& name) const { return at(name).string(); }
};

TEST_F(Files, NullSavesAsNullAndLoadsBack) {
    velkin::Json_null_descriptor d;
    EXPECT_TRUE(d.save(path("null.json")));
    EXPECT_EQ(file_text(path("null.json")), "null");
    velkin::Json_null_descriptor back;
    EXPECT_TRUE(back.load(path("null.json")));
}

TEST_F(Files, SaveWritesTheTextAndLoadReadsItBack) {
    velkin::Json_object_descriptor doc;
    doc.from_json(R"({"id":7,"name":"A \"q\"\n","tags":["x",null,2.5],"sub":{"ok":true}})");
    const std::string text = doc.to_json();
    ASSERT_TRUE(doc.save(path("doc.json")));
    EXPECT_EQ(file_text(path("doc.json")), text);
    // The folder holds nothing but the saved file, so save may not leave a helper file beside it.
    EXPECT_EQ(entries(), std::vector<std::string>{"doc.json"});

    velkin::Json_object_descriptor back;
    EXPECT_TRUE(back.load(path("doc.json")));
    EXPECT_EQ(back.to_json(), text);
    // Members keep the order they had in the text, which is neither sorted nor hashed.
    EXPECT_EQ(back.member_names, (std::vector<std::string>{"id", "name", "tags", "sub"}));
}

TEST_F(Files, SaveReplacesTheWholeContentOfAnExistingFile) {
    // The old content is much longer than the new "7", so a save that only overwrote the start
    // would leave a tail of x.
    put_file(path("f.json"), std::string(1000, 'x'));
    velkin::Json_int_descriptor seven(7);
    EXPECT_TRUE(seven.save(path("f.json")));
    EXPECT_EQ(file_text(path("f.json")), "7");
    EXPECT_EQ(entries(), std::vector<std::string>{"f.json"});
}

TEST_F(Files, SaveKeepsTheModeOfAnExistingFile) {
    put_file(path("f.json"), "old");
    // This is mode 0640, which differs from the usual default for new files. A save that replaced
    // the file without carrying its mode over would show.
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(path("f.json"), mode);
    velkin::Json_int_descriptor seven(7);
    ASSERT_TRUE(seven.save(path("f.json")));
    EXPECT_EQ(file_text(path("f.json")), "7");
    EXPECT_EQ(fs::status(path("f.json")).permissions() & fs::perms::all, mode);
}

TEST_F(Files, SaveThroughASymlinkWritesItsTarget) {
    put_file(path("target.json"), "old");
    fs::create_symlink(path("target.json"), path("link.json"));
    velkin::Json_string_descriptor s("new");
    ASSERT_TRUE(s.save(path("link.json")));
    // symlink_status looks at the link itself. With plain status, a link replaced by a regular
    // file would go unnoticed.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path("link.json"))));
    EXPECT_EQ(file_text(path("target.json")), "\"new\"");
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.json", "target.json"}));
}

TEST_F(Files, SaveToAFullDeviceReturnsFalse) {
    // On Linux this device opens normally and then refuses every write for lack of space, so save
    // has to notice an error that comes after a successful open.
    ASSERT_TRUE(fs::exists("/dev/full"));
    velkin::Json_list_descriptor list;
    list.from_json("[1,2,3]");
    EXPECT_FALSE(list.save("/dev/full"));
    // A text as short as "null" may fit in an output buffer, so the error may not appear until the
    // buffer is flushed.
    velkin::Json_null_descriptor null;
    EXPECT_FALSE(null.save("/dev/full"));
}

TEST_F(Files, SaveIntoAMissingDirectoryReturnsFalse) {
    velkin::Json_int_descriptor seven(7);
    // The missing folder is reported through the return value and is not created on the way.
    EXPECT_FALSE(seven.save(path("missing/f.json")));
    EXPECT_FALSE(fs::exists(path("missing")));
    EXPECT_TRUE(entries().empty());
}

TEST_F(Files, SaveOntoADirectoryReturnsFalse) {
    fs::create_directory(path("sub"));
    velkin::Json_int_descriptor seven(7);
    EXPECT_FALSE(seven.save(path("sub")));
    EXPECT_TRUE(fs::is_directory(path("sub")));
    // The failed save leaves no stray file next to the directory either.
    EXPECT_EQ(entries(), std::vector<std::string>{"sub"});
}

TEST_F(Files, AValueThatCannotBeWrittenLeavesAnExistingFileUntouched) {
    put_file(path("f.json"), "{\"x\":1}");
    velkin::Json_object_descriptor doc;
    // Infinity has no JSON form, so writing it throws. Unlike the file errors above, this leaves
    // save as an exception, not as false.
    doc.add_member("x", velkin::Json_float_descriptor(std::numeric_limits<float>::infinity()));
    EXPECT_EQ(outcome([&] { doc.save(path("f.json")); }), not_finite);
    // The old text survives, so the target may not be truncated before the whole value is known to
    // be writable.
    EXPECT_EQ(file_text(path("f.json")), "{\"x\":1}");
    EXPECT_EQ(entries(), std::vector<std::string>{"f.json"});

    velkin::Json_float_descriptor nan(std::nanf(""));
    EXPECT_EQ(outcome([&] { nan.save(path("new.json")); }), not_finite);
    // With no earlier file there must be none afterwards: not even an empty one may appear.
    EXPECT_FALSE(fs::exists(path("new.json")));
}

TEST_F(Files, LoadOfAMissingFileReturnsFalseAndChangesNothing) {
    velkin::Json_int_descriptor number(5);
    EXPECT_FALSE(number.load(path("absent.json")));
    // Here the parent folders are missing as well, which counts as the same failure as a missing
    // file.
    EXPECT_FALSE(number.load(path("absent/dir/f.json")));
    EXPECT_EQ(number.value, 5);
    velkin::Json_null_descriptor null;
    EXPECT_FALSE(null.load(path("absent.json")));
}

TEST_F(Files, LoadOfADirectoryReturnsFalse) {
    velkin::Json_list_descriptor list;
    list.from_json("[1]");
    // On POSIX systems a directory can often be opened for reading and fails only when read. That
    // must still end in false, before the list is cleared.
    EXPECT_FALSE(list.load(dir_.string()));
    EXPECT_EQ(list.to_json(), "[1]");
}

TEST_F(Files, LoadIgnoresTextAfterTheValue) {
    put_file(path("f.json"), "[1, 2]\n trailing");
    velkin::Json_list_descriptor list;
    EXPECT_TRUE(list.load(path("f.json")));
    EXPECT_EQ(list.to_json(), "[1,2]");
}

TEST_F(Files, LoadPassesReaderErrorsOutAndReleasesTheFile) {
    put_file(path("bad.json"), "[1,\n2,\n x]");
    velkin::Json_list_descriptor list;
    // The exception is caught by hand because its position is checked as well as its message.
    try {
        list.load(path("bad.json"));
        ADD_FAILURE() << "no exception";
    } catch (const velkin::Read_runtime_error& e) {
        EXPECT_EQ(e.what(), what::parse_json);
        EXPECT_EQ(e.position.offset, 8u);
        EXPECT_EQ(e.position.line, 3u);
        EXPECT_EQ(e.position.column, 2u);
    }
    // As with from_json, the items read before the error remain.
    EXPECT_EQ(list.to_json(), "[1,2]");
    EXPECT_TRUE(fs::remove(path("bad.json")));
    put_file(path("bad.json"), "[3]");
    EXPECT_TRUE(list.load(path("bad.json")));
    // The second load starts the list afresh: the 1 and 2 left by the failed one are gone, not
    // extended to [1,2,3].
    EXPECT_EQ(list.to_json(), "[3]");
}

TEST_F(Files, AnEmptyFileIsNoValue) {
    put_file(path("empty.json"), "");
    velkin::Json_variant_descriptor v;
    // The file exists and opens, so this is a reading error and throws, whereas a missing file
    // returns false.
    EXPECT_EQ(outcome([&] { v.load(path("empty.json")); }), parse_json);
    velkin::Json_null_descriptor null;
    // The error depends on the descriptor: the null reader reports its own message for the empty
    // word.
    EXPECT_EQ(outcome([&] { null.load(path("empty.json")); }), to_null);
}

}  // namespace
