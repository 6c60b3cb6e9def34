// The four scalar classes and the get_descriptor factory.
#include <cmath>
#include <cstdint>

#include "common.hpp"

namespace velkin_bindings {
// A Python float and nothing else: recent pybind11 releases let a plain
// float parameter take an int, which would turn get_descriptor(2**70) into
// a float descriptor instead of falling through to the bool overload.
struct Python_float {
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

template <class Cls>
void add_value(Descriptor_class<Cls>& cls) {
    cls.def_readwrite("value", &Cls::value);
}

template <>
void add_value(Descriptor_class<velkin::Json_float_descriptor>& cls) {
    using velkin::Json_float_descriptor;
    // Bound as methods, so that their signatures name `self` as the
    // accessors of def_readwrite do.
    py::cpp_function get([](const Json_float_descriptor& self) { return self.value; },
                         py::is_method(cls));
    py::cpp_function set(
        [](Json_float_descriptor& self, double value) { self.value = narrowed_to_float(value); },
        py::is_method(cls));
    cls.def_property("value", get, set);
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

// Overloads are tried in this order: bool before int, so True stays a bool;
// an int beyond 64 bits ends in the bool overload, by its truth value.
void register_get_descriptor(py::module_& m) {
    m.def("get_descriptor", [](bool v) { return velkin::Json_bool_descriptor(v); });
    m.def("get_descriptor", [](std::int64_t v) { return velkin::Json_int_descriptor(v); });
    m.def("get_descriptor", [](Python_float v) {
        return velkin::Json_float_descriptor(narrowed_to_float(v.value));
    });
    m.def("get_descriptor", [](std::string v) { return velkin::Json_string_descriptor(std::move(v)); });
}

}  // namespace velkin_bindings
