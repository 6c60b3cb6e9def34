// The token readers and the bool, int, float and string descriptors.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "test_support.hpp"
#include "velkin/velkin.hpp"
#include "velkin/detail/text/utf8.hpp"

namespace {

using namespace velkin_test;
using namespace std::string_literals;
using velkin::Json_descriptor;

// Marks a case whose stopping point is not checked.
const std::string any_rest = "\x01*";

// Copying the bytes gives the exact pattern, so a caller can tell -0 from 0, which compare equal
// as floats.
std::uint32_t bits_of(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The tables below hold values past 32 bits, such as 3000000000, and these need a 64-bit field to
// come through unchanged.
static_assert(std::is_same_v<decltype(velkin::Json_int_descriptor::value), std::int64_t>,
              "integers are 64-bit");
// The expected texts and the refusal of 1e39 further down hold only while the stored type is
// float; a double would take 1e39.
static_assert(std::is_same_v<decltype(velkin::Json_float_descriptor::value), float>,
              "floats are stored in single precision");

// ------------------------------------------------------------ read_bool

struct Bool_case {
    std::string input;
    std::string result;  // "true", "false" or the failure
    // What the stream still holds after the call, on failure too. The descriptor tests ignore this
    // column, as their memory path has no stream to inspect.
    std::string rest;
};

// Whitespace counts for nothing, even inside a word: "fa lse," reads as false and leaves ",".
// Spaces after the word are taken as well, so "0 ]" leaves "]". A comma, bracket or quote ends the
// word and stays unread, while other characters join it: "tr ue x" becomes one unknown word, and
// "truee" fails although it begins with "true".
const std::vector<Bool_case> bool_cases = {
    {"true", "true", ""},
    {"True", "true", ""},
    {"1", "true", ""},
    {"false", "false", ""},
    {"False", "false", ""},
    {"0", "false", ""},
    {"  true  ]", "true", "]"},
    {"\n1\n", "true", ""},
    {"fa lse,", "false", ","},
    {"t r u e", "true", ""},
    {"true,1", "true", ",1"},
    {"0 ]", "false", "]"},
    {"false\"x\"", "false", "\"x\""},
    {"", to_bool, ""},
    {"   ", to_bool, ""},
    {",", to_bool, ","},
    {"yes", to_bool, ""},
    {"no ]", to_bool, "]"},
    {"null", to_bool, ""},
    {"FALSE", to_bool, ""},
    {"TRUE", to_bool, ""},
    {"00", to_bool, ""},
    {"01", to_bool, ""},
    {"truee", to_bool, ""},
    {"t", to_bool, ""},
    {"falsefalse", to_bool, ""},
    {"tr ue x", to_bool, ""},
    {"\"true\"", to_bool, "\"true\""},
};

TEST(ReadBool, AcceptsSixWordsAndStopsAfterTheWord) {
    for (const Bool_case& c : bool_cases) {
        SCOPED_TRACE("input: " + c.input);
        std::istringstream is(c.input);
        bool value = false;
        std::string got = outcome([&] { value = velkin::read_bool(is); });
        // Success is turned into the word that was read, so one column of the table can hold
        // either a value or a failure message.
        if (got == "ok") got = value ? "true" : "false";
        EXPECT_EQ(got, c.result);
        // rest_of empties the stream, so it has to come after the read. It goes straight to the
        // stream buffer, so it works even when the reader has set eofbit or failbit, and it keeps
        // whitespace.
        EXPECT_EQ(rest_of(is), c.rest);
    }
}

// ------------------------------------------------------------ read_int

struct Int_case {
    std::string input;
    // Looked at only when error is empty; the failing rows put 0 here as a filler.
    std::int64_t value;
    std::string error;  // empty when the read succeeds
    std::string rest;
};

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
// Taken from numeric_limits because -9223372036854775808 is not a single literal in C++: it is a
// minus applied to 9223372036854775808, which is already too large for the type.
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Leading whitespace is skipped but trailing whitespace stays, unlike in read_bool: "  42 " leaves
// " ". Reading ends at the first character that cannot continue the integer, so "12.7" gives 12
// and leaves ".7". A minus is taken even when no digit follows ("- 5" leaves " 5"), while a plus
// is refused and left in place. A number that overflows is still read to its last digit, so
// "99999999999999999999999," leaves just the comma.
const std::vector<Int_case> int_cases = {
    {"-17", -17, "", ""},
    {"0", 0, "", ""},
    {"  42 ", 42, "", " "},
    {"12abc", 12, "", "abc"},
    {"12.7", 12, "", ".7"},
    {"1e3", 1, "", "e3"},
    {"1-2", 1, "", "-2"},
    {"5,", 5, "", ","},
    {"007", 7, "", ""},
    {"-0", 0, "", ""},
    {"2147483648", 2147483648LL, "", ""},
    {"3000000000", 3000000000LL, "", ""},
    {"-3000000000", -3000000000LL, "", ""},
    {"1700000000123", 1700000000123LL, "", ""},
    {"9223372036854775807", int64_max, "", ""},
    {"-9223372036854775808", int64_min, "", ""},
    {"+5", 0, to_int, "+5"},
    {"abc", 0, to_int, "abc"},
    {"", 0, to_int, ""},
    {"   ", 0, to_int, ""},
    {".5", 0, to_int, ".5"},
    {"\"1\"", 0, to_int, "\"1\""},
    {"-", 0, to_int, ""},
    {"- 5", 0, to_int, " 5"},
    {"-x", 0, to_int, "x"},
    {"--1", 0, to_int, "-1"},
    {"9223372036854775808", 0, to_int, ""},
    {"-9223372036854775809", 0, to_int, ""},
    {"99999999999999999999999,", 0, to_int, ","},
};

TEST(ReadInt, ReadsSixtyFourBitIntegersAndStopsWhereTheNumberEnds) {
    for (const Int_case& c : int_cases) {
        SCOPED_TRACE("input: " + c.input);
        std::istringstream is(c.input);
        // No row expects -1, so a reader that returned without giving a value could not pass, not
        // even on the rows that expect 0.
        std::int64_t value = -1;
        std::string got = outcome([&] { value = velkin::read_int(is); });
        if (c.error.empty()) {
            EXPECT_EQ(got, "ok");
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(got, c.error);
        }
        // Checked after failures too: where a refused read stops is part of what the table pins
        // down.
        EXPECT_EQ(rest_of(is), c.rest);
    }
}

// ------------------------------------------------------------ read_double

struct Double_case {
    std::string input;
    // The compiler turns the literal into a double, and the reader has to arrive at the very same
    // one.
    double value;
    std::string error;
    std::string rest;
};

// Once an "e" has been taken, a digit must follow: "1e" and "1ex" fail instead of giving 1, and
// the second leaves "x". Hexadecimal is not known, so "0x1F" reads as 0 and leaves "x1F". The two
// ends of the range differ: 1e-400 is too small and quietly becomes 0, while 1e400 is an error.
// 1e39 is accepted here although the float descriptor refuses it.
const std::vector<Double_case> double_cases = {
    {".25", 0.25, "", ""},
    {"-1.5e2", -150.0, "", ""},
    {"2.5E-3", 0.0025, "", ""},
    {"1e+10", 1e10, "", ""},
    {"2.5e+3]", 2500.0, "", "]"},
    {"-.5", -0.5, "", ""},
    {"7.", 7.0, "", ""},
    {"1e3", 1000.0, "", ""},
    {"1E5x", 100000.0, "", "x"},
    {"42", 42.0, "", ""},
    {"  3.25 ,", 3.25, "", " ,"},
    {"0.1", 0.1, "", ""},
    {"12abc", 12.0, "", "abc"},
    {"1.5.3", 1.5, "", ".3"},
    {"0x1F", 0.0, "", "x1F"},
    {"1e39", 1e39, "", ""},
    {"1e-320", 1e-320, "", ""},
    {"1e-400", 0.0, "", ""},
    {"1.7976931348623157e308", 1.7976931348623157e308, "", ""},
    {"123456789012345678901234567890", 1.2345678901234568e29, "", ""},
    {"inf", 0, to_double, "inf"},
    {"nan", 0, to_double, "nan"},
    {"+1", 0, to_double, "+1"},
    {"e5", 0, to_double, "e5"},
    {"abc", 0, to_double, "abc"},
    {"", 0, to_double, ""},
    {"   ", 0, to_double, ""},
    {"-", 0, to_double, ""},
    {".", 0, to_double, ""},
    {"-.", 0, to_double, ""},
    {"1e", 0, to_double, ""},
    {"1.5e", 0, to_double, ""},
    {"1e+", 0, to_double, ""},
    {"1ex", 0, to_double, "x"},
    {"1e400", 0, to_double, ""},
    {"-1e400", 0, to_double, ""},
};

TEST(ReadDouble, ReadsNumbersWithExponentsAndStopsWhereTheNumberEnds) {
    for (const Double_case& c : double_cases) {
        SCOPED_TRACE("input: " + c.input);
        std::istringstream is(c.input);
        double value = -1;
        std::string got = outcome([&] { value = velkin::read_double(is); });
        if (c.error.empty()) {
            EXPECT_EQ(got, "ok");
            // An exact comparison with no tolerance, so a result that is off by one in the last
            // bit fails.
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(got, c.error);
        }
        EXPECT_EQ(rest_of(is), c.rest);
    }
}

// This needs a test of its own because -0.0 == 0.0 holds: the comparison in the table above would
// accept a lost sign, and only signbit shows it.
TEST(ReadDouble, UnderflowKeepsTheSign) {
    std::istringstream positive("1e-400"), negative("-1e-400");
    double p = velkin::read_double(positive);
    double n = velkin::read_double(negative);
    EXPECT_EQ(p, 0.0);
    EXPECT_FALSE(std::signbit(p));
    EXPECT_EQ(n, 0.0);
    EXPECT_TRUE(std::signbit(n));
}

// ------------------------------------------------------------ read_string

struct String_case {
    std::string input;
    std::string value;
    std::string error;
    // Holds any_rest where the message matters but the stopping point is left open.
    std::string rest;
};

const std::vector<String_case> string_cases = {
    // Plain literals.
    {R"("ab")", "ab", "", ""},
    {"  \"a b\" , x", "a b", "", " , x"},
    {R"("")", "", "", ""},
    {R"("abc" "def")", "abc", "", R"( "def")"},
    {"\"x\"\"y\"", "x", "", "\"y\""},
    {"\"a\nb\tc\"", "a\nb\tc", "", ""},
    {"\"\xc3\xa9t\xc3\xa9\"", "\xc3\xa9t\xc3\xa9", "", ""},
    {"\"a\0b\""s, "a\0b"s, "", ""},
    {"\"\x80\xff\x01\"", "\x80\xff\x01", "", ""},
    // The escapes of C and JSON.
    {R"("\"")", "\"", "", ""},
    {R"("ab\"cd")", "ab\"cd", "", ""},
    {R"("\'")", "'", "", ""},
    {R"("\?")", "?", "", ""},
    {R"("\\")", "\\", "", ""},
    {R"("\/")", "/", "", ""},
    {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v", "", ""},
    {R"("a\tb")", "a\tb", "", ""},
    {R"("0123456789abcdef\n0123456789")", "0123456789abcdef\n0123456789", "", ""},
    {R"("\x41\x4A")", "AJ", "", ""},
    {R"("\x00")", "\0"s, "", ""},
    {R"("\xFF")", "\xff", "", ""},
    {R"("\101")", "A", "", ""},
    {R"("\000")", "\0"s, "", ""},
    {R"("\377")", "\xff", "", ""},
    {R"("\777")", "\xff", "", ""},
    {R"("\189")", "\x89", "", ""},
    {R"("\u0041")", "A", "", ""},
    {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9", "", ""},
    {R"("\u20AC")", "\xe2\x82\xac", "", ""},
    {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80", "", ""},
    {R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80!", "", ""},
    {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf", "", ""},
    {R"("\uD800\uDC00")", "\xf0\x90\x80\x80", "", ""},
    {R"("\u0000")", "\0"s, "", ""},
    {R"("\u007f\u0080\u07FF\u0800\uFFFF")",
     "\x7f"
     "\xc2\x80"
     "\xdf\xbf"
     "\xe0\xa0\x80"
     "\xef\xbf\xbf",
     "", ""},
    // Escapes that are refused.
    {R"("\x4a")", "", bad_escape, "\""},
    {R"("\x:1")", "", bad_escape, "\""},
    {R"("\X41")", "", bad_escape, "41\""},
    {R"("\1")", "", bad_escape, ""},
    {R"("\0a1")", "", bad_escape, "1\""},
    {R"("\z")", "", bad_escape, "\""},
    {R"("\e")", "", bad_escape, "\""},
    {R"("\ ")", "", bad_escape, "\""},
    {"\"\\\xc3\xa9\"", "", bad_escape, any_rest},
    {R"("\U0041")", "", bad_escape, "0041\""},
    // Surrogate escapes that are not a high one followed by a low one.
    {R"("\uD800")", "", lone_surrogate(R"(\uD800)"), any_rest},
    {R"("\ud800")", "", lone_surrogate(R"(\uD800)"), any_rest},
    {R"("\uD800x")", "", lone_surrogate(R"(\uD800)"), any_rest},
    {R"("\uDC00")", "", lone_surrogate(R"(\uDC00)"), any_rest},
    {R"("a\udfff")", "", lone_surrogate(R"(\uDFFF)"), any_rest},
    {R"("\uDE00\uD83D")", "", lone_surrogate(R"(\uDE00)"), any_rest},
    {R"("\uD83D\u0041")", "", lone_surrogate(R"(\uD83D)"), any_rest},
    {R"("\uDBFF\uE000")", "", lone_surrogate(R"(\uDBFF)"), any_rest},
    {R"("\uD83D\n")", "", lone_surrogate(R"(\uD83D)"), any_rest},
    {R"("\uD83D\uD83D")", "", lone_surrogate(R"(\uD83D)"), any_rest},
    {R"("\uD83D\u12G4")", "", bad_escape, any_rest},
    {R"("\u12")", "", bad_escape, any_rest},
    {R"("\u12G4")", "", bad_escape, any_rest},
    {R"("\u-123")", "", bad_escape, any_rest},
    // End of input inside the literal or an escape.
    {"\"abc", "", to_string, ""},
    {"\"", "", to_string, ""},
    {"\"0123456789abcdefghij", "", to_string, ""},
    {"\"ab\\", "", to_string, ""},
    {"\"ab\\n", "", to_string, ""},
    {"\"\\u00", "", to_string, ""},
    {"\"\\x4", "", to_string, ""},
    {"\"\\1", "", to_string, ""},
    {"\"\\12", "", to_string, ""},
    {"\"\\uD83D", "", to_string, ""},
    {"\"\\uD83D\\", "", to_string, ""},
    {"\"\\uD83D\\u", "", to_string, ""},
    {"\"\\uD83D\\uDE0", "", to_string, ""},
    // Not a string literal.
    {"'a'", "", to_string, "'a'"},
    {"", "", to_string, ""},
    {"abc", "", to_string, "abc"},
    {"   x", "", to_string, "x"},
    {"null", "", to_string, "null"},
};

TEST(ReadString, DecodesEscapesAndStopsAfterTheClosingQuote) {
    for (const String_case& c : string_cases) {
        SCOPED_TRACE("input: " + c.input);
        std::istringstream is(c.input);
        // No row expects this text, so a value that was never assigned cannot pass for a decoded
        // one.
        std::string value = "unset";
        std::string got = outcome([&] { value = velkin::read_string(is); });
        if (c.error.empty()) {
            EXPECT_EQ(got, "ok");
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(got, c.error);
        }
        if (c.rest != any_rest) {
            EXPECT_EQ(rest_of(is), c.rest);
        }
    }
}

// Every character of the Basic Multilingual Plane as a \u escape, in both
// cases, five in a row (a block of four the reader takes at once, and one
// more), and a pair of each high surrogate with a low one among them.
TEST(ReadString, DecodesEveryUnicodeEscapeInARun) {
    auto escape = [](unsigned code, const char* digits) {
        std::string text = "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) text.push_back(digits[(code >> shift) & 0xF]);
        return text;
    };
    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        std::string expected;
        // A high surrogate has no character of its own, so it is tested as the first half of a
        // pair.
        if (code >= 0xD800 && code <= 0xDBFF) {
            // The low ten bits of the high surrogate select its partner, so the loop also passes
            // through every low surrogate once. For 0xD83D the partner is 0xDC3D, and the pair
            // stands for 0x1F43D.
            const unsigned low = 0xDC00 + (code & 0x3FF);
            char one[4];
            // put_utf8 fills the buffer and returns the number of bytes written, at most four for
            // UTF-8; that count becomes the length of the string.
            expected.assign(one, velkin::detail::put_utf8(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00), one));
            expected = "\xE6\x97\xA5" + expected + "\xE6\x97\xA5";
            for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
                velkin::Json_string_descriptor d;
                d.from_json("\"\\u65e5" + escape(code, digits) + escape(low, digits) + "\\u65e5\"");
                // ASSERT rather than EXPECT, so a broken decoder stops at the first bad code
                // instead of reporting tens of thousands. The code is printed in decimal.
                ASSERT_EQ(d.value, expected) << code;
            }
            continue;
        }
        // Low surrogates were already used as second halves above; on their own they are refused,
        // which string_cases checks.
        if (code >= 0xDC00 && code <= 0xDFFF) continue;
        char one[4];
        // The length has to be passed along: code 0 encodes to a single zero byte, which would
        // otherwise be taken for the end of the string.
        const std::string character(one, velkin::detail::put_utf8(code, one));
        for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
            std::string text = "\"", value;
            for (int i = 0; i < 5; ++i) {
                text += escape(code, digits);
                value += character;
            }
            velkin::Json_string_descriptor d;
            d.from_json(text + "\"");
            ASSERT_EQ(d.value, value) << code;
        }
    }
}

// ------------------------------------------------------------ stream state

TEST(TokenReaders, ReachingTheEndOfInputSetsEofbitAsStdWsDoes) {
    // The number and word readers have to look for one more character to know that the token is
    // over, and here that look meets the end of the input. The two spaces after the string literal
    // show whether its reader goes on past the quote.
    std::istringstream a("42"), b("2.5"), c("true"), d("\"s\"  ");
    velkin::read_int(a);
    velkin::read_double(b);
    velkin::read_bool(c);
    velkin::read_string(d);
    EXPECT_TRUE(a.eof());
    EXPECT_TRUE(b.eof());
    EXPECT_TRUE(c.eof());
    // The closing quote ends the literal: nothing after it is looked at.
    EXPECT_FALSE(d.eof());
    // Trailing whitespace is still there, so whoever reads next has to skip it.
    EXPECT_EQ(rest_of(d), "  ");
}

TEST(TokenReaders, ErrorsFromAStreamCarryTheOffset) {
    // The three spaces make the offset meaningful: 3 is the place of the offending "a", not the
    // start of the input.
    std::istringstream is("   abc");
    try {
        velkin::read_int(is);
        // Without this line, a read that threw nothing would skip the checks in the handler and
        // the test would pass.
        ADD_FAILURE() << "no exception";
    } catch (const velkin::Read_logic_error& e) {
        EXPECT_EQ(e.what(), what::to_int);
        EXPECT_EQ(e.position.offset, 3u);
        // For a stream only the offset is filled in; line and column are expected to stay 0.
        EXPECT_EQ(e.position.line, 0u);
        EXPECT_EQ(e.position.column, 0u);
    }
}

// ------------------------------------------------------------ descriptors read

class ScalarDescriptors : public ::testing::TestWithParam<Path> {};

TEST_P(ScalarDescriptors, BoolReadsLikeReadBoolAndKeepsItsValueOnFailure) {
    for (const Bool_case& c : bool_cases) {
        SCOPED_TRACE("input: " + c.input);
        // Both starting values are needed: with false alone, a failed read that reset the value to
        // false would look the same as one that left it untouched.
        for (bool start : {false, true}) {
            velkin::Json_bool_descriptor d(start);
            std::string got = outcome([&] { read_text(d, c.input, GetParam()); });
            if (got == "ok") {
                // If a row that should fail is accepted, c.result holds the failure message and
                // matches neither word, so this comparison catches that as well.
                EXPECT_EQ(d.value ? "true" : "false", c.result);
            } else {
                EXPECT_EQ(got, c.result);
                EXPECT_EQ(d.value, start);
            }
        }
    }
}

TEST_P(ScalarDescriptors, IntReadsLikeReadIntAndKeepsItsValueOnFailure) {
    for (const Int_case& c : int_cases) {
        SCOPED_TRACE("input: " + c.input);
        // No row reads as 99, so finding 99 after a failure means the old value was kept.
        velkin::Json_int_descriptor d(99);
        std::string got = outcome([&] { read_text(d, c.input, GetParam()); });
        if (c.error.empty()) {
            EXPECT_EQ(got, "ok");
            EXPECT_EQ(d.value, c.value);
        } else {
            EXPECT_EQ(got, c.error);
            EXPECT_EQ(d.value, 99);
        }
    }
}

TEST_P(ScalarDescriptors, StringReadsLikeReadStringAndKeepsItsValueOnFailure) {
    for (const String_case& c : string_cases) {
        SCOPED_TRACE("input: " + c.input);
        velkin::Json_string_descriptor d("keep");
        std::string got = outcome([&] { read_text(d, c.input, GetParam()); });
        if (c.error.empty()) {
            EXPECT_EQ(got, "ok");
            EXPECT_EQ(d.value, c.value);
        } else {
            EXPECT_EQ(got, c.error);
            EXPECT_EQ(d.value, "keep");
        }
    }
}

struct Float_read_case {
    std::string input;
    std::string written;  // the text written afterwards, or the failure
};

// The limits lie where float rounding puts them. 16777217 is 2^24 + 1, halfway between two floats,
// and goes to the even one, 16777216. 3.40282356e38 is still nearer to the largest float and is
// rounded down to it, but 3.4028236e38 is past the halfway point and is refused. Values that are
// too small become 0 and keep their sign.
TEST_P(ScalarDescriptors, FloatNarrowsToSinglePrecisionAndRefusesWhatDoesNotFit) {
    const std::string to_double_error = to_double;
    const Float_read_case cases[] = {
        {"0.1", "0.1"},
        {"3.14159265", "3.1415927"},
        {"2.5e3", "2500"},
        {"2.5E+3 ,", "2500"},
        {"  .5 ", "0.5"},
        {"7", "7"},
        {"1234567", "1.234567e+06"},
        {"16777217", "1.6777216e+07"},
        {"-0.0", "-0"},
        {"-0", "-0"},
        {"1e-45", "1e-45"},
        {"1e-50", "0"},
        {"1e-400", "0"},
        {"-1e-400", "-0"},
        {"3.4028235e38", "3.4028235e+38"},
        {"-3.4028235e38", "-3.4028235e+38"},
        {"3.40282356e38", "3.4028235e+38"},
        {"3.4028236e38", to_double_error},
        {"1e39", to_double_error},
        {"-1e39", to_double_error},
        {"3.5e38", to_double_error},
        {"1e400", to_double_error},
        {"inf", to_double_error},
        {"nan", to_double_error},
        {"-", to_double_error},
        {".", to_double_error},
        {"1e", to_double_error},
        {"\"1\"", to_double_error},
        {"", to_double_error},
    };
    for (const Float_read_case& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        velkin::Json_float_descriptor d(9.5f);
        std::string got = outcome([&] { read_text(d, c.input, GetParam()); });
        if (got == "ok") {
            // Comparing the written text rather than the number lets the table tell "-0" from "0".
            EXPECT_EQ(d.to_json(), c.written);
        } else {
            EXPECT_EQ(got, c.written);
            EXPECT_EQ(d.value, 9.5f);
        }
    }
}

TEST_P(ScalarDescriptors, FloatStoresSinglePrecision) {
    velkin::Json_float_descriptor d;
    read_text(d, "0.1", GetParam());
    EXPECT_EQ(d.value, 0.1f);
    // The nearest float to 0.1, widened exactly. A value kept in double precision would give 0.1
    // here.
    EXPECT_EQ(static_cast<double>(d.value), 0.10000000149011612);
}

// Every float written reads back to the same bits, on both input paths.
TEST_P(ScalarDescriptors, FiniteFloatsSurviveWriteAndRead) {
    int checked = 0;
    int failures = 0;
    // The counter is 64 bits wide because a 32-bit one could never exceed 0xFFFFFFFF, and the loop
    // would not end. The step samples about 41000 patterns across both signs and all exponents.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 104729u) {
        std::uint32_t b = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &b, sizeof f);
        // Infinities and NaNs are passed over because to_json throws for them.
        if (!std::isfinite(f)) continue;
        ++checked;
        velkin::Json_float_descriptor d(f);
        const std::string text = d.to_json();
        velkin::Json_float_descriptor back;
        read_text(back, text, GetParam());
        // The right-hand side runs only on a mismatch, so failures counts all of them while just
        // the first ten are printed.
        if (bits_of(back.value) != b && ++failures <= 10) {
            ADD_FAILURE() << "bits " << std::hex << b << " wrote " << text << " read back bits "
                          << bits_of(back.value);
        }
    }
    EXPECT_EQ(failures, 0);
    // Guards against a loop that passes without having tested anything, for example if the finite
    // check skipped too much.
    EXPECT_GT(checked, 30000);
}

// Runs each TEST_P of the fixture once per read path, including the one defined further down.
// path_name supplies the suffix of the test names, and googletest allows only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(BothInputs, ScalarDescriptors,
                         ::testing::Values(Path::memory, Path::stream), path_name);

// ------------------------------------------------------------ writers

TEST(ScalarWriters, NewDescriptorsWriteTheirDefaults) {
    EXPECT_EQ(velkin::Json_bool_descriptor().to_json(), "false");
    EXPECT_EQ(velkin::Json_int_descriptor().to_json(), "0");
    EXPECT_EQ(velkin::Json_float_descriptor().to_json(), "0");
    EXPECT_EQ(velkin::Json_string_descriptor().to_json(), "\"\"");
}

TEST(ScalarWriters, BoolAndInt) {
    EXPECT_EQ(velkin::Json_bool_descriptor(true).to_json(), "true");
    EXPECT_EQ(velkin::Json_bool_descriptor(false).to_json(), "false");
    const std::pair<std::int64_t, const char*> ints[] = {
        {0, "0"},
        {-17, "-17"},
        {3000000000LL, "3000000000"},
        {-2147483648LL, "-2147483648"},
        {int64_max, "9223372036854775807"},
        {int64_min, "-9223372036854775808"},
    };
    for (const auto& [value, text] : ints) {
        velkin::Json_int_descriptor d(value);
        EXPECT_EQ(d.to_json(), text);
        std::ostringstream os;
        // json_write has to return the very stream it was given, so that calls can be chained.
        EXPECT_EQ(&d.json_write(os), &os);
        EXPECT_EQ(os.str(), text);
    }
}

// Plain notation is used for exponents from -4 to 5 and scientific notation outside them: 100000
// stays as it is but 1e6 becomes "1e+06", and 0.0001 stays while 0.00001 becomes "1e-05". The
// digits are the fewest that still read back to the same float, hence "3.1415927" for 3.14159265f.
TEST(ScalarWriters, FloatWritesTheShortestTextThatReadsBack) {
    const std::pair<float, const char*> cases[] = {
        {0.1f, "0.1"},
        {0.5f, "0.5"},
        {3.0f, "3"},
        {3.14159265f, "3.1415927"},
        {1234567.0f, "1.234567e+06"},
        {123456.0f, "123456"},
        {100000.0f, "100000"},
        {1e6f, "1e+06"},
        {1e10f, "1e+10"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {-0.0f, "-0"},
        {-2.5f, "-2.5"},
        {16777216.0f, "1.6777216e+07"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::lowest(), "-3.4028235e+38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(velkin::Json_float_descriptor(value).to_json(), text);
    }
}

TEST(ScalarWriters, NonFiniteFloatsAreRefused) {
    const float values[] = {std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float f : values) {
        SCOPED_TRACE(f);
        // The constructor accepts the value; the refusal comes only when it is written.
        velkin::Json_float_descriptor d(f);
        EXPECT_EQ(outcome([&] { d.to_json(); }), not_finite);
        std::ostringstream os;
        EXPECT_EQ(outcome([&] { d.json_write(os); }), not_finite);

        // The error must also come out of a container, here after a valid first item, rather than
        // leave a list with a hole in it.
        velkin::Json_list_descriptor list;
        list.append_item(velkin::Json_int_descriptor(1));
        list.append_item(d);
        EXPECT_EQ(outcome([&] { list.to_json(); }), not_finite);
    }
}

TEST(ScalarWriters, StringEscapesQuotesBackslashesAndControlBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\0"s, R"("\u0000")"},
        {"a\0b"s, R"("a\u0000b")"},
        {"\a\v\x1b", R"("\u0007\u000b\u001b")"},
        {"\x7f", "\"\x7f\""},
        {"/", R"("/")"},
        {"'?", R"("'?")"},
        {"\xc3\xa9\xff\x80", "\"\xc3\xa9\xff\x80\""},
        {"0123456789abcdefghij\"klm", R"("0123456789abcdefghij\"klm")"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(velkin::Json_string_descriptor(value).to_json(), text);
    }
}

TEST_P(ScalarDescriptors, EveryByteSurvivesWriteAndRead) {
    std::string all;
    // The counter is an int because a char cannot reach 256, so the loop would not end.
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    std::vector<std::string> values = {all, all + all};
    // Quotes, backslashes and control bytes at every offset of the first words.
    for (std::size_t n = 0; n < 40; ++n) {
        values.push_back(std::string(n, 'a'));
        // The length of the tail varies with n as well, so the special byte also falls at
        // different distances from the end: for n = 20 there are 2 characters after the quote (20
        // % 9) and 9 after the backslash (20 % 11).
        values.push_back(std::string(n, 'a') + "\"" + std::string(n % 9, 'b'));
        values.push_back(std::string(n, 'a') + "\\" + std::string(n % 11, 'b'));
        values.push_back(std::string(n, 'a') + "\n");
    }
    for (const std::string& value : values) {
        SCOPED_TRACE(value.size());
        velkin::Json_string_descriptor d(value);
        // Starts out non-empty so that the empty string, at n = 0, has to be really read to match.
        velkin::Json_string_descriptor back("x");
        read_text(back, d.to_json(), GetParam());
        EXPECT_EQ(back.value, value);
    }
}

// ------------------------------------------------------------ copies

TEST(ScalarClones, HoldTheSameValueAndAreIndependent) {
    velkin::Json_bool_descriptor b(true);
    velkin::Json_int_descriptor i(-3000000000LL);
    velkin::Json_float_descriptor f(2.5f);
    velkin::Json_string_descriptor s("a\"b");
    struct Case {
        // A reference, so the descriptors above must outlive the table. It also makes the calls
        // below go through the base class, as users of clone() would.
        const Json_descriptor& source;
        const char* written;
        // Both the input for the copy and the text expected back from it, so it has to be in the
        // writer's own form: "0.25", not ".25".
        const char* new_text;
    };
    const Case cases[] = {
        {b, "true", "false"},
        {i, "-3000000000", "1"},
        {f, "2.5", "0.25"},
        {s, R"("a\"b")", R"("changed")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        std::unique_ptr<Json_descriptor> copy = c.source.clone();
        // typeid on a polymorphic object gives its dynamic type, so a clone that came back as
        // another class would be noticed even if it wrote the same text.
        EXPECT_TRUE(typeid(*copy) == typeid(c.source));
        EXPECT_EQ(copy->descriptor_type(), c.source.descriptor_type());
        EXPECT_EQ(copy->to_json(), c.written);
        copy->from_json(c.new_text);
        EXPECT_EQ(copy->to_json(), c.new_text);
        // Has to come after the copy was changed: a value shared between the two would show up
        // here as the new text.
        EXPECT_EQ(c.source.to_json(), c.written);
    }
}

}  // namespace

// The float writer has its own shortest-digits formatter; it must write what
// std::to_chars writes in general format, for floats of every magnitude.
TEST(FloatWriter, WritesWhatToCharsWritesAcrossAllMagnitudes) {
    velkin::Json_float_descriptor f;
    char expected[64];
    int checked = 0;
    // A 64-bit counter, as the upper bound does not fit in 32 bits. The step gives about 214000
    // patterns, of which roughly one in 256 is infinite or NaN, so the count stays above the
    // 200000 demanded at the end.
    for (std::uint64_t bits = 0; bits < 0x100000000ULL; bits += 20011) {
        auto pattern = static_cast<std::uint32_t>(bits);
        // Writes the bits straight into the public field, so the test depends on the writer alone
        // and not on the reader.
        std::memcpy(&f.value, &pattern, sizeof pattern);
        if (!std::isfinite(f.value)) continue;
        // Without a precision argument, to_chars gives the shortest text that reads back. It adds
        // no terminating zero, so the returned end pointer is needed to delimit the result.
        char* end = std::to_chars(expected, expected + sizeof expected, f.value,
                                  std::chars_format::general).ptr;
        ASSERT_EQ(f.to_json(), std::string(expected, end)) << "bits " << std::hex << pattern;
        ++checked;
    }
    EXPECT_GT(checked, 200000);
}
