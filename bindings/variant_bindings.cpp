// JsonVariantDescriptor.
#include "common.hpp"

namespace velkin_bindings {

// Both getters read the descriptor through a const reference. The shared document methods come
// last, through add_document_methods, so this function binds only what is particular to variants.
void register_variant(py::module_& m) {
    using velkin::Json_variant_descriptor;
    Descriptor_class<Json_variant_descriptor> cls(m, "JsonVariantDescriptor",
                                                  constructed_in_new<Json_variant_descriptor>());
    cls.def(py::init<>())
        .def("get_value", [](const Json_variant_descriptor& self) { return self.value_copy(); })
        .def("get_type", [](const Json_variant_descriptor& self) {
            // The cast hands Python a plain int; pybind11 would need a registered binding for the
            // enum to return it as it is.
            return static_cast<int>(self.descriptor_type());
        });
    add_document_methods(cls);
}

}  // namespace velkin_bindings
