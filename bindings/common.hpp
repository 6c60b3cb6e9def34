// Shared pieces of the bindings: every method takes its receiver and its
// descriptor arguments by reference, so that pybind11 refuses None with a
// TypeError before any core code runs.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

#include "casters.hpp"
#include "files.hpp"
#include "json_lines.hpp"
#include "text_output.hpp"
#include "type_slots.hpp"
#include "velkin/velkin.hpp"

PYBIND11_MAKE_OPAQUE(velkin::Json_object_members)

namespace velkin::detail {
class Value_source;
}

namespace velkin_bindings {

namespace py = pybind11;

// The text of a repr: JSON text as written, with bytes that are not UTF-8
// (a string value or a member name may hold any) shown as \x escapes, so
// that repr never fails on them.
py::str repr_text(const std::string& json);

template <class Cls>
using Descriptor_class = py::class_<Cls, velkin::Json_descriptor>;

// iter_json_lines: a reader of `source` (a path or a binary file object)
// into `target`, the C++ object of `descriptor`; decode_lines with
// `decoding`, `target` being the schema.
Typed_object<Json_lines_reader> iter_json_lines(py::handle descriptor,
                                                velkin::Json_descriptor& target,
                                                py::handle source, bool decoding = false);

// load, save, __str__, __repr__, to_json, from_json, in this order, then
// to_json_bytes and iter_json_lines.
template <class Cls>
void add_document_methods(Descriptor_class<Cls>& cls) {
    cls.def("load", [](Cls& self, const Path_argument& path) { return load_from_path(self, path); })
        .def("save",
             [](const Cls& self, const Path_argument& path) { return save_to_path(self, path); })
        .def("__str__", [](const Cls& self) { return json_str(self); })
        .def("__repr__", [](const Cls& self) { return repr_text(self.to_json()); })
        .def("to_json", [](const Cls& self) { return json_str(self); })
        .def("from_json",
             [](Cls& self, const Text_argument& text) {
                 std::string_view bytes = text.bytes();
                 self.from_json(bytes.data(), bytes.size());
             })
        .def("to_json_bytes", [](const Cls& self) { return json_bytes(self); })
        .def("iter_json_lines", [](Receiver<Cls> self, py::handle source) {
            return iter_json_lines(self.object, self.value, source);
        });
}

void register_descriptor_base(py::module_& m);
void register_variant(py::module_& m);
void register_null(py::module_& m);
void register_scalars(py::module_& m);
void register_object(py::module_& m);
void register_get_descriptor(py::module_& m);
void register_list(py::module_& m);
void register_read_error(py::module_& m);
// Raises JsonReadError for a failed read; `filename` is None but for a
// file that iter_json_lines reads.
void raise_read_error(const velkin::Read_error_position& e, py::handle filename);
// The JsonReadError that raise_read_error raises, not raised.
py::object read_error(const velkin::Read_error_position& e, py::handle filename);
void register_json_lines_reader(py::module_& m);
// to_python and from_python on every descriptor class (python_values.cpp).
void register_python_values(py::module_& m);
// Calls `use` with `value` as the core's fillers see it (python_values.cpp);
// a value that has no JSON form raises TypeError or ValueError, as in
// from_python.
void use_python_value(py::handle value,
                      const std::function<void(const velkin::detail::Value_source&)>& use);
// velkin2_core.learn (learn.cpp).
void register_learn(py::module_& m);
// decode, validate and errors on every descriptor class (value_path.cpp).
void register_value_path(py::module_& m);
// __reduce__, __getstate__ and __setstate__ on JsonDescriptor (pickling.cpp).
void register_pickling(py::module_& m);
// What __setstate__ does: restores what __getstate__ gave into `self`
// (pickling.cpp).
void restore_state(py::handle self, py::handle state);
// The module function from_json_schema (schema_bindings.cpp).
void register_schema_import(py::module_& m);
// Copies of a list's items, in order: JsonListDescriptor.__iter__.
py::typing::Iterator<std::unique_ptr<velkin::Json_descriptor>> list_item_copies(
    const velkin::Json_list_descriptor& list);

}  // namespace velkin_bindings
