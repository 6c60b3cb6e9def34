// The four scalar classes and the get_descriptor factory.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "common.hpp"

namespace velkin_bindings {
// A Python float and nothing else: recent pybind11 releases let a plain
// float parameter take an int, which would turn get_descriptor(2**70) into
// a float descriptor instead of the int overload's OverflowError.
struct Python_float {
    double value;
};

// What pybind11 takes for a double. An int (or an object with __index__) too
// large for a double becomes the largest finite double of its sign, which
// the float setter refuses as it refuses every finite number too large for a
// float, instead of failing as an argument of the wrong type.
struct Float_argument {
    double value;
};
}  // namespace velkin_bindings

namespace pybind11::detail {
template <>
struct type_caster<velkin_bindings::Python_float> {
    PYBIND11_TYPE_CASTER(velkin_bindings::Python_float, const_name("float"));
    bool load(handle src, bool convert) {
        if (!src || PyLong_Check(src.ptr())) return false;
        if (!convert && !PyFloat_Check(src.ptr())) return false;
        double v = PyFloat_AsDouble(src.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        value.value = v;
        return true;
    }
    static handle cast(velkin_bindings::Python_float src, return_value_policy, handle) {
        return PyFloat_FromDouble(src.value);
    }
};

template <>
struct type_caster<velkin_bindings::Float_argument> {
    PYBIND11_TYPE_CASTER(velkin_bindings::Float_argument, const_name("float"));
    bool load(handle src, bool convert) {
        make_caster<double> number;
        if (number.load(src, convert)) {
            value.value = cast_op<double>(number);
            return true;
        }
        if (!convert || PyFloat_Check(src.ptr()) || !PyIndex_Check(src.ptr())) return false;
        object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
        if (!index) {
            PyErr_Clear();
            return false;
        }
        // Only an int too large for a double fails to convert.
        if (PyLong_AsDouble(index.ptr()) != -1.0 || !PyErr_Occurred()) return false;
        PyErr_Clear();
        object zero = reinterpret_steal<object>(PyLong_FromLong(0));
        bool negative = zero && PyObject_RichCompareBool(index.ptr(), zero.ptr(), Py_LT) == 1;
        PyErr_Clear();
        value.value = negative ? -DBL_MAX : DBL_MAX;
        return true;
    }
};
}  // namespace pybind11::detail

namespace velkin_bindings {

namespace {
// The single precision value of a double, refused as a read refuses the
// text of a finite number too large for it. Doubles from this bound up
// round to infinity; below it they round to a finite float. Infinity and
// NaN pass unchanged: they are held, and refused when written.
float narrowed_to_float(double value) {
    constexpr double rounds_to_infinity = 0x1.ffffffp+127;
    if (std::isfinite(value) && std::fabs(value) >= rounds_to_infinity) {
        throw py::value_error(velkin::messages::to_double);
    }
    return static_cast<float>(value);
}

// `value` bound as a property whose setter takes `Argument` and stores
// what `stored` makes of it. Bound as methods, so that their signatures
// name `self` as the accessors of def_readwrite do.
template <class Cls, class Argument, class Stored>
void add_value(Descriptor_class<Cls>& cls, Stored stored) {
    py::cpp_function get([](const Cls& self) { return self.value; }, py::is_method(cls));
    py::cpp_function set([stored](Cls& self, Argument value) { self.value = stored(value); },
                         py::is_method(cls));
    cls.def_property("value", get, set);
}

template <class Cls>
void add_value(Descriptor_class<Cls>& cls) {
    cls.def_readwrite("value", &Cls::value);
}

template <>
void add_value(Descriptor_class<velkin::Json_int_descriptor>& cls) {
    add_value<velkin::Json_int_descriptor, Int64_argument>(
        cls, [](Int64_argument value) { return value.value(); });
}

template <>
void add_value(Descriptor_class<velkin::Json_float_descriptor>& cls) {
    add_value<velkin::Json_float_descriptor, Float_argument>(
        cls, [](Float_argument value) { return narrowed_to_float(value.value); });
}

// A str without a UTF-8 form raises UnicodeEncodeError, as it does wherever
// text is taken.
template <>
void add_value(Descriptor_class<velkin::Json_string_descriptor>& cls) {
    add_value<velkin::Json_string_descriptor, const Text_argument&>(
        cls, [](const Text_argument& value) { return value.string(); });
}

template <class Cls>
void register_scalar(py::module_& m, const char* name) {
    Descriptor_class<Cls> cls(m, name, constructed_in_new<Cls>());
    cls.def(py::init<>());
    add_value(cls);
    add_document_methods(cls);
}
}  // namespace

void register_scalars(py::module_& m) {
    register_scalar<velkin::Json_bool_descriptor>(m, "JsonBoolDescriptor");
    register_scalar<velkin::Json_int_descriptor>(m, "JsonIntDescriptor");
    register_scalar<velkin::Json_float_descriptor>(m, "JsonFloatDescriptor");
    register_scalar<velkin::Json_string_descriptor>(m, "JsonStringDescriptor");
}

// Overloads are tried in this order: bool before int, so True stays a bool.
// The int overload takes every int, so one beyond 64 bits raises
// OverflowError rather than falling through to the bool overload.
void register_get_descriptor(py::module_& m) {
    m.def("get_descriptor", [](bool v) { return velkin::Json_bool_descriptor(v); });
    m.def("get_descriptor",
          [](Int64_argument v) { return velkin::Json_int_descriptor(v.value()); });
    m.def("get_descriptor", [](Python_float v) {
        return velkin::Json_float_descriptor(narrowed_to_float(v.value));
    });
    m.def("get_descriptor", [](const Text_argument& v) {
        return velkin::Json_string_descriptor(v.string());
    });
}

}  // namespace velkin_bindings
