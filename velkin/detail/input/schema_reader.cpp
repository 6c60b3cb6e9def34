/*
 * Runs the schema rules with a sink that builds nothing, leaving only the outcome: an exception
 * from validation, a list from json_errors.
 */
#include "velkin/detail/input/schema_reader.hpp"

namespace velkin::detail {

void validate_json(const Json_descriptor& schema, std::string_view text) {
    Discarding_sink sink;
    read_with_schema(schema, text.data(), text.size(), sink);
}

void validate_json(const Json_descriptor& schema, std::istream& is) {
    Discarding_sink sink;
    read_with_schema(schema, is, sink);
}

std::vector<Read_error_position> json_errors(const Json_descriptor& schema, std::string_view text) {
    Memory_buffer buffer(text.data(), text.size());
    // The stream keeps only a pointer to `buffer`, so `buffer` is declared first and outlives it.
    std::istream is(&buffer);
    Discarding_sink sink;
    return json_errors(schema, is, sink);
}

}  // namespace velkin::detail
