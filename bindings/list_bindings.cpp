// JsonListDescriptor.
#include "common.hpp"

namespace velkin_bindings {

void register_list(py::module_& m) {
    using velkin::Json_descriptor;
    using velkin::Json_list_descriptor;

    Descriptor_class<Json_list_descriptor> cls(m, "JsonListDescriptor",
                                               constructed_in_new<Json_list_descriptor>());
    cls.def(py::init<>())
        .def("set_item_descriptor",
             [](Json_list_descriptor& self, const Json_descriptor& d) {
                 self.set_item_descriptor(d);
             })
        .def_readwrite("allow_null_values", &Json_list_descriptor::allow_null_values);
    add_document_methods(cls);
    // Hands out a copy, so changing the result of `lst[0]` leaves the list as it was; the change
    // has to be assigned back through __setitem__.
    cls.def("__getitem__",
            [](const Json_list_descriptor& self, List_index index) {
                return self.item_copy(index.value);
            })
        // A position the list does not have is an IndexError, as for
        // __getitem__, with the core's message.
        .def("__setitem__",
             [](Json_list_descriptor& self, List_index index, const Json_descriptor& d) {
                 // The cast makes one comparison cover both ends, as a negative value turns into a
                 // huge one: with three items, an index.value of -1 or 3 raises and 2 passes.
                 if (static_cast<std::size_t>(index.value) >= self.size())
                     throw py::index_error(velkin::messages::index_not_found);
                 self.set_item(index.value, d);
             })
        // Returns the list itself, so that `lst += item` keeps `lst`.
        .def(
            "__iadd__",
            [](Json_list_descriptor& self, const Json_descriptor& d) -> Json_list_descriptor& {
                // The reference policy below is needed with this: by default pybind11 copies an
                // object returned by lvalue reference, and `lst += item` would rebind `lst` to
                // that copy.
                self.append_item(d);
                return self;
            },
            py::return_value_policy::reference)
        .def("__len__", [](const Json_list_descriptor& self) { return self.size(); });
    // The iterator keeps the list alive, so iterating over a temporary list works after its last
    // other reference is gone.
    cls.def("__iter__", &list_item_copies, py::keep_alive<0, 1>());
}

}  // namespace velkin_bindings
