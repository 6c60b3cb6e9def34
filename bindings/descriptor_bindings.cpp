// JsonDescriptor, JsonNullDescriptor and the error raised by failed reads.
#include "common.hpp"

namespace velkin_bindings {

void keep_owner_alive(py::handle result, py::handle source) {
    auto& internals = py::detail::get_internals();
    py::handle owner = source;
    // Every link is made here or by a keep-alive on a returned iterator or
    // tuple, so the walk is short.
    while (internals.registered_types_py.count(Py_TYPE(owner.ptr())) &&
           reinterpret_cast<py::detail::instance*>(owner.ptr())->has_patients) {
        auto found = internals.patients.find(owner.ptr());
        if (found == internals.patients.end() || found->second.empty()) break;
        owner = found->second.front();
    }
    py::detail::keep_alive_impl(result, owner);
}

void add_schema_export(py::module_& m);  // schema_bindings.cpp

void register_descriptor_base(py::module_& m) {
    py::class_<velkin::Json_descriptor>(m, "JsonDescriptor");
    add_schema_export(m);
}

void register_null(py::module_& m) {
    Descriptor_class<velkin::Json_null_descriptor> cls(m, "JsonNullDescriptor");
    cls.def(py::init<>());
    add_document_methods(cls);
}

namespace {
PyObject* read_error_type = nullptr;

void raise_read_error(const velkin::Read_error_position& e) {
    // Names in messages are bytes from the input: invalid UTF-8 shows as
    // \x escapes rather than turning the read error into a decoding error.
    py::str message = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        e.message.data(), static_cast<Py_ssize_t>(e.message.size()), "backslashreplace"));
    if (!message) throw py::error_already_set();
    py::object error = py::reinterpret_borrow<py::object>(read_error_type)(message);
    error.attr("offset") = e.position.offset;
    error.attr("line") = e.position.line;
    error.attr("column") = e.position.column;
    std::string path = e.path();
    error.attr("path") = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        path.data(), static_cast<Py_ssize_t>(path.size()), "backslashreplace"));
    PyErr_SetObject(read_error_type, error.ptr());
}
}  // namespace

// A failed read raises JsonReadError, a RuntimeError that also tells where
// reading stopped: offset (0-based byte), line and column (1-based).
void register_read_error(py::module_& m) {
    read_error_type = PyErr_NewExceptionWithDoc(
        "velkin2_core.JsonReadError",
        "A read failed. The message is the reader's; offset (0-based byte offset), "
        "line and column (1-based) tell where reading stopped, and path where in the "
        "document (\"$.users[3].email\").",
        PyExc_RuntimeError, nullptr);
    if (!read_error_type) throw py::error_already_set();
    m.add_object("JsonReadError", py::reinterpret_borrow<py::object>(read_error_type));
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const velkin::Read_error_position& e) {
            raise_read_error(e);
        }
    });
}

}  // namespace velkin_bindings
