// Argument and result conversions of the bindings that pybind11 does not
// provide as needed.
#pragma once

#include <pybind11/pybind11.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velkin/errors.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// A Python object handed out as the registered class of T in signatures.
template <class T>
struct Typed_object {
    py::object object;
};

// A method's receiver together with its Python object, for the methods
// whose results point into the receiver's data. Loaded like `Cls&`, so it
// refuses None the same way.
template <class Cls>
struct Receiver {
    Cls& value;
    py::handle object;
};

// Text from Python: a str as its UTF-8 bytes; bytes and bytearray byte for
// byte. A str without a UTF-8 form (a lone surrogate) still matches the
// parameter, so that the other arguments are checked first; it fails when
// its bytes are asked for, with the UnicodeEncodeError of str.encode().
class Text_argument {
public:
    Text_argument() = default;
    explicit Text_argument(py::handle object) : object_(object) {}

    static bool accepts(py::handle object) {
        return PyUnicode_Check(object.ptr()) || PyBytes_Check(object.ptr()) ||
               PyByteArray_Check(object.ptr());
    }

    // Valid while the argument lives, that is for the whole call.
    std::string_view bytes() const {
        PyObject* o = object_.ptr();
        if (PyBytes_Check(o)) {
            return {PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))};
        }
        if (PyByteArray_Check(o)) {
            return {PyByteArray_AS_STRING(o), static_cast<std::size_t>(PyByteArray_GET_SIZE(o))};
        }
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(o, &size);
        if (!data) throw py::error_already_set();
        return {data, static_cast<std::size_t>(size)};
    }
    std::string string() const { return std::string(bytes()); }

private:
    py::handle object_;
};

// The text decode and validate take. Any object is taken, so that the
// method itself refuses other types with a message that names them.
struct Decodable_text {
    py::handle object;
};

// The bytes of a text argument: a str's UTF-8 form, or the bytes of a
// bytes, bytearray or memoryview, held (so not resized) for the call.
class Text_bytes {
public:
    static bool is_text(py::handle o) {
        return PyBytes_Check(o.ptr()) || PyUnicode_Check(o.ptr()) || PyByteArray_Check(o.ptr()) ||
               PyMemoryView_Check(o.ptr());
    }

    Text_bytes(Decodable_text text, const char* method) {
        PyObject* o = text.object.ptr();
        if (PyBytes_Check(o)) {
            bytes_ = {PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))};
        } else if (PyUnicode_Check(o)) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(o, &size);
            if (!data) throw py::error_already_set();
            bytes_ = {data, static_cast<std::size_t>(size)};
        } else if (PyByteArray_Check(o) || PyMemoryView_Check(o)) {
            if (PyObject_GetBuffer(o, &buffer_, PyBUF_SIMPLE) < 0) throw py::error_already_set();
            held_ = true;
            bytes_ = {static_cast<const char*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
        } else {
            throw py::type_error(std::string(method) +
                                 "() argument must be str, bytes, bytearray or memoryview, not " +
                                 Py_TYPE(o)->tp_name);
        }
    }
    ~Text_bytes() {
        if (held_) PyBuffer_Release(&buffer_);
    }
    Text_bytes(const Text_bytes&) = delete;
    Text_bytes& operator=(const Text_bytes&) = delete;
    std::string_view bytes() const { return bytes_; }

private:
    std::string_view bytes_;
    Py_buffer buffer_{};
    bool held_ = false;
};

// A 64-bit signed int from Python: what pybind11 takes for std::int64_t.
// An int outside that range still matches the parameter, so that it is
// neither taken by another overload nor reported as an argument of the wrong
// type; it fails when its value is asked for, with OverflowError naming the
// range.
class Int64_argument {
public:
    Int64_argument() = default;
    static Int64_argument of(std::int64_t value) { return Int64_argument(value, true); }
    static Int64_argument out_of_range() { return Int64_argument(0, false); }

    std::int64_t value() const {
        if (!in_range_) {
            PyErr_SetString(PyExc_OverflowError, velkin::messages::int_out_of_range);
            throw py::error_already_set();
        }
        return value_;
    }

private:
    Int64_argument(std::int64_t value, bool in_range) : value_(value), in_range_(in_range) {}
    std::int64_t value_ = 0;
    bool in_range_ = true;
};

// A list position from any object with __index__. No list holds more than
// INT_MAX items, so an int outside the C int range becomes -1, which the
// core refuses as it refuses every position it does not have.
struct List_index {
    int value = -1;
};

// A Python object returned as it is, shown as typing.Any in signatures.
struct Any_object {
    py::object object;
};

}  // namespace velkin_bindings

namespace pybind11::detail {
template <>
struct type_caster<velkin_bindings::Any_object> {
    PYBIND11_TYPE_CASTER(velkin_bindings::Any_object, const_name("typing.Any"));
    bool load(handle, bool) { return false; }
    static handle cast(const velkin_bindings::Any_object& src, return_value_policy, handle) {
        return src.object.inc_ref();
    }
};


template <class T>
struct type_caster<velkin_bindings::Typed_object<T>> {
    PYBIND11_TYPE_CASTER(velkin_bindings::Typed_object<T>, make_caster<T>::name);
    bool load(handle, bool) { return false; }
    static handle cast(const velkin_bindings::Typed_object<T>& src, return_value_policy, handle) {
        return src.object.inc_ref();
    }
};

template <class Cls>
struct type_caster<velkin_bindings::Receiver<Cls>> {
    static constexpr auto name = make_caster<Cls>::name;
    template <class>
    using cast_op_type = velkin_bindings::Receiver<Cls>;

    bool load(handle src, bool convert) {
        object_ = src;
        return instance_.load(src, convert);
    }
    operator velkin_bindings::Receiver<Cls>() {
        return {static_cast<Cls&>(instance_), object_};
    }

private:
    make_caster<Cls> instance_;
    handle object_;
};

template <>
struct type_caster<velkin_bindings::Text_argument> {
    PYBIND11_TYPE_CASTER(velkin_bindings::Text_argument, const_name("str"));
    bool load(handle src, bool) {
        if (!velkin_bindings::Text_argument::accepts(src)) return false;
        value = velkin_bindings::Text_argument(src);
        return true;
    }
};

template <>
struct type_caster<velkin_bindings::Decodable_text> {
    PYBIND11_TYPE_CASTER(velkin_bindings::Decodable_text,
                         const_name("str | bytes | bytearray | memoryview"));
    bool load(handle src, bool) {
        value.object = src;
        return true;
    }
};

template <>
struct type_caster<velkin_bindings::Int64_argument> {
    PYBIND11_TYPE_CASTER(velkin_bindings::Int64_argument, const_name("int"));
    bool load(handle src, bool convert) {
        make_caster<std::int64_t> in_range;
        if (in_range.load(src, convert)) {
            value = velkin_bindings::Int64_argument::of(cast_op<std::int64_t>(in_range));
            return true;
        }
        if (is_int_out_of_range(src)) {
            value = velkin_bindings::Int64_argument::out_of_range();
            return true;
        }
        return false;
    }

private:
    // An int, or an object with __index__ (not a float), whose value needs
    // more than 64 bits.
    static bool is_int_out_of_range(handle src) {
        if (PyFloat_Check(src.ptr()) || !PyIndex_Check(src.ptr())) return false;
        object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
        if (!index) {
            PyErr_Clear();
            return false;
        }
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        return overflow != 0;
    }
};

template <>
struct type_caster<velkin_bindings::List_index> {
    // What it takes, under the same name whichever pybind11 builds it.
    PYBIND11_TYPE_CASTER(velkin_bindings::List_index, const_name("typing.SupportsIndex"));
    bool load(handle src, bool) {
        if (!PyIndex_Check(src.ptr())) return false;
        object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
        if (!index) {
            PyErr_Clear();
            return false;
        }
        int overflow = 0;
        long position = PyLong_AsLongAndOverflow(index.ptr(), &overflow);
        if (position == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        bool in_range = overflow == 0 && position >= INT_MIN && position <= INT_MAX;
        value.value = in_range ? static_cast<int>(position) : -1;
        return true;
    }
};

}  // namespace pybind11::detail
