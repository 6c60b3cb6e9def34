// Exporting what a descriptor tree accepts as a JSON Schema.
#pragma once

#include <string>

#include "velkin/descriptor.hpp"

namespace velkin {

// A JSON Schema (draft 2020-12, compact text) of the documents that reading
// into `descriptor` would accept now: the members an object has learned or
// was given, their mandatory flags, allow_undefined_members, list item
// templates and allow_null_values. What only the text shows (trailing
// commas, repeated names, number spelling) is outside what it can say.
// Throws std::logic_error "format error: nesting too deep" for a tree nested
// more than 1024 lists and objects deep, as writing does.
std::string to_json_schema(const Json_descriptor& descriptor);

}  // namespace velkin
