// Strict UTF-8, as Python's decoder takes it: no overlong forms, no
// surrogates, nothing past U+10FFFF, no sequence cut short.
#pragma once

#include <cstddef>
#include <string_view>

#include "velkin/detail/text/scan.hpp"

namespace velkin::detail {

inline bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    if (is_ascii(text.data(), text.size())) return true;
    while (p != end) {
        unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t follow;
        unsigned low = 0x80, high = 0xBF;  // the range of the byte after the lead
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= follow) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= follow; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += follow + 1;
    }
    return true;
}

}  // namespace velkin::detail
