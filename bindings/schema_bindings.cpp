// to_json_schema, bound once on JsonDescriptor so that every descriptor
// class inherits it, and the module function from_json_schema.
#include <memory>
#include <string>

#include "common.hpp"

namespace velkin_bindings {

namespace {

// The schema's JSON text: a dict or a bool (a boolean schema) through
// json.dumps, text as it is.
std::string schema_text(py::handle schema) {
    if (PyDict_Check(schema.ptr()) || PyBool_Check(schema.ptr())) {
        py::object dumps = py::module_::import("json").attr("dumps");
        return dumps(schema, py::arg("allow_nan") = false).cast<std::string>();
    }
    if (Text_argument::accepts(schema)) return Text_argument(schema).string();
    throw py::type_error("from_json_schema() takes a dict, a bool, str or bytes, not " +
                         py::type::handle_of(schema).attr("__name__").cast<std::string>());
}

std::unique_ptr<velkin::Json_descriptor> from_json_schema(py::handle schema,
                                                          bool ignore_unsupported) {
    std::string text = schema_text(schema);
    try {
        return velkin::from_json_schema(text, ignore_unsupported);
    } catch (const velkin::Json_schema_error& e) {
        // Names in the message come from the schema: bytes that are not
        // UTF-8 show as \x escapes.
        PyErr_SetObject(PyExc_ValueError, repr_text(e.message).ptr());
        throw py::error_already_set();
    }
}

}  // namespace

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

void register_schema_import(py::module_& m) {
    m.def("from_json_schema", &from_json_schema, py::arg("schema"), py::pos_only(), py::kw_only(),
          py::arg("ignore_unsupported") = false,
          "A descriptor that reads what the JSON Schema `schema` (a dict, a bool, or\n"
          "JSON text) accepts, as far as descriptors can say it. ValueError for what\n"
          "they cannot, naming the keyword and its JSON Pointer; with\n"
          "ignore_unsupported, such keywords are left out instead.");
}

}  // namespace velkin_bindings
