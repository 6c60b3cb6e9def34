// Character classes and the byte scans that readers and writers share.
// Every SIMD loop of the core lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkin::detail {

inline bool is_space(int c) { return c == ' ' || static_cast<unsigned>(c - '\t') < 5; }
inline bool is_digit(int c) { return static_cast<unsigned>(c - '0') < 10; }
inline bool is_alnum(int c) {
    return is_digit(c) || static_cast<unsigned>((c | 0x20) - 'a') < 26;
}

// First byte in [p, e) that is not whitespace, or e. Indentation comes in
// long runs of blanks, which are skipped sixteen at a time.
inline const char* skip_whitespace(const char* p, const char* e) {
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    for (; e - p >= 16; p += 16) {
        int blanks = _mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), blank));
        if (blanks != 0xFFFF) {
            p += __builtin_ctz(static_cast<unsigned>(~blanks));
            break;
        }
    }
#endif
    while (p != e && is_space(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// First quote or backslash in [p, e), or e.
inline const char* find_quote_or_backslash(const char* p, const char* e) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; e - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int hits = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (hits) return p + __builtin_ctz(static_cast<unsigned>(hits));
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (e - p >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        std::uint64_t q = v ^ (ones * '"');
        std::uint64_t b = v ^ (ones * '\\');
        std::uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b);
        if (hit & highs) break;
        p += 8;
    }
#endif
    while (p != e && *p != '"' && *p != '\\') ++p;
    return p;
}

// Copies from `in` to `out` the leading run of bytes that a JSON string
// literal holds as they are (no quote, backslash or control byte), sixteen
// at a time while it lasts; returns how many bytes it copied. The rest of
// the run, shorter than sixteen bytes, is left to the caller.
inline std::size_t copy_plain_run(char* out, const char* in, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1F);
    for (; n - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Bytes 0x00-0x1F: the unsigned minimum with 0x1F equals the byte.
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
        int hits = _mm_movemask_epi8(_mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        if (hits) {
            unsigned plain = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(hits)));
            std::memcpy(out + i, in + i, plain);
            return i + plain;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
#else
    (void)out;
    (void)in;
    (void)n;
#endif
    return i;
}

}  // namespace velkin::detail
