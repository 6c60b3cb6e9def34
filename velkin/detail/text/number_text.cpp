#include "velkin/detail/text/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace velkin::detail {

bool parse_int64_general(std::string_view text, std::int64_t& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

namespace {
// Decimal exponent of the first significant digit of a number text that
// from_chars found out of range; negative means it underflowed.
long long leading_exponent(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    long long lead = 0;
    bool found = false;
    bool after_point = false;
    long long int_digits = 0;
    long long zeros_after_point = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        char c = text[i];
        if (c == '.') {
            after_point = true;
            continue;
        }
        if (!found && c == '0') {
            if (after_point) ++zeros_after_point;
            continue;
        }
        if (!found) {
            found = true;
            if (after_point) lead = -zeros_after_point - 1;
        }
        if (!after_point) ++int_digits;
    }
    if (found && int_digits > 0) lead = int_digits - 1;
    long long exponent = 0;
    if (i < text.size()) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        for (; i < text.size(); ++i)
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return lead + exponent;
}
}  // namespace

namespace {
#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Uint128;

// Powers of five that fit 64 bits, and the largest decimal exponent the
// exact conversion takes.
constexpr int most_exact_power = 27;
struct Powers_of_five {
    std::uint64_t value[most_exact_power + 1] = {};
    constexpr Powers_of_five() {
        value[0] = 1;
        for (int i = 1; i <= most_exact_power; ++i) value[i] = value[i - 1] * 5;
    }
};
constexpr Powers_of_five powers_of_five;

int bit_length(std::uint64_t n) { return n ? 64 - __builtin_clzll(n) : 0; }
int bit_length(Uint128 n) {
    const auto high = static_cast<std::uint64_t>(n >> 64);
    return high ? 64 + bit_length(high) : bit_length(static_cast<std::uint64_t>(n));
}

// The double mantissa * 2^binary_exponent, for a mantissa in [2^52, 2^53]
// (2^53 when rounding carried out of it); false when that is not a normal
// double.
inline bool packed_double(std::uint64_t mantissa, int binary_exponent, double& out) {
    if (mantissa >> 53) {
        mantissa >>= 1;
        ++binary_exponent;
    }
    const int biased = binary_exponent + 52 + 1023;
    if (biased <= 0 || biased >= 2047) return false;
    const std::uint64_t bits =
        static_cast<std::uint64_t>(biased) << 52 | (mantissa & ((std::uint64_t(1) << 52) - 1));
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

// The double nearest to (n + a little, when `sticky`) * 2^binary_exponent,
// ties to even, for n > 0; false when that is not a normal double.
bool nearest_double(Uint128 n, int binary_exponent, bool sticky, double& out) {
    const int length = bit_length(n);
    std::uint64_t mantissa;
    if (length <= 53) {
        mantissa = static_cast<std::uint64_t>(n) << (53 - length);
        binary_exponent -= 53 - length;
    } else {
        const int shift = length - 53;
        mantissa = static_cast<std::uint64_t>(n >> shift);
        const Uint128 rest = n & ((Uint128(1) << shift) - 1);
        const Uint128 half = Uint128(1) << (shift - 1);
        if (rest > half || (rest == half && (sticky || (mantissa & 1)))) ++mantissa;
        binary_exponent += shift;
    }
    return packed_double(mantissa, binary_exponent, out);
}

// The same for a 64-bit n of more than 53 bits, in 64-bit arithmetic.
bool nearest_double(std::uint64_t n, int binary_exponent, bool sticky, double& out) {
    const int shift = 11 - __builtin_clzll(n);
    std::uint64_t mantissa = n >> shift;
    const std::uint64_t rest = n & ((std::uint64_t(1) << shift) - 1);
    const std::uint64_t half = std::uint64_t(1) << (shift - 1);
    mantissa += (rest > half) | ((rest == half) & (sticky | (mantissa & 1)));
    return packed_double(mantissa, binary_exponent + shift, out);
}

// The powers of five shifted to their top bit, with the reciprocal that
// divides by each through two multiplications (Moller and Granlund,
// "Improved division by invariant integers"): floor((2^128 - 1) / d) - 2^64.
struct Divisor {
    std::uint64_t normalized = 0;
    std::uint64_t reciprocal = 0;
    int shift = 0;  // of the normalized power
};
struct Divisors {
    Divisor of[most_exact_power + 1] = {};
    constexpr Divisors() {
        for (int k = 1; k <= most_exact_power; ++k) {
            std::uint64_t d = powers_of_five.value[k];
            int shift = 0;
            while (!(d >> 63)) d <<= 1, ++shift;
            const Uint128 all = ~Uint128(0);
            of[k] = Divisor{d, static_cast<std::uint64_t>(all / d - (Uint128(1) << 64)), shift};
        }
    }
};
constexpr Divisors divisors;

// n / d for n < d * 2^64 and d with its top bit set, with whether a
// remainder is left.
std::uint64_t divide(Uint128 n, const Divisor& d, bool& inexact) {
    const auto high = static_cast<std::uint64_t>(n >> 64);
    const auto low = static_cast<std::uint64_t>(n);
    const Uint128 estimate = Uint128(d.reciprocal) * high + n;
    std::uint64_t quotient = static_cast<std::uint64_t>(estimate >> 64) + 1;
    std::uint64_t remainder = low - quotient * d.normalized;
    // Taken about half the time: without a branch.
    const bool over = remainder > static_cast<std::uint64_t>(estimate);
    quotient -= over;
    remainder += d.normalized & (std::uint64_t(0) - over);
    if (remainder >= d.normalized) {
        ++quotient;
        remainder -= d.normalized;
    }
    inexact = remainder != 0;
    return quotient;
}
}  // namespace

// In integer arithmetic: 10^e = 5^e * 2^e, and 5^e is exact in 64 bits.
bool exact_double(const Decimal& decimal, double& out) {
    if (!decimal.exact || decimal.exponent < -most_exact_power || decimal.exponent > most_exact_power)
        return false;
    const int exponent = static_cast<int>(decimal.exponent);
    if (decimal.significand == 0) {
        out = decimal.negative ? -0.0 : 0.0;
        return true;
    }
    bool made;
    if (exponent >= 0) {
        const Uint128 n = Uint128(decimal.significand) * powers_of_five.value[exponent];
        made = nearest_double(n, exponent, false, out);
    } else {
        // A quotient of 63 or 64 bits, and whether anything was left over:
        // the significand, shifted to bit 126, over the normalized power.
        const Divisor& divisor = divisors.of[-exponent];
        const int shift = 127 - bit_length(decimal.significand);
        bool inexact;
        const std::uint64_t quotient = divide(Uint128(decimal.significand) << shift, divisor, inexact);
        made = nearest_double(quotient, exponent - shift + divisor.shift, inexact, out);
    }
    if (made && decimal.negative) out = -out;
    return made;
}
#else
}  // namespace

bool exact_double(const Decimal&, double&) { return false; }
#endif

bool parse_double(std::string_view text, double& out) {
    if (!text.empty()) {
        const char* end = text.data() + text.size();
        bool is_float;
        Decimal decimal;
        if (scan_any_number(text.data(), end, is_float, decimal) == end && exact_double(decimal, out))
            return true;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
    if (ptr != end || text.empty()) return false;
    if (ec == std::errc()) return true;
    if (ec == std::errc::result_out_of_range && leading_exponent(text) < 0) {
        out = text.front() == '-' ? -0.0 : 0.0;
        return true;
    }
    return false;
}

}  // namespace velkin::detail
