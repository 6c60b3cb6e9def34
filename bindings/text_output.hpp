// The JSON text of a tree as a Python str or bytes, written by one writer
// straight into memory that becomes the result.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "velkin/descriptor.hpp"
#include "velkin/detail/output/writer.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// Writes into a bytes object, resized as it grows and trimmed at the end.
class Bytes_output final : public velkin::detail::Output {
public:
    explicit Bytes_output(std::size_t capacity = 4096) { reset(capacity); }
    ~Bytes_output() { Py_XDECREF(bytes_); }

    void make_room(std::size_t n) override {
        if (static_cast<std::size_t>(limit - cursor) >= n) return;
        std::size_t used = size();
        std::size_t capacity = static_cast<std::size_t>(limit - begin());
        resize(std::max(capacity * 2, used + n), used);
    }
    std::ostream& as_stream() override { return memory_stream(); }

    std::size_t size() const { return static_cast<std::size_t>(cursor - begin()); }
    py::bytes take() {
        resize(size(), size());
        PyObject* done = bytes_;
        bytes_ = nullptr;
        return py::reinterpret_steal<py::bytes>(done);
    }

private:
    char* begin() const { return PyBytes_AS_STRING(bytes_); }

    void reset(std::size_t capacity) {
        bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        if (!bytes_) throw py::error_already_set();
        cursor = begin();
        limit = cursor + capacity;
    }
    void resize(std::size_t capacity, std::size_t used) {
        if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) != 0)
            throw py::error_already_set();  // the bytes object is gone with the error
        cursor = begin() + used;
        limit = begin() + capacity;
    }

    PyObject* bytes_ = nullptr;
};

// The text decoded as UTF-8: UnicodeDecodeError for bytes that are not.
py::str json_str(const velkin::Json_descriptor& d);
// The text's bytes, whatever they are.
py::bytes json_bytes(const velkin::Json_descriptor& d);

}  // namespace velkin_bindings
