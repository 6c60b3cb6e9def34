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
        if (mantissa >> 53) {
            mantissa >>= 1;
            ++binary_exponent;
        }
    }
    // mantissa is in [2^52, 2^53): the value is mantissa * 2^binary_exponent.
    const int biased = binary_exponent + 52 + 1023;
    if (biased <= 0 || biased >= 2047) return false;
    const std::uint64_t bits =
        static_cast<std::uint64_t>(biased) << 52 | (mantissa & ((std::uint64_t(1) << 52) - 1));
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

// The same for a 64-bit n of more than 53 bits, in 64-bit arithmetic.
bool nearest_double(std::uint64_t n, int binary_exponent, bool sticky, double& out) {
    const int shift = 11 - __builtin_clzll(n);
    std::uint64_t mantissa = n >> shift;
    const std::uint64_t rest = n & ((std::uint64_t(1) << shift) - 1);
    const std::uint64_t half = std::uint64_t(1) << (shift - 1);
    if (rest > half || (rest == half && (sticky || (mantissa & 1)))) ++mantissa;
    binary_exponent += shift;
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

// n / d for n < d * 2^64, with its remainder.
std::uint64_t divide(Uint128 n, std::uint64_t d, std::uint64_t& remainder) {
#if defined(__x86_64__) && defined(__GNUC__)
    std::uint64_t quotient;
    asm("divq %4"
        : "=a"(quotient), "=d"(remainder)
        : "a"(static_cast<std::uint64_t>(n)), "d"(static_cast<std::uint64_t>(n >> 64)), "rm"(d));
    return quotient;
#else
    const auto quotient = static_cast<std::uint64_t>(n / d);
    remainder = static_cast<std::uint64_t>(n - Uint128(quotient) * d);
    return quotient;
#endif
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
        // A quotient of 62 to 64 bits, and whether anything was left over.
        const std::uint64_t divisor = powers_of_five.value[-exponent];
        const int shift = bit_length(divisor) + 63 - bit_length(decimal.significand);
        std::uint64_t remainder;
        const std::uint64_t quotient = divide(Uint128(decimal.significand) << shift, divisor, remainder);
        made = nearest_double(quotient, exponent - shift, remainder != 0, out);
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

bool narrow_to_float(double value, float& out) {
    float narrowed = static_cast<float>(value);
    if (std::isinf(narrowed) && std::isfinite(value)) return false;
    out = narrowed;
    return true;
}

}  // namespace velkin::detail
