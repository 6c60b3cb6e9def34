// Entry point of the velkin2_core extension module, velkin2_core._core, which
// the package re-exports. The registration order matters: a class must exist
// before a signature that names it.
#include "common.hpp"

PYBIND11_MODULE(_core, m) {
    using namespace velkin_bindings;
    // Classes and functions belong to the package, not to _core: their
    // __module__, type names, signatures and pickles say velkin2_core.
    m.attr("__module__") = "velkin2_core";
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
