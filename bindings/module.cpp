// Entry point of the velkin2_core extension module. The registration order
// matters: a class must exist before a signature that names it.
#include "common.hpp"

PYBIND11_MODULE(velkin2_core, m) {
    using namespace velkin_bindings;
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
    register_schema_import(m);
}
