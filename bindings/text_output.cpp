/*
 * Writes a descriptor tree as JSON text and returns it to Python, as a str made from a scratch
 * buffer or as bytes taken from the output itself.
 */
#include "text_output.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "velkin/detail/output/tree_writer.hpp"
#include "velkin/detail/output/writer.hpp"
#include "velkin/detail/text/scan.hpp"

namespace velkin_bindings {

py::str json_str(const velkin::Json_descriptor& d) {
    velkin::detail::Scratch_output out;
    velkin::detail::Writer w(*out);
    velkin::detail::write_tree(d, w);
    const char* text = out->data();
    const std::size_t size = out->size();
    if (velkin::detail::is_ascii(text, size)) {
        // ASCII is its own one-byte-per-character str: a plain copy.
        PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
        if (!result) throw py::error_already_set();
        // PyUnicode_New has already placed the terminating null, so exactly `size` bytes are
        // copied.
        std::memcpy(PyUnicode_DATA(result), text, size);
        return py::reinterpret_steal<py::str>(result);
    }
    // Here bytes and characters differ in number (é is two bytes but one character), so the
    // decoder must work out the length.
    PyObject* result = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "strict");
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(result);
}

py::bytes json_bytes(const velkin::Json_descriptor& d) {
    Bytes_output out;
    velkin::detail::Writer w(out);
    velkin::detail::write_tree(d, w);
    // Must follow write_tree: the length is fixed at what has been written so far.
    return out.take();
}

}  // namespace velkin_bindings
