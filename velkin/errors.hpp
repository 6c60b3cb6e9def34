// Fixed error messages of the core, and the exception types that carry the
// position where a read stopped.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkin {

namespace messages {
// Token readers.
inline constexpr const char* to_null = "error converting to null";
inline constexpr const char* to_bool = "error converting to bool";
inline constexpr const char* to_int = "error converting to int";
// An int given by a program (not read) that an int descriptor cannot hold.
inline constexpr const char* int_out_of_range =
    "error converting to int: not in the 64-bit range [-9223372036854775808, "
    "9223372036854775807]";
inline constexpr const char* to_double = "error converting to double";
inline constexpr const char* to_string = "error converting to string";
inline constexpr const char* bad_escape = "escape sequence not implemented";
inline constexpr const char* float_not_finite = "error converting from float: not finite";
// Containers.
inline constexpr const char* parse_json = "error parsing json";
inline constexpr const char* format = "format error";
inline constexpr const char* expecting_open_brace = "format error: expecting '{'";
inline constexpr const char* expecting_close_brace = "format error: expecting '}'";
inline constexpr const char* field_name = "format error: field name";
inline constexpr const char* too_deep = "format error: nesting too deep";
// JSON Lines: a line holds one value and nothing else.
inline constexpr const char* text_after_value = "format error: text after the value";
inline constexpr const char* duplicated_member = "duplicated definition found for member ";
inline constexpr const char* index_not_found = "index not found.";
inline constexpr const char* list_index_out_of_range = "list index out of range";
inline constexpr const char* member_not_found = "member not found";

// A \uD800 to \uDFFF escape that is not the high half of a pair followed by
// the low half.
inline std::string lone_surrogate(unsigned code) {
    static const char digits[] = "0123456789ABCDEF";
    std::string escape = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) escape.push_back(digits[(code >> shift) & 0xF]);
    return "lone surrogate escape " + escape +
           ": only a high and low surrogate pair has a UTF-8 form";
}
inline std::string mandatory_member(const std::string& name) {
    return "member " + name + " is mandatory.";
}
inline std::string undefined_member(const std::string& name) {
    return "member " + name + " is not defined.";
}
}  // namespace messages

// Where a read stopped: a 0-based byte offset and a 1-based line and column.
// Line and column are 0 when the input was a stream whose text the reader
// cannot look back at.
struct Text_position {
    std::size_t offset = 0;
    std::size_t line = 0;
    std::size_t column = 0;
};

// One step from a container to a value inside it: a member name or a list
// index.
struct Path_step {
    std::string name;
    std::size_t index = 0;
    bool is_index = false;
};

// Mixed into the exceptions thrown while reading, so a caller can learn the
// position with `catch (const Read_error_position&)` while the exception is
// still a std::logic_error or std::runtime_error with its usual message.
// `message` is the whole message: what() stops at a NUL byte, which a
// member name may hold.
struct Read_error_position {
    Text_position position;
    std::string message;
    // From the value being read when the read failed out to the document,
    // innermost first (the readers add their step as the error passes).
    std::vector<Path_step> steps;

    // Where in the document the read failed: "$" for the root, ".name" for
    // a member whose name is an identifier, ["other name"] (a JSON string)
    // for any other member, [3] for a list item, e.g. "$.users[3].email".
    std::string path() const;
};

struct Read_logic_error : std::logic_error, Read_error_position {
    Read_logic_error(const std::string& what, Text_position at)
        : std::logic_error(what), Read_error_position{at, what, {}} {}
};

struct Read_runtime_error : std::runtime_error, Read_error_position {
    Read_runtime_error(const std::string& what, Text_position at)
        : std::runtime_error(what), Read_error_position{at, what, {}} {}
};

}  // namespace velkin
