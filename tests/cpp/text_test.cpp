// The text helpers that the core and the bindings share: the ASCII check
// over every length the vector, word and byte steps split differently, and
// the UTF-8 encoding of a code point at each boundary of its forms, and its
// strict decoding: every code point, and every three-byte form at each place
// of a block of eight three-byte characters.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velkin/detail/text/scan.hpp"
#include "velkin/detail/text/utf8.hpp"

namespace {

using velkin::detail::decode_utf8;
using velkin::detail::is_ascii;
using velkin::detail::is_valid_utf8;
using velkin::detail::put_utf8;

// Each length from empty to past the 64-byte step, with no high byte, then
// with one at each position: the check looks at every byte.
TEST(Is_ascii, finds_a_high_byte_at_any_position_of_any_length) {
    for (std::size_t length = 0; length <= 80; ++length) {
        std::string text(length, 'a');
        EXPECT_TRUE(is_ascii(text.data(), text.size())) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string high = text;
            high[at] = '\x80';
            EXPECT_FALSE(is_ascii(high.data(), high.size())) << length << " at " << at;
        }
    }
}

struct Encoded {
    unsigned code;
    std::string bytes;
};

class Put_utf8 : public ::testing::TestWithParam<Encoded> {};

TEST_P(Put_utf8, writes_the_shortest_form) {
    char out[4];
    std::size_t written = put_utf8(GetParam().code, out);
    EXPECT_EQ(std::string(out, written), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(FormBoundaries, Put_utf8,
                         ::testing::Values(Encoded{0x00, std::string(1, '\0')},
                                           Encoded{0x7F, "\x7F"},
                                           Encoded{0x80, "\xC2\x80"},
                                           Encoded{0x7FF, "\xDF\xBF"},
                                           Encoded{0x800, "\xE0\xA0\x80"},
                                           Encoded{0xD7FF, "\xED\x9F\xBF"},
                                           Encoded{0xE000, "\xEE\x80\x80"},
                                           Encoded{0xFFFF, "\xEF\xBF\xBF"},
                                           Encoded{0x10000, "\xF0\x90\x80\x80"},
                                           Encoded{0x10FFFF, "\xF4\x8F\xBF\xBF"}));

const unsigned char* bytes_of(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Nine of each character: for a three-byte one, a block of eight and one
// more.
TEST(Decode_utf8, gives_back_every_code_point) {
    for (unsigned code = 0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        char one[4];
        std::string text;
        for (int i = 0; i < 9; ++i) text.append(one, put_utf8(code, one));
        const unsigned char* end = bytes_of(text) + text.size();
        ASSERT_TRUE(is_valid_utf8(text)) << code;
        std::vector<std::uint32_t> wide(9);
        ASSERT_EQ(decode_utf8(bytes_of(text), end, wide.data()), end) << code;
        EXPECT_EQ(wide, std::vector<std::uint32_t>(9, code)) << code;
        if (code > 0xFFFF) continue;
        std::vector<std::uint16_t> narrow(9);
        ASSERT_EQ(decode_utf8(bytes_of(text), end, narrow.data()), end) << code;
        EXPECT_EQ(narrow, std::vector<std::uint16_t>(9, static_cast<std::uint16_t>(code))) << code;
    }
}

// Each lead 0xE0-0xEF with every pair of bytes after it, in a run of valid
// three-byte characters at a place of its block that the last byte picks:
// taken when it is strict UTF-8 (two continuation bytes, neither overlong
// nor a surrogate), else the decoder stops at its lead.
TEST(Decode_utf8, takes_a_three_byte_form_anywhere_in_a_run_only_when_strict) {
    std::string run;
    for (int i = 0; i < 17; ++i) run += "\xE6\x97\xA5";  // U+65E5
    for (unsigned lead = 0xE0; lead <= 0xEF; ++lead) {
        for (unsigned second = 0; second < 256; ++second) {
            for (unsigned third = 0; third < 256; ++third) {
                const std::size_t place = third % 9;
                std::string text = run;
                text[3 * place] = static_cast<char>(lead);
                text[3 * place + 1] = static_cast<char>(second);
                text[3 * place + 2] = static_cast<char>(third);
                const unsigned code = (lead & 0x0F) << 12 | (second & 0x3F) << 6 | (third & 0x3F);
                const bool strict = (second & 0xC0) == 0x80 && (third & 0xC0) == 0x80 && code >= 0x800 &&
                                    !(code >= 0xD800 && code <= 0xDFFF);
                const unsigned char* begin = bytes_of(text);
                const unsigned char* end = begin + text.size();
                std::vector<std::uint16_t> out(17);
                const unsigned char* stop = decode_utf8(begin, end, out.data());
                ASSERT_EQ(decode_utf8(begin, end, nullptr), stop);
                if (!strict) {
                    ASSERT_EQ(stop, begin + 3 * place) << lead << ' ' << second << ' ' << third;
                    continue;
                }
                ASSERT_EQ(stop, end) << lead << ' ' << second << ' ' << third;
                std::vector<std::uint16_t> expected(17, 0x65E5);
                expected[place] = static_cast<std::uint16_t>(code);
                ASSERT_EQ(out, expected) << lead << ' ' << second << ' ' << third;
            }
        }
    }
}

// The text ends inside a longer run in memory: nothing past its end is
// taken or written, and a character cut by the end stops the decoder.
TEST(Decode_utf8, takes_nothing_past_the_end_of_a_run_that_goes_on_in_memory) {
    std::string run;
    for (int i = 0; i < 30; ++i) run += "\xE6\x97\xA5";  // U+65E5
    const unsigned char* begin = bytes_of(run);
    for (std::size_t size = 0; size <= run.size(); ++size) {
        const std::size_t whole = size / 3;
        std::vector<std::uint16_t> out(whole + 8, 0xFFFF);
        ASSERT_EQ(decode_utf8(begin, begin + size, out.data()), begin + 3 * whole) << size;
        ASSERT_EQ(decode_utf8(begin, begin + size, nullptr), begin + 3 * whole) << size;
        std::vector<std::uint16_t> expected(whole, 0x65E5);
        expected.resize(whole + 8, 0xFFFF);
        ASSERT_EQ(out, expected) << size;
    }
}

}  // namespace
