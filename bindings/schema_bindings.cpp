// to_json_schema, bound once on JsonDescriptor so that every descriptor
// class inherits it.
#include "common.hpp"

namespace velkin_bindings {

void add_schema_export(py::module_& m) {
    auto base = py::reinterpret_borrow<py::class_<velkin::Json_descriptor>>(m.attr("JsonDescriptor"));
    // The text holds member names as they are: one that is not UTF-8 raises
    // UnicodeDecodeError, as to_json does.
    base.def(
        "to_json_schema",
        [](const velkin::Json_descriptor& self) { return velkin::to_json_schema(self); },
        "A JSON Schema (draft 2020-12, compact) of the documents a read into this\n"
        "descriptor accepts now.");
}

}  // namespace velkin_bindings
