// UTF-8: the encoding of a code point, and the decoding of strict UTF-8 as
// Python's decoder takes it (no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short), to check text or to make a str of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#endif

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

constexpr bool is_surrogate(unsigned code) { return (code & ~0x7FFu) == 0xD800; }

// One UTF-8 sequence: its code point and its length in bytes, 0 when the
// bytes are not strict UTF-8.
struct Utf8_sequence {
    unsigned code;
    unsigned length;
};

// The sequence that begins at `p` (before `end`), by the rules of strict
// UTF-8: a lead byte of 0xC2-0xF4 followed by as many continuation bytes
// (10xxxxxx) as it tells, making neither an overlong form nor a surrogate
// nor a code point past U+10FFFF.
inline Utf8_sequence utf8_sequence_at(const unsigned char* p, const unsigned char* end) {
    const unsigned c = *p;
    if (c < 0x80) return {c, 1};
    auto follows = [&](std::ptrdiff_t i) { return (p[i] & 0xC0) == 0x80; };
    if (c < 0xE0) {
        if (c < 0xC2 || end - p < 2 || !follows(1)) return {0, 0};
        return {(c & 0x1F) << 6 | (p[1] & 0x3Fu), 2};
    }
    if (c < 0xF0) {
        if (end - p < 3 || !follows(1) || !follows(2)) return {0, 0};
        const unsigned code = (c & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        if (code < 0x800 || is_surrogate(code)) return {0, 0};
        return {code, 3};
    }
    if (c > 0xF4 || end - p < 4 || !follows(1) || !follows(2) || !follows(3)) return {0, 0};
    const unsigned code = (c & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
    if (code < 0x10000 || code > 0x10FFFF) return {0, 0};
    return {code, 4};
}

// Where decode_utf8 puts the characters: a pointer to units of one, two or
// four bytes, or nullptr to only check the text.
template <class Char>
inline void put_character(Char*& out, unsigned code) {
    *out++ = static_cast<Char>(code);
}
inline void put_character(std::nullptr_t, unsigned) {}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VELKIN_UTF8_BLOCKS 1

// Whether the processor has SSSE3's byte shuffle (all x86-64 ones of the
// last fifteen years have), which the eight-character blocks below need.
#if defined(__SSSE3__)
inline bool has_byte_shuffle() { return true; }
#else
inline const bool byte_shuffle_found = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
inline bool has_byte_shuffle() { return byte_shuffle_found; }
#endif

// Of the eight characters in the 24 bytes at `at`, as 16-bit lanes: the
// lanes (two bits each of the mask returned) that are three-byte UTF-8 by
// the rule of utf8_sequence_at (the code point neither below U+0800 nor a
// surrogate), and their code points.
__attribute__((target("ssse3"))) inline unsigned strict_three_byte_lanes(const unsigned char* at,
                                                                          __m128i& codes) {
    // Each character's lead and second byte as a 16-bit lane (lead high),
    // its third byte as another: characters 0-4 from the first sixteen
    // bytes, 5-7 from the sixteen that begin at byte 8.
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8));
    const __m128i heads =
        _mm_or_si128(_mm_shuffle_epi8(first, _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, 13, 12, -1, -1, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(second, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, 7, 11, 10, 14, 13)));
    const __m128i lasts =
        _mm_or_si128(_mm_shuffle_epi8(first, _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(second, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1)));
    const __m128i six_bits = _mm_set1_epi16(0x3F);
    const __m128i formed = _mm_and_si128(
        _mm_cmpeq_epi16(_mm_and_si128(heads, _mm_set1_epi16(static_cast<short>(0xF0C0))),
                        _mm_set1_epi16(static_cast<short>(0xE080))),
        _mm_cmpeq_epi16(_mm_and_si128(lasts, _mm_set1_epi16(0xC0)), _mm_set1_epi16(0x80)));
    codes = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(heads, _mm_set1_epi16(0x0F00)), 4),
                                      _mm_slli_epi16(_mm_and_si128(heads, six_bits), 6)),
                         _mm_and_si128(lasts, six_bits));
    // Below U+0800 or a surrogate: the top five bits are 0 or 11011.
    const __m128i top = _mm_and_si128(codes, _mm_set1_epi16(static_cast<short>(0xF800)));
    const __m128i ruled_out = _mm_or_si128(_mm_cmpeq_epi16(top, _mm_setzero_si128()),
                                           _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(ruled_out, formed)));
}

// The leading run of three-byte characters at `p`, of the `n` bytes there,
// checked and decoded to `out` (two-byte units, kept when `keep`) a block of
// eight at a time: of the block that is not all of them, those before the
// first that is not. Returns the bytes taken, a multiple of 3. Reads past
// p + n only within the memory page, and takes nothing from there.
template <bool keep>
__attribute__((target("ssse3"))) std::size_t three_byte_blocks(const unsigned char* p, std::size_t n,
                                                               std::uint16_t* out) {
    // The characters before the first lane not in `strict`; `out` may have
    // no room for all eight lanes.
    auto take_leading = [&](std::size_t taken, unsigned strict, const std::uint16_t* lanes) {
        const std::size_t leading = static_cast<std::size_t>(__builtin_ctz(~strict)) / 2;
        if constexpr (keep)
            for (std::size_t i = 0; i < leading; ++i) out[taken / 3 + i] = lanes[i];
        return taken + 3 * leading;
    };
    alignas(16) std::uint16_t lanes[8];
    std::size_t taken = 0;
    __m128i codes;
    for (; n - taken >= 24; taken += 24) {
        const unsigned strict = strict_three_byte_lanes(p + taken, codes);
        if (strict != 0xFFFF) {
            if constexpr (keep) _mm_store_si128(reinterpret_cast<__m128i*>(lanes), codes);
            return take_leading(taken, strict, lanes);
        }
        if constexpr (keep) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + taken / 3), codes);
    }
#if !defined(VELKIN_NO_OVERREAD)
    // The last characters, fewer than eight, where the 24 bytes from them lie
    // within one memory page: the lanes past the text are not taken. (A
    // check alone does as well one by one.)
    constexpr std::uintptr_t page = 4096;
    const std::size_t rest = n - taken;
    if (keep && rest >= 6 && (reinterpret_cast<std::uintptr_t>(p + taken) & (page - 1)) <= page - 24) {
        const unsigned within = (1u << (2 * (rest / 3))) - 1;
        const unsigned strict = strict_three_byte_lanes(p + taken, codes) & within;
        if constexpr (keep) _mm_store_si128(reinterpret_cast<__m128i*>(lanes), codes);
        return take_leading(taken, strict, lanes);
    }
#endif
    return taken;
}
#endif

// Text in a script written with three-byte characters is long runs of them:
// each is checked and decoded from one load of four bytes, by the rule of
// utf8_sequence_at. Returns the first byte of the run that it did not take.
template <class Out>
inline const unsigned char* three_byte_run(const unsigned char* p, const unsigned char* end, Out& out) {
#if defined(VELKIN_UTF8_BLOCKS)
    constexpr bool keeps = std::is_same_v<Out, std::uint16_t*>;
    if constexpr (keeps || std::is_same_v<Out, std::nullptr_t>) {
        if (end - p >= (keeps ? 6 : 24) && has_byte_shuffle()) {
            const std::size_t taken = three_byte_blocks<keeps>(p, static_cast<std::size_t>(end - p), out);
            p += taken;
            if constexpr (keeps) out += taken / 3;
        }
    }
#endif
    if (end - p < 4) return p;
    const unsigned char* const last = end - 4;  // the last place a word can be loaded from
    std::uint32_t word;
    while (p <= last && (std::memcpy(&word, p, 4), (word & 0xC0C0F0) == 0x8080E0)) {
        // The lead's low bits and the top bit of the next byte's six: all
        // clear below U+0800, 0xD with the bit set for a surrogate.
        const std::uint32_t telling = word & 0x200F;
        if (telling == 0 || telling == 0x200D) break;
        put_character(out, (word & 0x0F) << 12 | (word & 0x3F00) >> 2 | (word & 0x3F0000) >> 16);
        p += 3;
    }
    return p;
}

// Decodes the strict UTF-8 at [p, end) to `out` (see put_character); returns
// `end`, or the first byte of the first sequence that is not strict UTF-8,
// with the characters before it written. Each character written takes one
// byte that is not a continuation byte, so `out` needs room for no more
// characters than those bytes.
template <class Out>
const unsigned char* decode_utf8(const unsigned char* p, const unsigned char* end, Out out) {
    while (p != end) {
        if (*p < 0x80) {
            put_character(out, *p++);
            continue;
        }
        p = three_byte_run(p, end, out);
        if (p == end) break;
        if (*p < 0x80) continue;
        const Utf8_sequence sequence = utf8_sequence_at(p, end);
        if (!sequence.length) return p;
        put_character(out, sequence.code);
        p += sequence.length;
    }
    return p;
}

// Whether `text` is strict UTF-8.
inline bool is_valid_utf8(std::string_view text) {
    if (is_ascii(text.data(), text.size())) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    return decode_utf8(p, end, nullptr) == end;
}

}  // namespace velkin::detail
