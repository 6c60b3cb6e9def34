// JSON Schema: exporting what a descriptor tree accepts, and building a
// descriptor tree from a schema.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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

// A schema that from_json_schema cannot turn into descriptors. `message`
// is the whole message, which names the keyword and ends with its place as
// a JSON Pointer ("... at /properties/id/enum"); what() stops at a NUL byte,
// which a name may hold.
struct Json_schema_error : std::invalid_argument {
    Json_schema_error(const std::string& message, std::string pointer)
        : std::invalid_argument(message), message(message), pointer(std::move(pointer)) {}
    std::string message;
    std::string pointer;
};

// A descriptor tree that reads what the JSON Schema `json_text` accepts, as
// far as descriptors can say it; to_json_schema of the result gives back
// every schema that to_json_schema writes. Supported: "type" (a name, or a
// list of names of which one besides "null"), "properties", "required",
// "additionalProperties" (true or false), "items", "$defs" at the root with
// "$ref" to "#/$defs/NAME" (not recursive), "not" as {} (nothing) or
// {"type":"null"} (a required member that may be anything but null), and
// the 64-bit bounds as "minimum" and "maximum" of an integer. Annotations
// ("title", "description", "$schema", "$id", "examples", "default",
// "$comment") are skipped. Where descriptors cannot say what the schema
// says, the result accepts less (see the README). Throws Json_schema_error
// for anything else, unless `ignore_unsupported`, which leaves out the
// keywords that are valid JSON Schema but not supported here; and what the
// reader throws for text that does not read as JSON.
std::unique_ptr<Json_descriptor> from_json_schema(std::string_view json_text,
                                                  bool ignore_unsupported = false);

}  // namespace velkin
