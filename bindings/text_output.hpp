// The JSON text of a tree as a Python str or bytes, written by one writer
// straight into memory that becomes the result.
#pragma once

#include <pybind11/pybind11.h>

#include "velkin/descriptor.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// The text decoded as UTF-8: UnicodeDecodeError for bytes that are not.
py::str json_str(const velkin::Json_descriptor& d);
// The text's bytes, whatever they are.
py::bytes json_bytes(const velkin::Json_descriptor& d);

}  // namespace velkin_bindings
