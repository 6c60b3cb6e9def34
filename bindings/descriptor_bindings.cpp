// JsonDescriptor, JsonNullDescriptor, the error raised by failed reads, and
// the making and keeping alive of the module's instances (instances.hpp).
#include <stdexcept>
#include <string>

#include "common.hpp"

namespace velkin_bindings {

namespace {

// Set up with the first class: pybind11's own instance creation and
// release, which the module's classes extend, and where the owner slot
// sits (just past pybind11's instance, the same for every class).
newfunc pybind11_new = nullptr;
destructor pybind11_dealloc = nullptr;
Py_ssize_t owner_offset = 0;
PyObject* init_name = nullptr;  // "__init__", interned

PyObject*& owner_slot(PyObject* instance) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(instance) + owner_offset);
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
    pybind11_dealloc(self);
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
    if (owner_offset == 0) {
        PyTypeObject* base = type->tp_base;
        while (base->tp_dealloc == release_instance) base = base->tp_base;
        pybind11_new = base->tp_new;
        pybind11_dealloc = base->tp_dealloc;
        owner_offset = type->tp_basicsize;
        init_name = PyUnicode_InternFromString("__init__");
        if (!init_name) throw py::error_already_set();
    } else if (owner_offset != type->tp_basicsize) {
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
    py::object self = py::reinterpret_steal<py::object>(pybind11_new(type, args, kwargs));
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

py::str repr_text(const std::string& json) {
    PyObject* text = PyUnicode_DecodeUTF8(json.data(), static_cast<Py_ssize_t>(json.size()),
                                          "backslashreplace");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

void add_schema_export(py::module_& m);  // schema_bindings.cpp

void register_descriptor_base(py::module_& m) {
    py::class_<velkin::Json_descriptor>(m, "JsonDescriptor", without_constructor());
    add_schema_export(m);
}

void register_null(py::module_& m) {
    using velkin::Json_null_descriptor;
    Descriptor_class<Json_null_descriptor> cls(m, "JsonNullDescriptor",
                                               constructed_in_new<Json_null_descriptor>());
    cls.def(py::init<>());
    add_document_methods(cls);
}

namespace {
PyObject* read_error_type = nullptr;
}  // namespace

py::object read_error(const velkin::Read_error_position& e, py::handle filename) {
    // Names in messages are bytes from the input: invalid UTF-8 shows as
    // \x escapes rather than turning the read error into a decoding error.
    py::str message = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        e.message.data(), static_cast<Py_ssize_t>(e.message.size()), "backslashreplace"));
    if (!message) throw py::error_already_set();
    py::object error = py::reinterpret_borrow<py::object>(read_error_type)(message);
    error.attr("offset") = e.position.offset;
    error.attr("line") = e.position.line;
    error.attr("column") = e.position.column;
    std::string path = e.path();
    error.attr("path") = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        path.data(), static_cast<Py_ssize_t>(path.size()), "backslashreplace"));
    error.attr("filename") = filename;
    return error;
}

void raise_read_error(const velkin::Read_error_position& e, py::handle filename) {
    py::object error = read_error(e, filename);
    PyErr_SetObject(read_error_type, error.ptr());
}

// A failed read raises JsonReadError, a RuntimeError that also tells where
// reading stopped: offset (0-based byte), line and column (1-based), and
// filename: the file iter_json_lines was reading, or None.
void register_read_error(py::module_& m) {
    read_error_type = PyErr_NewExceptionWithDoc(
        "velkin2_core.JsonReadError",
        "A read failed. The message is the reader's; offset (0-based byte offset), "
        "line and column (1-based) tell where reading stopped, and path where in the "
        "document (\"$.users[3].email\"). filename is the path iter_json_lines "
        "was given, None for any other read.",
        PyExc_RuntimeError, nullptr);
    if (!read_error_type) throw py::error_already_set();
    m.add_object("JsonReadError", py::reinterpret_borrow<py::object>(read_error_type));
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const velkin::Read_error_position& e) {
            raise_read_error(e, py::none());
        }
    });
}

}  // namespace velkin_bindings
