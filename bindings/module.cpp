// Entry point of the velkin2_core extension module, velkin2_core._core, which
// the package re-exports. The registration order matters: a class must exist
// before a signature that names it, and a change to a type's slots
// (type_slots.hpp) comes after pybind11 has made the class and bound what
// the change replaces.
#include <vector>

#include "common.hpp"
#include "module_state.hpp"
#include "python_build.hpp"
#include "velkin/detail/input/schema_reader.hpp"

namespace velkin_bindings {

Module_state module_state;

namespace {

PyObject* kept_attribute(const char* module, const char* object, const char* name) {
    py::object found = py::module_::import(module).attr(object);
    if (name) found = found.attr(name);
    return found.release().ptr();  // kept for the life of the process
}

}  // namespace

void init_module_state(py::module_& m) {
    module_state.init_name = PyUnicode_InternFromString("__init__");
    if (!module_state.init_name) throw py::error_already_set();
    module_state.new_object = kept_attribute("copyreg", "__newobj__", nullptr);
    module_state.object_getstate = kept_attribute("builtins", "object", "__getstate__");
    module_state.keys = new Key_cache();
    module_state.items = new std::vector<PyObject*>();
    module_state.stream = new velkin::detail::Text_stream();
    // The caches hold str objects: released with the module, while the
    // interpreter still runs.
    m.add_object("_module_state", py::capsule([] {
                     delete module_state.keys;
                     module_state.keys = nullptr;
                     delete module_state.items;
                     module_state.items = nullptr;
                     delete module_state.stream;
                     module_state.stream = nullptr;
                 }));
}

}  // namespace velkin_bindings

PYBIND11_MODULE(_core, m) {
    using namespace velkin_bindings;
    // Classes and functions belong to the package, not to _core: their
    // __module__, type names, signatures and pickles say velkin2_core.
    m.attr("__module__") = "velkin2_core";
    init_module_state(m);
    register_descriptor_base(m);
    register_json_lines_reader(m);
    register_variant(m);
    register_null(m);
    register_scalars(m);
    register_object(m);
    register_get_descriptor(m);
    register_list(m);
    register_read_error(m);
    register_python_values(m);
    register_value_path(m);
    register_pickling(m);
    register_learn(m);
    register_schema_import(m);
}
