// The core's own descriptor kinds, declared for the internals that handle
// each of them by name.
#pragma once

namespace velkin {
struct Json_descriptor;
struct Json_bool_descriptor;
struct Json_int_descriptor;
struct Json_float_descriptor;
struct Json_string_descriptor;
struct Json_variant_descriptor;
struct Json_object_descriptor;
struct Json_list_descriptor;
}  // namespace velkin
