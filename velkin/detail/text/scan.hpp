// Character classes and the byte scans that readers and writers share.
// Every SIMD loop of the core lives here, but for the blocks of three-byte
// characters that the UTF-8 decoder (utf8.hpp) and the reader of \u escapes
// (input/reader.cpp) take at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Reading a few bytes past the end of a string, within its memory page, is
// harmless on the hardware but a finding for the sanitizers that watch
// memory (the bytes may belong to a block freed or written by another thread).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELKIN_NO_OVERREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VELKIN_NO_OVERREAD 1
#endif
#endif

namespace velkin::detail {

inline bool is_space(int c) { return c == ' ' || static_cast<unsigned>(c - '\t') < 5; }
constexpr bool is_digit(int c) { return static_cast<unsigned>(c - '0') < 10; }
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
#if !defined(VELKIN_NO_OVERREAD)
    // The last bytes (all of a short name) at once, where the sixteen from
    // `p` lie within one memory page: the bytes past `e` are masked off.
    constexpr std::uintptr_t page = 4096;
    if (p != e && (reinterpret_cast<std::uintptr_t>(p) & (page - 1)) <= page - 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        hits |= 1u << (e - p);  // the end stops the scan too
        return p + __builtin_ctz(hits);
    }
#endif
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

// The same for the last n < 16 bytes of a text: copies the leading plain
// ones and returns how many. Where the sixteen bytes from `in` lie within one
// memory page they are loaded at once, and all sixteen are stored at `out`,
// which must have room for them.
inline std::size_t copy_plain_tail(char* out, const char* in, std::size_t n) {
#if defined(__SSE2__) && !defined(VELKIN_NO_OVERREAD)
    constexpr std::uintptr_t page = 4096;
    if ((reinterpret_cast<std::uintptr_t>(in) & (page - 1)) <= page - 16) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i below_space = _mm_set1_epi8(0x1F);
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)))));
        hits |= 1u << n;  // the end of the text stops the run too
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        return static_cast<std::size_t>(__builtin_ctz(hits));
    }
#endif
    std::size_t i = 0;
    for (; i < n; ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x20 || c == '"' || c == '\\') break;
        out[i] = in[i];
    }
    return i;
}

template <class Word>
Word load_word(const char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// True when no byte of [p, p + n) has its high bit set.
inline bool is_ascii(const char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; n - i >= 64; i += 64) {
        const auto* v = reinterpret_cast<const __m128i*>(p + i);
        any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                             _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3))));
    }
    for (; n - i >= 16; i += 16)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (_mm_movemask_epi8(any)) return false;
#endif
    // The rest, and all of a short text (most names and values), a word at
    // a time; the last word, and all of a text of up to 7 bytes, in loads
    // that may overlap.
    std::uint64_t bits = 0;
    const std::size_t left = n - i;
    if (left >= 8) {
        for (; n - i > 8; i += 8) bits |= load_word<std::uint64_t>(p + i);
        bits |= load_word<std::uint64_t>(p + n - 8);
    } else if (left >= 4) {
        bits = load_word<std::uint32_t>(p + i) | load_word<std::uint32_t>(p + n - 4);
    } else if (left > 0) {
        // One to three bytes: the first, the middle and the last cover them.
        bits = static_cast<unsigned char>(p[i]) | static_cast<unsigned char>(p[i + left / 2]) |
               static_cast<unsigned char>(p[n - 1]);
    }
    return (bits & 0x8080808080808080ULL) == 0;
}

}  // namespace velkin::detail
