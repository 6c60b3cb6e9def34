// JsonObjectMembers (with its iterator) and JsonObjectDescriptor.
#include "common.hpp"

namespace velkin_bindings {

void register_object(py::module_& m) {
    using velkin::Json_descriptor;
    using velkin::Json_object_descriptor;
    using velkin::Json_object_members;

    // Entries point into the object they were taken from; each tuple's
    // descriptor keeps the iterator, the map and so the object alive.
    py::class_<Json_object_members>(m, "JsonObjectMembers")
        .def(
            "__iter__",
            [](const Json_object_members& members) {
                return py::make_iterator(members.begin(), members.end());
            },
            py::keep_alive<0, 1>());

    Descriptor_class<Json_object_descriptor> cls(m, "JsonObjectDescriptor");
    cls.def(py::init<>())
        .def_readwrite("allow_undefined_members", &Json_object_descriptor::allow_undefined_members)
        .def("add_member",
             [](Json_object_descriptor& self, const std::string& name, const Json_descriptor& d) {
                 self.add_member(name, d);
             })
        .def("add_member",
             [](Json_object_descriptor& self, const std::string& name, const Json_descriptor& d,
                bool mandatory) { self.add_member(name, d, mandatory); })
        .def("get_member",
             [](Json_object_descriptor& self, const std::string& name) {
                 Json_descriptor& member = self.member(name);
                 Typed_object<Json_descriptor> result{
                     py::cast(member, py::return_value_policy::reference)};
                 keep_owner_alive(result.object, py::cast(self, py::return_value_policy::reference));
                 return result;
             })
        .def("get_members",
             [](Json_object_descriptor& self) {
                 Typed_object<Json_object_members> result{py::cast(self.members_by_name())};
                 keep_owner_alive(result.object, py::cast(self, py::return_value_policy::reference));
                 return result;
             })
        .def("set_members", [](Json_object_descriptor& self, const Json_object_members& members) {
            self.add_mandatory_members(members);
        });
    add_document_methods(cls);
}

}  // namespace velkin_bindings
