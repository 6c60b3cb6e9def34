// Conversions between number text and values.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "velkin/detail/text/scan.hpp"

namespace velkin::detail {

inline bool is_all_zeros(std::string_view digits) {
    return digits.find_first_not_of('0') == std::string_view::npos;
}

// The general conversion of parse_int64, for what its own loop leaves.
bool parse_int64_general(std::string_view text, std::int64_t& out);

// Whole-text conversions: false unless every character is used.
// Up to 18 digits cannot overflow and are converted here; longer texts (and
// anything that is not a '-' and digits) take the general conversion.
inline bool parse_int64(std::string_view text, std::int64_t& out) {
    const char* p = text.data();
    std::size_t n = text.size();
    const bool negative = n != 0 && *p == '-';
    p += negative;
    n -= negative;
    if (n - 1 >= 18) return parse_int64_general(text, out);
    std::uint64_t value = 0;
    for (const char* end = p + n; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned('0');
        if (digit > 9) return parse_int64_general(text, out);
        value = value * 10 + digit;
    }
    const auto magnitude = static_cast<std::int64_t>(value);
    out = negative ? -magnitude : magnitude;
    return true;
}

// Magnitudes below the double range give a signed zero.
bool parse_double(std::string_view text, double& out);
// False when a finite value is too large for single precision.
inline bool narrow_to_float(double value, float& out) {
    const float narrowed = static_cast<float>(value);
    if (std::isinf(narrowed) && std::isfinite(value)) return false;
    out = narrowed;
    return true;
}

// A number text read as digits and a decimal exponent, on the way to its
// value: significand * 10^exponent. `exact` when the text is a '-', digits
// with at most one dot (at least one digit) and an exponent with digits,
// of up to 19 significant digits: what the fast conversions take.
struct Decimal {
    std::uint64_t significand = 0;
    long long exponent = 0;
    int significant_digits = 0;
    bool negative = false;
    bool exact = false;
};

// The correctly rounded double of an exact decimal, as from_chars gives
// it, when its exponent is within +-27; false for any other.
bool exact_double(const Decimal& decimal, double& out);

namespace number_scan {
inline bool is_digit_at(const char* p, const char* end) {
    return p != end && is_digit(static_cast<unsigned char>(*p));
}
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint64_t eight_bytes(unsigned char c) { return 0x0101010101010101ULL * c; }
// Nonzero in each byte of `word` that is not a digit (and perhaps in bytes
// after one, which a carry can reach).
inline std::uint64_t non_digits(std::uint64_t word) {
    const std::uint64_t high = eight_bytes(0xF0);
    return ((word & high) | (((word + eight_bytes(0x06)) & high) >> 4)) ^ eight_bytes(0x33);
}
// The value of eight digits, 0-9 each, the first in the lowest byte.
inline std::uint64_t value_of_eight(std::uint64_t digits) {
    digits = digits * 10 + (digits >> 8);
    digits = ((digits & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)) +
              ((digits >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))) >>
             32;
    return static_cast<std::uint32_t>(digits);
}
constexpr std::uint64_t powers_of_ten[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
#endif

// Adds the digits from p to the significand; returns the end of the run.
// Eight bytes at a time while eight are left: the run's digits among them
// are converted at once.
inline const char* add_digits(const char* p, const char* end, std::uint64_t& significand) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (end - p >= 8) {
        const auto word = load_word<std::uint64_t>(p);
        const std::uint64_t others = non_digits(word);
        if (others == 0) {
            significand = significand * 100000000 + value_of_eight(word - eight_bytes('0'));
            p += 8;
            continue;
        }
        // Subtracting borrows only upwards, from the first non-digit on:
        // the digits below it keep their values.
        const int digits = __builtin_ctzll(others) >> 3;
        if (digits == 0) return p;
        const std::uint64_t kept = (word - eight_bytes('0')) << (64 - 8 * digits);
        significand = significand * powers_of_ten[digits] + value_of_eight(kept);
        return p + digits;
    }
#endif
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned('0');
        if (digit > 9) break;
        significand = significand * 10 + digit;
    }
    return p;
}
inline const char* skip_zeros(const char* p, const char* end) {
    while (p != end && *p == '0') ++p;
    return p;
}
}  // namespace number_scan

// Where the number token that begins at `p` (before `end`) ends, as a value
// of any kind scans one: its first character (a '-', '.' or digit), then
// digits and dots, then an optional exponent ('e' or 'E', a sign, digits).
// `is_float` tells whether the token has a dot or an exponent; `decimal`
// is what it reads as. Every form, one character at a time where need be.
__attribute__((noinline)) inline const char* scan_number_general(const char* p, const char* end,
                                                                 bool& is_float, Decimal& decimal) {
    using namespace number_scan;
    is_float = false;
    decimal.negative = *p == '-';
    p += decimal.negative;
    std::uint64_t significand = 0;
    const char* digits = p;
    const char* significant = skip_zeros(p, end);
    p = add_digits(significant, end, significand);
    long long count = p - digits;
    long long significant_count = p - significant;
    long long after_point = 0;
    bool exact = true;
    if (p != end && *p == '.') {
        is_float = true;
        const char* fraction = ++p;
        significant = significand == 0 ? skip_zeros(p, end) : p;
        p = add_digits(significant, end, significand);
        significant_count += p - significant;
        after_point = p - fraction;
        count += after_point;
        if (p != end && *p == '.') {
            // A second dot: not a number, but the token goes on.
            exact = false;
            while (p != end && (is_digit(static_cast<unsigned char>(*p)) || *p == '.')) ++p;
        }
    }
    long long exponent = 0;
    if (p != end && (*p | 0x20) == 'e') {
        is_float = true;
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        exact &= is_digit_at(p, end);
        for (; is_digit_at(p, end); ++p)
            if (exponent < 1'000'000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    decimal.significand = significand;
    decimal.exponent = exponent - after_point;
    decimal.significant_digits = significant_count > 19 ? 20 : static_cast<int>(significant_count);
    decimal.exact = exact && count > 0 && significant_count <= 19;
    return p;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
namespace number_scan {
// Room a plain decimal's scan needs after its start: the sign, two words
// of whole digits, the dot and two words of fraction.
constexpr std::ptrdiff_t plain_decimal_room = 40;
constexpr std::uint64_t powers_of_ten_64[17] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000,
    100000000000, 1000000000000, 10000000000000, 100000000000000, 1000000000000000,
    10000000000000000};

// The value of the first `digits` (0 to 7) digits of a word; the shift
// in two steps leaves nothing for none, without a branch.
inline std::uint64_t value_of_leading(std::uint64_t word, int digits) {
    return value_of_eight(((word - eight_bytes('0')) << 1) << (63 - 8 * digits));
}
// The run of digits at p, of fewer than sixteen, read a word at a time
// with no bound check (the caller leaves room): its length and `value`,
// or -1 for a run of sixteen or more.
__attribute__((always_inline)) inline int short_digit_run(const char* p, std::uint64_t& value) {
    auto word = load_word<std::uint64_t>(p);
    std::uint64_t others = non_digits(word);
    if (others != 0) {
        const int digits = __builtin_ctzll(others) >> 3;
        value = value_of_leading(word, digits);
        return digits;
    }
    const std::uint64_t high = value_of_eight(word - eight_bytes('0'));
    word = load_word<std::uint64_t>(p + 8);
    others = non_digits(word);
    if (others == 0) return -1;
    const int digits = __builtin_ctzll(others) >> 3;
    value = high * powers_of_ten[digits] + value_of_leading(word, digits);
    return 8 + digits;
}
}  // namespace number_scan

// The common number, as scan_number_general reads it, when at least
// plain_decimal_room bytes follow p: an optional '-', digits with no
// leading zero, and an optional dot and digits, with no exponent, of up to
// 19 digits in all and up to 15 on either side. False, with nothing
// stored, for any other text.
__attribute__((always_inline)) inline bool scan_plain_decimal(const char*& p, bool& is_float,
                                                              Decimal& decimal) {
    using namespace number_scan;
    const char* q = p;
    const bool negative = *q == '-';
    q += negative;
    if (*q == '0') return false;
    std::uint64_t whole;
    const int whole_digits = short_digit_run(q, whole);
    if (whole_digits <= 0) return false;
    q += whole_digits;
    std::uint64_t significand = whole;
    int fraction_digits = 0;
    const bool has_point = *q == '.';
    if (has_point) {
        std::uint64_t fraction;
        fraction_digits = short_digit_run(q + 1, fraction);
        if (fraction_digits <= 0 || whole_digits + fraction_digits > 19) return false;
        significand = whole * powers_of_ten_64[fraction_digits] + fraction;
        q += 1 + fraction_digits;
        if (*q == '.') return false;
    }
    if ((*q | 0x20) == 'e') return false;
    is_float = has_point;
    decimal.negative = negative;
    decimal.significand = significand;
    decimal.exponent = -fraction_digits;
    decimal.significant_digits = whole_digits + fraction_digits;
    decimal.exact = true;
    p = q;
    return true;
}
#endif

// The same, the common forms in a few word-sized steps, inline; the rest
// through a call.
__attribute__((always_inline)) inline const char* scan_any_number(const char* p, const char* end,
                                                                  bool& is_float, Decimal& decimal) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (end - p >= number_scan::plain_decimal_room && scan_plain_decimal(p, is_float, decimal)) return p;
#endif
    return scan_number_general(p, end, is_float, decimal);
}

}  // namespace velkin::detail
