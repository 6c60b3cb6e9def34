// JsonDescriptor, JsonNullDescriptor and the error raised by failed reads.
#include <string>

#include "common.hpp"
#include "module_state.hpp"

namespace velkin_bindings {

py::str repr_text(const std::string& json) {
    PyObject* text = PyUnicode_DecodeUTF8(json.data(), static_cast<Py_ssize_t>(json.size()),
                                          "backslashreplace");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

void add_schema_export(py::module_& m);  // schema_bindings.cpp

void register_descriptor_base(py::module_& m) {
    py::class_<velkin::Json_descriptor> cls(m, "JsonDescriptor", without_constructor());
    module_state.descriptor_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    add_schema_export(m);
}

void register_null(py::module_& m) {
    using velkin::Json_null_descriptor;
    Descriptor_class<Json_null_descriptor> cls(m, "JsonNullDescriptor",
                                               constructed_in_new<Json_null_descriptor>());
    cls.def(py::init<>());
    add_document_methods(cls);
}

py::object read_error(const velkin::Read_error_position& e, py::handle filename) {
    // Names in messages are bytes from the input: invalid UTF-8 shows as
    // \x escapes rather than turning the read error into a decoding error.
    py::str message = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        e.message.data(), static_cast<Py_ssize_t>(e.message.size()), "backslashreplace"));
    if (!message) throw py::error_already_set();
    py::object error = py::reinterpret_borrow<py::object>(module_state.read_error_type)(message);
    error.attr("offset") = e.position.offset;
    error.attr("line") = e.position.line;
    error.attr("column") = e.position.column;
    std::string path = e.path();
    error.attr("path") = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        path.data(), static_cast<Py_ssize_t>(path.size()), "backslashreplace"));
    error.attr("filename") = filename;
    return error;
}

void raise_read_error(const velkin::Read_error_position& e, py::handle filename) {
    py::object error = read_error(e, filename);
    PyErr_SetObject(module_state.read_error_type, error.ptr());
}

// A failed read raises JsonReadError, a RuntimeError that also tells where
// reading stopped: offset (0-based byte), line and column (1-based), and
// filename: the file iter_json_lines was reading, or None.
void register_read_error(py::module_& m) {
    PyObject* read_error_type = PyErr_NewExceptionWithDoc(
        "velkin2_core.JsonReadError",
        "A read failed. The message is the reader's; offset (0-based byte offset), "
        "line and column (1-based) tell where reading stopped, and path where in the "
        "document (\"$.users[3].email\"). filename is the path iter_json_lines "
        "was given, None for any other read.",
        PyExc_RuntimeError, nullptr);
    if (!read_error_type) throw py::error_already_set();
    module_state.read_error_type = read_error_type;
    m.add_object("JsonReadError", py::reinterpret_borrow<py::object>(read_error_type));
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const velkin::Read_error_position& e) {
            raise_read_error(e, py::none());
        }
    });
}

}  // namespace velkin_bindings
