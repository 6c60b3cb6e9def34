// The value path (value_path.cpp): text read against a descriptor as a
// schema straight into Python values, or into nothing.
#pragma once

#include <pybind11/pybind11.h>

#include "casters.hpp"
#include "velkin/descriptor.hpp"
#include "velkin/detail/input/json_lines.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// JsonDescriptor.decode and validate.
Any_object decode(const velkin::Json_descriptor& self, Decodable_text text);
void validate(const velkin::Json_descriptor& self, Decodable_text text);

// decode of one line of a JSON Lines text: an error tells its place in the
// whole text, as the reads of iter_json_lines do.
py::object decoded_line(const velkin::Json_descriptor& schema,
                        const velkin::detail::Text_line& line);

}  // namespace velkin_bindings
