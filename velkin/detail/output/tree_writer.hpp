// Writing a whole tree through one writer. The core's own kinds are written
// directly by the walk; any other descriptor (a program's own subclass) is
// written through its json_write, at its place in the output.
#pragma once

#include <ostream>
#include <string>

#include "velkin/descriptor.hpp"
#include "velkin/detail/output/writer.hpp"
#include "velkin/detail/tree/kinds.hpp"

namespace velkin::detail {

// Writes `d` and everything below it.
void write_tree(const Json_descriptor& d, Writer& w);

// The json_write of each core kind: `d` written as that kind (whatever its
// dynamic type, which may be a program's subclass that does not override
// json_write), the tree below it as usual.
std::ostream& write_kind(const Json_descriptor& null, std::ostream& os);
std::ostream& write_kind(const Json_bool_descriptor& d, std::ostream& os);
std::ostream& write_kind(const Json_int_descriptor& d, std::ostream& os);
std::ostream& write_kind(const Json_float_descriptor& d, std::ostream& os);
std::ostream& write_kind(const Json_string_descriptor& d, std::ostream& os);
std::ostream& write_kind(const Json_variant_descriptor& d, std::ostream& os);
std::ostream& write_kind(const Json_object_descriptor& d, std::ostream& os);
std::ostream& write_kind(const Json_list_descriptor& d, std::ostream& os);

// The text of the tree below `d`, in `text`.
void write_to_string(const Json_descriptor& d, std::string& text);

}  // namespace velkin::detail
