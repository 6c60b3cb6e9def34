// The text helpers that the core and the bindings share: the ASCII check
// over every length the vector, word and byte steps split differently, and
// the UTF-8 encoding of a code point at each boundary of its forms.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "velkin/detail/text/scan.hpp"
#include "velkin/detail/text/utf8.hpp"

namespace {

using velkin::detail::is_ascii;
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

}  // namespace
