// load and save: the path argument and the file I/O behind them.
#pragma once

#include <pybind11/pybind11.h>

#include "velkin/descriptor.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// A file path as load and save take it: any object, converted as open()
// converts it (str, bytes or os.PathLike; bytearray as bytes too). pybind11
// documents it as `str`, the usual case.
class Path_argument : public py::object {
public:
    PYBIND11_OBJECT_DEFAULT(Path_argument, py::object, any_object)

private:
    static bool any_object(PyObject*) { return true; }
};

// The file is read and written without the interpreter lock, so that a slow
// or blocking file (a pipe with no writer) stops no other Python thread; the
// descriptor is read and written only while the lock is held.
bool load_from_path(velkin::Json_descriptor& self, const Path_argument& path);
bool save_to_path(const velkin::Json_descriptor& self, const Path_argument& path);

}  // namespace velkin_bindings

namespace pybind11::detail {
template <>
struct handle_type_name<velkin_bindings::Path_argument> {
    static constexpr auto name = const_name("str");
};
}  // namespace pybind11::detail
