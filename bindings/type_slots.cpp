// The changes the module makes to its types behind pybind11's back
// (type_slots.hpp), each with what pybind11 alone would get wrong or make
// slow.
#include "type_slots.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "common.hpp"
#include "module_state.hpp"
#include "python_values.hpp"
#include "value_path.hpp"

namespace velkin_bindings {

// ================================================================ owner slot
//
// pybind11's keep_alive keeps its patients in a table of its own, which the
// collector does not see, so a cycle through a reference would never be
// collected; and its instances get their C++ object only in __init__. So
// every class has a slot the collector visits (tp_basicsize, tp_traverse,
// tp_clear, Py_TPFLAGS_HAVE_GC), released after the C++ object
// (tp_dealloc), and a __new__ that constructs (tp_new).

namespace {

PyObject*& owner_slot(PyObject* instance) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(instance) +
                                         module_state.owner_offset);
}

int visit_owner(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(owner_slot(self));
    return 0;
}

int clear_owner(PyObject* self) {
    Py_CLEAR(owner_slot(self));
    return 0;
}

void release_instance(PyObject* self) {
    PyObject* owner = owner_slot(self);
    owner_slot(self) = nullptr;
    module_state.pybind11_dealloc(self);
    // Only now: the data `self` pointed into may go with its owner.
    Py_XDECREF(owner);
}

PyObject* call_init(PyObject* init, PyObject* self, PyObject* args, PyObject* kwargs) {
    Py_ssize_t count = PyTuple_GET_SIZE(args);
    py::object all = py::reinterpret_steal<py::object>(PyTuple_New(count + 1));
    if (!all) return nullptr;
    PyTuple_SET_ITEM(all.ptr(), 0, py::handle(self).inc_ref().ptr());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyTuple_SET_ITEM(all.ptr(), i + 1, py::handle(PyTuple_GET_ITEM(args, i)).inc_ref().ptr());
    }
    return PyObject_Call(init, all.ptr(), kwargs);
}

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "%s: No constructor defined!", type->tp_name);
    return nullptr;
}

bool is_constructible(PyObject* type) {
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    return is_bound_class(t) && t->tp_new != refuse_construction;
}

// Runs the bound __init__ of each class of this module that `type` is or
// derives from (several, under multiple inheritance), without arguments.
// Arguments go to the one that `type.__init__` is, which refuses them; a
// subclass that defines its own __init__ takes them there instead (as
// object.__new__ leaves them to it).
bool construct(PyTypeObject* type, PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* init_name = module_state.init_name;
    py::object own_init;
    if (PyTuple_GET_SIZE(args) > 0 || (kwargs && PyDict_GET_SIZE(kwargs) > 0)) {
        own_init = py::reinterpret_steal<py::object>(
            PyObject_GetAttr(reinterpret_cast<PyObject*>(type), init_name));
        if (!own_init) return false;
    }
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (!is_constructible(base)) continue;
        py::object init = py::reinterpret_steal<py::object>(PyObject_GetAttr(base, init_name));
        if (!init) return false;
        py::object done = py::reinterpret_steal<py::object>(
            init.is(own_init) ? call_init(init.ptr(), self, args, kwargs)
                              : PyObject_CallOneArg(init.ptr(), self));
        if (!done) return false;
    }
    return true;
}

void add_owner_slot(PyHeapTypeObject* heap_type, newfunc make) {
    PyTypeObject* type = &heap_type->ht_type;
    if (module_state.owner_offset == 0) {
        PyTypeObject* base = type->tp_base;
        while (base->tp_dealloc == release_instance) base = base->tp_base;
        module_state.pybind11_new = base->tp_new;
        module_state.pybind11_dealloc = base->tp_dealloc;
        module_state.owner_offset = type->tp_basicsize;
    } else if (module_state.owner_offset != type->tp_basicsize) {
        throw std::logic_error(std::string(type->tp_name) + ": unexpected instance size");
    }
    type->tp_basicsize += static_cast<Py_ssize_t>(sizeof(PyObject*));
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = visit_owner;
    type->tp_clear = clear_owner;
    type->tp_dealloc = release_instance;
    type->tp_new = make;
}

}  // namespace

PyObject* construct_by_init(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    py::object self =
        py::reinterpret_steal<py::object>(module_state.pybind11_new(type, args, kwargs));
    if (!self || !construct(type, self.ptr(), args, kwargs)) return nullptr;
    return self.release().ptr();
}

bool is_bound_class(PyTypeObject* type) { return type->tp_dealloc == release_instance; }

py::custom_type_setup with_owner_slot(newfunc make_instance) {
    return py::custom_type_setup(
        [make_instance](PyHeapTypeObject* type) { add_owner_slot(type, make_instance); });
}

py::custom_type_setup without_constructor() { return with_owner_slot(refuse_construction); }

py::handle data_owner(py::handle instance) {
    PyObject* owner = owner_slot(instance.ptr());
    return owner ? owner : instance;
}

void keep_alive(py::handle dependent, py::handle owner) {
    PyObject*& slot = owner_slot(dependent.ptr());
    if (!slot && !dependent.is(owner)) slot = owner.inc_ref().ptr();
}

// ================================================================ JsonLinesReader
//
// With __next__ bound by pybind11 alone, the type's tp_iternext looks up
// __next__ and goes through pybind11's call of it for every line, which
// costs more than reading a short line. This one is what `for` and next()
// call straight. End of input is NULL with no exception.

namespace {

PyObject* next_value(PyObject* self) {
    try {
        auto* instance = reinterpret_cast<py::detail::instance*>(self);
        Json_lines_reader* reader = instance->get_value_and_holder().value_ptr<Json_lines_reader>();
        return reader->next(self).release().ptr();
    } catch (py::stop_iteration&) {
        return nullptr;
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
}

}  // namespace

void add_direct_iternext(py::handle reader_class) {
    auto* type = reinterpret_cast<PyTypeObject*>(reader_class.ptr());
    type->tp_iternext = next_value;
    PyType_Modified(type);
}

// ================================================================ __setstate__
//
// pybind11 takes any function named __setstate__ for a constructor, which it
// skips on an instance already built (as every instance here is, by
// __new__), so this one is a plain method of the type.

namespace {

PyObject* set_state(PyObject* self, PyObject* state) noexcept {
    try {
        restore_state(self, state);
        Py_RETURN_NONE;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc& e) {
        // With the message, as pybind11 translates it everywhere else.
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

PyMethodDef set_state_method = {
    "__setstate__", set_state, METH_O,
    "__setstate__(self: velkin2_core.JsonDescriptor, arg0: object) -> None\n\n"
    "Restores what __getstate__ gave into a descriptor of the same kind that is\n"
    "still as constructed (as pickle and copy make them)."};

}  // namespace

void add_set_state(py::handle descriptor_class) {
    auto* type = reinterpret_cast<PyTypeObject*>(descriptor_class.ptr());
    py::object method =
        py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &set_state_method));
    if (!method) throw py::error_already_set();
    descriptor_class.attr("__setstate__") = method;
}

// ================================================================ decode, validate, errors and encode
//
// pybind11's dispatch of a call (its argument loaders, its loop over
// overloads) costs more than decoding a short text, so these are the type's
// own C methods. The pybind11 definitions stay for their place among the
// methods, and their signature leads the docstring as pybind11 writes it.

namespace {

using velkin::Json_descriptor;

// The receiver is a JsonDescriptor instance (the method descriptor checks
// it). Of one bound C++ class, the instance holds its pointer in place, and
// every bound class derives from Json_descriptor alone, at the same address,
// which is what pybind11's own casts of them take; any other layout goes
// through pybind11's caster.
const Json_descriptor& receiver_of(PyObject* self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    if (instance->simple_layout && instance->simple_value_holder[0])
        return *static_cast<const Json_descriptor*>(instance->simple_value_holder[0]);
    py::detail::make_caster<Json_descriptor> receiver;
    if (!receiver.load(self, false)) throw py::type_error("a JsonDescriptor is needed");
    return py::detail::cast_op<const Json_descriptor&>(receiver);
}

template <class Method>
PyObject* call_method(PyObject* self, PyObject* argument, Method method) noexcept {
    try {
        return method(receiver_of(self), argument).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        py::detail::try_translate_exceptions();
    }
    return nullptr;
}

PyObject* decode_method(PyObject* self, PyObject* text) {
    return call_method(self, text, [](const Json_descriptor& d, PyObject* t) {
        return decode(d, Decodable_text{t}).object;
    });
}

PyObject* validate_method(PyObject* self, PyObject* text) {
    return call_method(self, text, [](const Json_descriptor& d, PyObject* t) {
        validate(d, Decodable_text{t});
        return py::none();
    });
}

PyObject* errors_method(PyObject* self, PyObject* text) {
    return call_method(self, text, [](const Json_descriptor& d, PyObject* t) -> py::object {
        return errors(d, Decodable_text{t}).list;
    });
}

// encode takes any object, so a call with other arguments (none, two, a
// keyword) goes to the bound pybind11 function, for its own error.
PyObject* bound_encode = nullptr;  // held for the life of the process

PyObject* call_bound(PyObject* bound, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    std::vector<PyObject*> all(static_cast<std::size_t>(1 + nargs + keywords));
    all[0] = self;
    std::copy(args, args + nargs + keywords, all.begin() + 1);
    return PyObject_Vectorcall(bound, all.data(), static_cast<std::size_t>(1 + nargs), kwnames);
}

PyObject* encode_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs != 1 || kwnames) return call_bound(bound_encode, self, args, nargs, kwnames);
    return call_method(self, args[0], [](const Json_descriptor& d, PyObject* value) -> py::object {
        return encode(d, py::reinterpret_borrow<py::object>(value));
    });
}

// Replaces the pybind11 function `name` of `cls` by a method of its own
// over `function` (called as `flags` say), keeping its place and its
// docstring; returns the pybind11 function.
py::object install_direct_method(py::handle cls, const char* name, PyCFunction function,
                                 int flags) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    py::object bound = py::reinterpret_borrow<py::object>(cls).attr(name);
    std::string* doc = new std::string(py::str(bound.attr("__doc__")));  // lives with the type
    auto* def = new PyMethodDef{name, function, flags, doc->c_str()};
    py::object method = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, def));
    if (!method) throw py::error_already_set();
    if (PyDict_SetItemString(type->tp_dict, name, method.ptr()) < 0) throw py::error_already_set();
    PyType_Modified(type);
    return bound;
}

}  // namespace

void add_direct_value_path_methods(py::handle descriptor_class) {
    install_direct_method(descriptor_class, "decode", decode_method, METH_O);
    install_direct_method(descriptor_class, "validate", validate_method, METH_O);
    install_direct_method(descriptor_class, "errors", errors_method, METH_O);
    // A fast call's C function, as PyMethodDef holds it.
    auto encode_function = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode_method));
    bound_encode = install_direct_method(descriptor_class, "encode", encode_function,
                                         METH_FASTCALL | METH_KEYWORDS)
                       .release()
                       .ptr();
}

}  // namespace velkin_bindings
