// JsonObjectMembers (with its iterator) and JsonObjectDescriptor.
#include <pybind11/typing.h>

#include <string>
#include <utility>

#include "common.hpp"

namespace velkin_bindings {

// Walks a JsonObjectMembers snapshot, which it keeps alive as its owner.
struct Members_iterator {
    velkin::Json_object_members::const_iterator next;
    velkin::Json_object_members::const_iterator end;
};

namespace {

using Members_entry = std::pair<std::string, Typed_object<velkin::Json_descriptor>>;
// What iterating a snapshot gives, as named in signatures.
using Entries = py::typing::Iterator<std::pair<std::string, velkin::Json_descriptor>>;

// A member as handed to Python: a reference into the object that owns the
// data `source` points into.
Typed_object<velkin::Json_descriptor> member_reference(velkin::Json_descriptor& member,
                                                       py::handle source) {
    Typed_object<velkin::Json_descriptor> result{
        py::cast(member, py::return_value_policy::reference)};
    keep_owner_alive(result.object, source);
    return result;
}

void register_members_iterator() {
    // Like the iterators pybind11 makes: no name in the module.
    py::class_<Members_iterator>(py::handle(), "iterator", py::module_local(),
                                 without_constructor())
        .def("__iter__",
             [](Receiver<Members_iterator> self) {
                 return Typed_object<Members_iterator>{
                     py::reinterpret_borrow<py::object>(self.object)};
             })
        .def("__next__", [](Receiver<Members_iterator> self) {
            Members_iterator& it = self.value;
            if (it.next == it.end) throw py::stop_iteration();
            auto entry = it.next++;
            py::handle members = data_owner(self.object);
            return Members_entry(entry->first, member_reference(*entry->second, members));
        });
}

}  // namespace

void register_object(py::module_& m) {
    using velkin::Json_descriptor;
    using velkin::Json_object_descriptor;
    using velkin::Json_object_members;

    register_members_iterator();

    // Entries point into the object they were taken from, which the
    // snapshot, its iterators and the entries keep alive.
    py::class_<Json_object_members>(m, "JsonObjectMembers", without_constructor())
        .def("__iter__", [](Receiver<const Json_object_members> members) {
            py::object it = py::cast(Members_iterator{members.value.begin(), members.value.end()});
            keep_alive(it, members.object);
            return py::reinterpret_steal<Entries>(it.release());
        });

    Descriptor_class<Json_object_descriptor> cls(m, "JsonObjectDescriptor",
                                                 constructed_in_new<Json_object_descriptor>());
    cls.def(py::init<>())
        .def_readwrite("allow_undefined_members", &Json_object_descriptor::allow_undefined_members)
        .def("add_member",
             [](Json_object_descriptor& self, const Text_argument& name, const Json_descriptor& d) {
                 self.add_member(name.string(), d);
             })
        .def("add_member",
             [](Json_object_descriptor& self, const Text_argument& name, const Json_descriptor& d,
                bool mandatory) { self.add_member(name.string(), d, mandatory); })
        .def("get_member",
             [](Receiver<Json_object_descriptor> self, const Text_argument& name) {
                 return member_reference(self.value.member(name.string()), self.object);
             })
        .def("get_members",
             [](Receiver<Json_object_descriptor> self) {
                 Typed_object<Json_object_members> result{py::cast(self.value.members_by_name())};
                 keep_owner_alive(result.object, self.object);
                 return result;
             })
        .def("set_members", [](Json_object_descriptor& self, const Json_object_members& members) {
            self.add_mandatory_members(members);
        });
    add_document_methods(cls);
}

}  // namespace velkin_bindings
