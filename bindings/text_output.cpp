/*
 * Runs write_tree through a Writer for both results, which differ in where the bytes land. For a
 * str, the text is finished in scratch memory first, since how the str is made depends on whether
 * all of it is ASCII. For bytes, the writer fills the Python object itself, which grows on demand
 * and is trimmed and handed over at the end.
 */
#include "text_output.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "velkin/detail/output/tree_writer.hpp"
#include "velkin/detail/output/writer.hpp"
#include "velkin/detail/text/scan.hpp"

namespace velkin_bindings {

namespace {
using velkin::detail::Output;

// Writes into a bytes object, resized as it grows and trimmed at the end.
class Bytes_output final : public Output {
public:
    // A non-zero size gives a fresh, unshared object, which _PyBytes_Resize requires.
    Bytes_output() { reset(4096); }
    ~Bytes_output() { Py_XDECREF(bytes_); }

    void make_room(std::size_t n) override {
        if (static_cast<std::size_t>(limit - cursor) >= n) return;
        std::size_t used = size();
        std::size_t capacity = static_cast<std::size_t>(limit - begin());
        // Doubling keeps repeated growth cheap, and used + n covers one large request: with 4000
        // of 4096 bytes used, n = 200 gives 8192, n = 10000 gives 14000.
        resize(std::max(capacity * 2, used + n), used);
    }
    std::ostream& as_stream() override { return memory_stream(); }

    py::bytes take() {
        resize(size(), size());
        PyObject* done = bytes_;
        // Ownership passes to the caller, so the destructor releases nothing; the output cannot be
        // written to after this.
        bytes_ = nullptr;
        return py::reinterpret_steal<py::bytes>(done);
    }

private:
    char* begin() const { return PyBytes_AS_STRING(bytes_); }
    std::size_t size() const { return static_cast<std::size_t>(cursor - begin()); }

    void reset(std::size_t capacity) {
        bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        if (!bytes_) throw py::error_already_set();
        cursor = begin();
        limit = cursor + capacity;
    }
    void resize(std::size_t capacity, std::size_t used) {
        if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
        // On failure this sets bytes_ to null, which the destructor's Py_XDECREF accepts.
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) != 0)
            throw py::error_already_set();  // the bytes object is gone with the error
        // The object may have moved, so both pointers are rebuilt from its new start; used had to
        // be measured before the resize.
        cursor = begin() + used;
        limit = begin() + capacity;
    }

    PyObject* bytes_ = nullptr;
};
}  // namespace

py::str json_str(const velkin::Json_descriptor& d) {
    velkin::detail::Scratch_output out;
    velkin::detail::Writer w(*out);
    velkin::detail::write_tree(d, w);
    // Both branches below copy from this memory while out is still in scope.
    const char* text = out->data();
    const std::size_t size = out->size();
    if (velkin::detail::is_ascii(text, size)) {
        // ASCII is its own one-byte-per-character str: a plain copy.
        PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
        if (!result) throw py::error_already_set();
        std::memcpy(PyUnicode_DATA(result), text, size);
        return py::reinterpret_steal<py::str>(result);
    }
    PyObject* result = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "strict");
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(result);
}

py::bytes json_bytes(const velkin::Json_descriptor& d) {
    Bytes_output out;
    velkin::detail::Writer w(out);
    velkin::detail::write_tree(d, w);
    return out.take();
}

}  // namespace velkin_bindings
