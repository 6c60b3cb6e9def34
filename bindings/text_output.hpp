// The JSON text of a tree as a Python str or bytes, written by one writer
// straight into memory that becomes the result.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "velkin/descriptor.hpp"
#include "velkin/detail/output/writer.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// Writes into a buffer of its own while the text is short, else into a
// bytes object, resized as it grows and trimmed at the end: a short text then
// costs one bytes object of its size, made once it is whole, instead of one
// made larger and shrunk.
class Bytes_output final : public velkin::detail::Output {
public:
    explicit Bytes_output(std::size_t capacity = 4096) {
        if (capacity <= inline_capacity) {
            start_ = cursor = inline_;
            limit = inline_ + inline_capacity;
        } else {
            reset(capacity);
        }
    }
    ~Bytes_output() { Py_XDECREF(bytes_); }

    void make_room(std::size_t n) override {
        if (static_cast<std::size_t>(limit - cursor) >= n) return;
        std::size_t used = size();
        std::size_t capacity = static_cast<std::size_t>(limit - start_);
        std::size_t wanted = std::max(capacity * 2, used + n);
        if (!bytes_) {
            reset(wanted);
            std::memcpy(start_, inline_, used);
            cursor = start_ + used;
            return;
        }
        resize(wanted, used);
    }
    std::ostream& as_stream() override { return memory_stream(); }

    std::size_t size() const { return static_cast<std::size_t>(cursor - start_); }
    py::bytes take() {
        if (!bytes_) {
            PyObject* made = PyBytes_FromStringAndSize(inline_, static_cast<Py_ssize_t>(size()));
            if (!made) throw py::error_already_set();
            return py::reinterpret_steal<py::bytes>(made);
        }
        resize(size(), size());
        PyObject* done = bytes_;
        bytes_ = nullptr;
        return py::reinterpret_steal<py::bytes>(done);
    }

private:
    static constexpr std::size_t inline_capacity = 512;

    void reset(std::size_t capacity) {
        if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
        bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        if (!bytes_) throw py::error_already_set();
        start_ = cursor = PyBytes_AS_STRING(bytes_);
        limit = cursor + capacity;
    }
    void resize(std::size_t capacity, std::size_t used) {
        if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) != 0)
            throw py::error_already_set();  // the bytes object is gone with the error
        start_ = PyBytes_AS_STRING(bytes_);
        cursor = start_ + used;
        limit = start_ + capacity;
    }

    PyObject* bytes_ = nullptr;
    char* start_ = nullptr;  // of the text: in inline_ or in bytes_
    char inline_[inline_capacity];
};

// The text decoded as UTF-8: UnicodeDecodeError for bytes that are not.
py::str json_str(const velkin::Json_descriptor& d);
// The text's bytes, whatever they are.
py::bytes json_bytes(const velkin::Json_descriptor& d);

}  // namespace velkin_bindings
