// The number conversions against std::from_chars, bit for bit: the forms
// converted in place (up to 18 digits of an int, up to 19 significant digits
// and a decimal exponent within +-27 of a double) give what from_chars gives,
// and every other text what it gave before.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "velkin/detail/text/number_text.hpp"

namespace {

using velkin::detail::parse_double;
using velkin::detail::parse_int64;

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// What from_chars makes of the whole text: false for a text it does not use
// whole or finds out of range.
bool from_chars_double(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
    return ec == std::errc() && ptr == end && !text.empty();
}

void expect_as_from_chars(const std::string& text) {
    double expected = 0;
    double got = 0;
    const bool expected_ok = from_chars_double(text, expected);
    const bool got_ok = parse_double(text, got);
    ASSERT_EQ(got_ok, expected_ok) << text;
    if (expected_ok) {
        ASSERT_EQ(bits_of(got), bits_of(expected)) << text << " " << got << " " << expected;
    }
}

class Double_text : public ::testing::TestWithParam<const char*> {};

TEST_P(Double_text, converts_as_from_chars) { expect_as_from_chars(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Forms, Double_text,
    ::testing::Values(
        // signs, dots and zeros
        "0", "-0", "0.0", "-0.0", "-0e5", "0e-27", "-0.000", "00012.5000", "1.", "-1.", ".5", "-.5",
        ".", "-", "-.", "", "1e", "1e+", "1e-", "1.e3", ".e3", "1..2", "1.2.3", "+1", "1e5.", "e5",
        "1E+05", "1e-05", "1e0027", "1e00027", "1a", "--1",
        // the edges of the exact exponents and of 19 significant digits
        "1e27", "1e-27", "1e28", "1e-28", "9999999999999999999e27", "9999999999999999999e-27",
        "1234567890123456789", "12345678901234567890", "0.0000000001234567890123456789",
        "1844674407370955161.5", "18446744073709551615", "0.1", "0.2", "0.3", "2.5e-3",
        // the largest exact integers and the ties past them, to even
        "9007199254740992", "9007199254740993", "9007199254740994", "9007199254740995",
        "18014398509481986", "18014398509481990", "-9007199254740993", "900719925474099.3e1",
        "4503599627370496.5", "4503599627370497.5", "1e22", "1e23", "9.999999999999999e22",
        // values past single precision, where the caller refuses a float
        "3.4028235e38", "3.4028236e38", "1e38", "1e39", "-1e39", "1.17549435e-38", "1e-45",
        // long texts and large exponents, left to from_chars
        "123456789012345678901234567890", "1e308", "1.7976931348623157e308", "5e-324", "1e-310"));

// Random decimals over the whole exact range, and printed doubles.
TEST(Double_text_random, converts_as_from_chars) {
    std::mt19937_64 random(20270104);
    char text[64];
    for (int i = 0; i < 200000; ++i) {
        if (i % 3 == 2) {
            // Printed doubles of moderate size, as coordinates and prices come.
            const double value = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 80) - 100);
            std::snprintf(text, sizeof text, "%.*g", static_cast<int>(random() % 4) + 15, value);
        } else if (i % 3 == 1) {
            double value;
            std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            if (!(value == value) || value - value != 0) continue;
            std::snprintf(text, sizeof text, "%.*g", static_cast<int>(random() % 19) + 1, value);
        } else {
            const int digits = static_cast<int>(random() % 19) + 1;
            std::string number = random() % 2 ? "-" : "";
            std::string significand = std::to_string(random() % 10'000'000'000'000'000'000ULL);
            significand = significand.substr(0, static_cast<std::size_t>(digits));
            const std::size_t point = random() % (significand.size() + 1);
            number += significand.substr(0, point) + "." + significand.substr(point);
            const int exponent = static_cast<int>(random() % 61) - 30;
            std::snprintf(text, sizeof text, "%se%d", number.c_str(), exponent);
        }
        expect_as_from_chars(text);
    }
}

// The scan of a number token in a longer text (most tokens, which the
// word-at-a-time forms take) reads what the general scan reads, field for
// field, whatever follows the token.
void expect_scan_as_general(const std::string& token, const std::string& after) {
    using velkin::detail::Decimal;
    const std::string text = token + after + std::string(48, ' ');
    const char* end = text.data() + text.size();
    bool fast_float = false;
    bool general_float = false;
    Decimal fast;
    Decimal general;
    const char* fast_end = velkin::detail::scan_any_number(text.data(), end, fast_float, fast);
    const char* general_end = velkin::detail::scan_number_general(text.data(), end, general_float, general);
    const std::string where = token + after;
    ASSERT_EQ(fast_end - text.data(), general_end - text.data()) << where;
    ASSERT_EQ(fast_float, general_float) << where;
    ASSERT_EQ(fast.negative, general.negative) << where;
    ASSERT_EQ(fast.exact, general.exact) << where;
    ASSERT_EQ(fast.significant_digits, general.significant_digits) << where;
    ASSERT_EQ(fast.significand, general.significand) << where;
    ASSERT_EQ(fast.exponent, general.exponent) << where;
}

class Number_scan : public ::testing::TestWithParam<const char*> {};

TEST_P(Number_scan, reads_as_the_general_scan) {
    for (const char* after : {"", ",", "]", "}", " ", "\n", ".", "..5", "e", "E+3", "e-7", "x", "-", "+", "0"})
        expect_scan_as_general(GetParam(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Number_scan,
    ::testing::Values(
        "0", "-0", "7", "-7", "0.5", "-0.5", "00.5", "01", "10", "1.", "-1.", ".5", "-.5", "-", "1.0",
        "-65.613616999999977", "43.420273000000009", "-65.625", "123456.789", "1.5e3", "1.05",
        "-3.000001", "0.000123", "10.0000000000000000001",
        // the lengths of the word-sized runs on each side of the dot, and 19 digits in all
        "1234567", "12345678", "123456789", "123456789012345", "1234567890123456",
        "12345678901234567", "1234567890123456789", "12345678901234567890",
        "1.2345678", "1.23456789", "1.234567890123456", "1.2345678901234567", "1234.567890123456789",
        "1234.5678901234567890", "12345678.12345678901", "12345678.123456789012",
        "123456789012345.1234", "123456789012345.12345", "-9999999999999999999", "-999999999999999.9999"));

TEST(Number_scan_random, reads_as_the_general_scan) {
    std::mt19937_64 random(20270104);
    for (int i = 0; i < 100000; ++i) {
        std::string token = random() % 2 ? "-" : "";
        token += std::to_string(random() % 10'000'000'000'000'000'000ULL).substr(0, random() % 20 + 1);
        if (random() % 4 != 0) {
            token += ".";
            token += std::to_string(random()).substr(0, random() % 21);
        }
        if (random() % 8 == 0) token += random() % 2 ? "e-12" : "E5";
        expect_scan_as_general(token, random() % 2 ? "," : "]");
    }
}

// What from_chars makes of the whole text as an int64.
bool from_chars_int64(const std::string& text, std::int64_t& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

class Int_text : public ::testing::TestWithParam<const char*> {};

TEST_P(Int_text, converts_as_from_chars) {
    const std::string text = GetParam();
    std::int64_t expected = 0;
    std::int64_t got = 0;
    const bool expected_ok = from_chars_int64(text, expected);
    ASSERT_EQ(parse_int64(text, got), expected_ok) << text;
    if (expected_ok) {
        EXPECT_EQ(got, expected) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Int_text,
    ::testing::Values("0", "-0", "7", "-7", "", "-", "+1", "1a", "a1", "--1", "1-", "1.0",
                      "999999999999999999", "-999999999999999999", "1000000000000000000",
                      "9223372036854775807", "-9223372036854775808", "9223372036854775808",
                      "-9223372036854775809", "18446744073709551616", "0000000000000000000001",
                      "-000000000000000000009223372036854775808", "99999999999999999999"));

}  // namespace
