// What the module keeps from one call to the next: interned names, the
// objects and types it looks up once, and the caches of its hot paths.
//
// One state for the process, a plain global, so that every use is a single
// load. A state per interpreter would buy nothing: the module declares no
// support for subinterpreters (pybind11 3's default slot refuses them;
// pybind11 2 makes a single-phase module, which isolated subinterpreters
// refuse), so at most one interpreter imports it.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace velkin::detail {
class Text_stream;
}

namespace velkin_bindings {

namespace py = pybind11;

class Key_cache;

struct Module_state {
    // pybind11's own instance creation and release, which the module's
    // classes extend, and where their owner slot sits: set up with the first
    // class (type_slots.cpp).
    newfunc pybind11_new = nullptr;
    destructor pybind11_dealloc = nullptr;
    Py_ssize_t owner_offset = 0;

    PyTypeObject* descriptor_type = nullptr;  // JsonDescriptor
    PyObject* read_error_type = nullptr;      // JsonReadError

    // Held for the life of the process.
    PyObject* init_name = nullptr;        // "__init__", interned
    PyObject* new_object = nullptr;       // copyreg.__newobj__
    PyObject* object_getstate = nullptr;  // object.__getstate__

    // Shared by the reads of decode, validate and decode_lines (all hold the
    // interpreter lock); released with the module.
    Key_cache* keys = nullptr;  // the str objects of member names
    velkin::detail::Text_stream* stream = nullptr;  // set over each read's text
    // The items of the lists being built, gathered so that each list is
    // made at its final size; each read uses it as a stack above what it
    // found.
    std::vector<PyObject*>* items = nullptr;
};

extern Module_state module_state;

// Fills in what needs no class of the module; the types are set as their
// classes are registered.
void init_module_state(py::module_& m);

}  // namespace velkin_bindings
