/*
 * Reads whole texts as integers or doubles with std::from_chars, which ignores the locale, and
 * narrows doubles to floats. A double out of range is looked at a second time: leading_exponent
 * tells underflow, which becomes a signed zero, from overflow, which fails.
 */
#include "velkin/detail/text/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace velkin::detail {

bool parse_int64(std::string_view text, std::int64_t& out) {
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
            // In 0.00012 three zeros follow the point, so lead is -4, as in 1.2e-4.
            if (after_point) lead = -zeros_after_point - 1;
        }
        if (!after_point) ++int_digits;
    }
    // Digits before the point decide when there are any: 123.4 has three, giving 2.
    if (found && int_digits > 0) lead = int_digits - 1;
    long long exponent = 0;
    if (i < text.size()) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        // The cap keeps a very long exponent from overflowing long long while leaving its sign
        // decisive.
        for (; i < text.size(); ++i)
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return lead + exponent;
}
}  // namespace

bool parse_double(std::string_view text, double& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
    // from_chars moves past the whole number even when it is out of range, so trailing characters
    // are rejected here in both cases.
    if (ptr != end || text.empty()) return false;
    if (ec == std::errc()) return true;
    // 1e-400 gives -400 and becomes zero; 1e400 gives 400 and fails.
    if (ec == std::errc::result_out_of_range && leading_exponent(text) < 0) {
        out = text.front() == '-' ? -0.0 : 0.0;
        return true;
    }
    return false;
}

bool narrow_to_float(double value, float& out) {
    float narrowed = static_cast<float>(value);
    // Only a finite value that turns infinite is refused; tiny ones such as 1e-50 become zero.
    if (std::isinf(narrowed) && std::isfinite(value)) return false;
    out = narrowed;
    return true;
}

}  // namespace velkin::detail
