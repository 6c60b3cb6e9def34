// Conversions between number text and values.
#pragma once

#include <cstdint>
#include <string_view>

namespace velkin::detail {

inline bool is_all_zeros(std::string_view digits) {
    return digits.find_first_not_of('0') == std::string_view::npos;
}

// Whole-text conversions: false unless every character is used.
bool parse_int64(std::string_view text, std::int64_t& out);
// Magnitudes below the double range give a signed zero.
bool parse_double(std::string_view text, double& out);
// False when a finite value is too large for single precision.
bool narrow_to_float(double value, float& out);

}  // namespace velkin::detail
