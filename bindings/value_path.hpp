// The value path (value_path.cpp): text read against a descriptor as a
// schema straight into Python values, or into nothing.
#pragma once

#include <pybind11/pybind11.h>

#include "casters.hpp"
#include "velkin/descriptor.hpp"
#include "velkin/detail/input/json_lines.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// What errors returns: a list of JsonReadError, named so in signatures.
struct Read_error_list {
    py::list list;
};

}  // namespace velkin_bindings

namespace pybind11::detail {
template <>
struct type_caster<velkin_bindings::Read_error_list> {
    PYBIND11_TYPE_CASTER(velkin_bindings::Read_error_list,
                         const_name("list[velkin2_core.JsonReadError]"));
    bool load(handle, bool) { return false; }
    static handle cast(const velkin_bindings::Read_error_list& src, return_value_policy, handle) {
        return src.list.inc_ref();
    }
};
}  // namespace pybind11::detail

namespace velkin_bindings {

// JsonDescriptor.decode, validate and errors.
Any_object decode(const velkin::Json_descriptor& self, Decodable_text text);
void validate(const velkin::Json_descriptor& self, Decodable_text text);
Read_error_list errors(const velkin::Json_descriptor& self, Decodable_text text);

// decode of one line of a JSON Lines text: an error tells its place in the
// whole text, as the reads of iter_json_lines do.
py::object decoded_line(const velkin::Json_descriptor& schema,
                        const velkin::detail::Text_line& line);

}  // namespace velkin_bindings
