// Every change the module makes to its types behind pybind11's back: slots
// of the CPython type objects, and methods put straight into a type's dict.
// Each is applied by the register function of its class once pybind11 has
// made the class (module.cpp keeps that order), and says what pybind11 alone
// would get wrong or make slow.
//
// How the module's Python instances come to exist, and what keeps alive the
// data they point into:
//
// Every class of the module is created with one of the two type setups
// below. Both give the instances one more slot, the owner: a strong
// reference to the Python object whose C++ data the instance points into
// (empty for an instance that owns its data). The garbage collector sees
// the slot, so a cycle through a reference (a subclass instance keeping a
// reference to one of its own members) is collected like any other.
//
// pybind11 creates an instance in __new__ and its C++ object in __init__;
// an instance made by __new__ alone (as pickle and copy make them) would
// run every method on storage that holds no object. Here __new__ constructs
// the object, so no such instance exists; the bound __init__ then finds the
// instance built and does nothing.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <new>

namespace velkin_bindings {

namespace py = pybind11;

// The setup of a class whose instances __new__ makes: the owner slot.
py::custom_type_setup with_owner_slot(newfunc make_instance);
// True for a class of this module, false for a Python subclass of one.
bool is_bound_class(PyTypeObject* type);
// __new__ for any class that has a py::init<>() __init__: a pybind11
// instance on which the __init__ of each bound base runs.
PyObject* construct_by_init(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// __new__ of the class of Cls. For the class itself without arguments, the
// common case, the instance is made the way a returned Cls is, which costs
// no more than __init__ did; subclasses and calls with arguments go through
// __init__.
template <class Cls>
PyObject* construct_in_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    bool own_class = is_bound_class(type) && type->tp_new == construct_in_new<Cls>;
    bool without_arguments =
        PyTuple_GET_SIZE(args) == 0 && (!kwargs || PyDict_GET_SIZE(kwargs) == 0);
    if (!own_class || !without_arguments) return construct_by_init(type, args, kwargs);
    try {
        return py::cast(std::make_unique<Cls>()).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    return nullptr;
}

// For the class of Cls, whose __init__ is py::init<>(): __new__ constructs.
template <class Cls>
py::custom_type_setup constructed_in_new() {
    return with_owner_slot(construct_in_new<Cls>);
}
// For a class Python cannot construct: __new__ refuses with a TypeError.
py::custom_type_setup without_constructor();

// The object that keeps `instance`'s data alive: its owner, or itself when
// it owns its data. Borrowed.
py::handle data_owner(py::handle instance);

// Makes `dependent` keep `owner` alive. A dependent that already keeps an
// object alive is left as it is: pybind11 hands out the live Python object
// again for the same C++ object, so a second request finds it done.
void keep_alive(py::handle dependent, py::handle owner);

// Makes `reference`, which points into `source`'s data, keep alive the
// object that owns that data. A reference taken from a reference thus keeps
// the owner itself alive, never a chain of references, however deep.
inline void keep_owner_alive(py::handle reference, py::handle source) {
    keep_alive(reference, data_owner(source));
}

// JsonLinesReader's tp_iternext, in place of the one that calls the bound
// __next__. After __next__ is bound.
void add_direct_iternext(py::handle reader_class);

// JsonDescriptor.__setstate__ as a plain method.
void add_set_state(py::handle descriptor_class);

// decode, validate, errors and encode as JsonDescriptor's own C methods, in
// place of the bound ones, whose place and docstring they keep. After those
// are bound.
void add_direct_value_path_methods(py::handle descriptor_class);

}  // namespace velkin_bindings
