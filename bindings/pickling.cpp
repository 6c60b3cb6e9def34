// Pickling and copying: __reduce__, __getstate__ and __setstate__, bound on
// JsonDescriptor so that every descriptor class and every Python subclass
// inherits them. The state is (snapshot, instance state): the core's
// snapshot of the whole tree (velkin/detail/tree/snapshot.hpp), and for a Python
// subclass what object.__getstate__ gives (its __dict__ and slots).
#include <pybind11/typing.h>

#include <string>
#include <string_view>

#include "common.hpp"
#include "module_state.hpp"
#include "velkin/detail/tree/snapshot.hpp"

namespace velkin_bindings {

namespace {

using velkin::Json_descriptor;
using velkin::detail::Snapshot_error;

constexpr const char* state_shape = "state must be a (bytes, instance state) tuple";
constexpr const char* instance_state_shape =
    "instance state must be None, a dict or a (dict, dict) tuple";

// A plain JsonDescriptor cannot be made from Python, so there is nothing a
// pickle of one could be restored into.
void refuse_plain(py::handle self) {
    if (Py_TYPE(self.ptr()) == module_state.descriptor_type)
        throw py::type_error("cannot pickle 'velkin2_core.JsonDescriptor' object");
}

// None for an instance of a class of this module, which keeps all it has in
// the snapshot.
py::object instance_state(py::handle self) {
    if (is_bound_class(Py_TYPE(self.ptr()))) return py::none();
    return py::reinterpret_borrow<py::object>(module_state.object_getstate)(self);
}

using State = py::typing::Tuple<py::bytes, py::object>;

State get_state(Receiver<const Json_descriptor> self) {
    refuse_plain(self.object);
    std::string snapshot;
    try {
        snapshot = velkin::detail::encode_snapshot(self.value);
    } catch (const Snapshot_error& e) {
        throw py::value_error(e.what());
    }
    py::bytes bytes(snapshot);
    return py::reinterpret_steal<State>(py::make_tuple(bytes, instance_state(self.object)).release());
}

using Reduced = py::typing::Tuple<py::object, py::typing::Tuple<py::type>, py::object>;

// What object.__reduce_ex__ gives for protocol 2 and up, for every protocol:
// the class's __new__ (which builds the C++ value) without arguments, then
// __setstate__ with what __getstate__ gives, its own if a subclass has one.
Reduced reduce(Receiver<const Json_descriptor> self) {
    refuse_plain(self.object);
    py::object state = self.object.attr("__getstate__")();
    py::handle type(reinterpret_cast<PyObject*>(Py_TYPE(self.object.ptr())));
    py::tuple reduced = py::make_tuple(py::handle(module_state.new_object), py::make_tuple(type), state);
    return py::reinterpret_steal<Reduced>(reduced.release());
}

struct Parsed_state {
    std::string_view snapshot;
    py::handle dict;   // or null
    py::handle slots;  // or null
};

bool is_dict_or_none(py::handle h) { return h.is_none() || PyDict_Check(h.ptr()); }

Parsed_state parse_state(py::handle state) {
    if (!PyTuple_Check(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != 2) throw py::type_error(state_shape);
    py::handle bytes = PyTuple_GET_ITEM(state.ptr(), 0);
    py::handle extra = PyTuple_GET_ITEM(state.ptr(), 1);
    if (!PyBytes_Check(bytes.ptr())) throw py::type_error(state_shape);
    Parsed_state parsed{{PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))},
                        {}, {}};
    if (extra.is_none()) return parsed;
    if (PyDict_Check(extra.ptr())) {
        parsed.dict = extra;
        return parsed;
    }
    if (PyTuple_Check(extra.ptr()) && PyTuple_GET_SIZE(extra.ptr()) == 2) {
        py::handle dict = PyTuple_GET_ITEM(extra.ptr(), 0);
        py::handle slots = PyTuple_GET_ITEM(extra.ptr(), 1);
        if (is_dict_or_none(dict) && is_dict_or_none(slots)) {
            if (!dict.is_none()) parsed.dict = dict;
            if (!slots.is_none()) parsed.slots = slots;
            return parsed;
        }
    }
    throw py::type_error(instance_state_shape);
}

std::string type_name(py::handle self) { return Py_TYPE(self.ptr())->tp_name; }

// The instance's __dict__; TypeError for an instance without one (every
// instance of a class of this module), whose state can hold no attributes.
py::object instance_dict(py::handle self) {
    PyObject* dict = PyObject_GetAttrString(self.ptr(), "__dict__");
    if (dict) return py::reinterpret_steal<py::object>(dict);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    throw py::type_error("instance state does not fit: " + type_name(self) + " has no __dict__");
}

// TypeError for a slot the instance cannot take: a name that is not a str,
// or, on an instance without a __dict__, one that is not a slot of its
// type (__slots__; a property such as `value` is none).
void check_slots(py::handle self, py::handle slots, bool has_dict) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()));
    for (auto item : py::reinterpret_borrow<py::dict>(slots)) {
        py::handle name = item.first;
        if (!PyUnicode_Check(name.ptr()))
            throw py::type_error("instance state slot names must be str");
        if (has_dict) continue;
        PyObject* attribute = PyObject_GetAttr(type, name.ptr());
        bool is_slot = attribute && Py_IS_TYPE(attribute, &PyMemberDescr_Type);
        Py_XDECREF(attribute);
        if (!attribute) PyErr_Clear();
        if (!is_slot) {
            throw py::type_error("instance state does not fit: " + type_name(self) +
                                 " has no slot " + py::repr(name).cast<std::string>());
        }
    }
}

}  // namespace

// As pickle applies an instance state: the dict into __dict__, the slots by
// setattr. Whether the instance can take them is checked before the
// snapshot is restored, so that an instance refuses such a state unchanged.
void restore_state(py::handle self, py::handle state) {
    refuse_plain(self);
    Parsed_state parsed = parse_state(state);
    py::object dict;
    if (parsed.dict && PyDict_GET_SIZE(parsed.dict.ptr()) > 0) dict = instance_dict(self);
    if (parsed.slots) {
        bool has_dict = dict || PyObject_HasAttrString(self.ptr(), "__dict__");
        check_slots(self, parsed.slots, has_dict);
    }
    auto& target = py::cast<Json_descriptor&>(self);
    try {
        velkin::detail::restore_snapshot(target, parsed.snapshot);
    } catch (const Snapshot_error& e) {
        throw py::value_error(e.what());
    }
    if (dict && PyDict_Update(dict.ptr(), parsed.dict.ptr()) != 0) throw py::error_already_set();
    if (parsed.slots) {
        for (auto [name, value] : py::reinterpret_borrow<py::dict>(parsed.slots)) py::setattr(self, name, value);
    }
}

void register_pickling(py::module_& m) {
    auto base = py::reinterpret_borrow<py::class_<Json_descriptor>>(m.attr("JsonDescriptor"));

    base.def("__reduce__", &reduce,
             "A pickle of the descriptor's whole value and schema (every protocol).");
    base.def("__getstate__", &get_state,
             "(snapshot, instance state): a snapshot of the whole value and schema, and\n"
             "for a Python subclass what object.__getstate__ gives (else None).");
    add_set_state(base);
}

}  // namespace velkin_bindings
