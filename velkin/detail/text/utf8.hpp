// UTF-8: the encoding of a code point, and the check of strict UTF-8 as
// Python's decoder takes it: no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short.
#pragma once

#include <cstddef>
#include <string_view>

#include "velkin/detail/text/scan.hpp"

namespace velkin::detail {

// Writes the UTF-8 form of `code` (at most U+10FFFF, not a surrogate) at
// `out`, which has room for four bytes; returns the bytes written (1 to 4).
inline std::size_t put_utf8(unsigned code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// Whether `text` is strict UTF-8.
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
