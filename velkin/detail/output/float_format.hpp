// Formatting of 32-bit floats as the shortest text that reads back exactly.
// Internal: not part of the API.
#pragma once

namespace velkin::detail {

// Room format_float needs at `out`: it may write scratch bytes past the end
// of its text, but never this many bytes from `out` or more.
inline constexpr int float_text_room = 32;

// Writes a finite `value` at `out` and returns the end of the text, exactly
// as std::to_chars(out, end, value, std::chars_format::general) does:
// 0.1f gives "0.1", 1234567.0f "1.234567e+06", 1e-5f "1e-05", -0.0f "-0".
char* format_float(char* out, float value);

}  // namespace velkin::detail
