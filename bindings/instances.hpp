// How the module's Python instances come to exist, and what keeps alive the
// data they point into.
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

namespace velkin_bindings {

namespace py = pybind11;

// For a class whose __init__ is py::init<>(): __new__ calls it.
py::custom_type_setup constructed_in_new();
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

}  // namespace velkin_bindings
