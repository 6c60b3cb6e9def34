/*
 * Carries whole documents between text, files and descriptor trees. Reading narrows to one path:
 * load fills a string, from_json wraps the characters in a stream, and the virtual json_parse
 * consumes it. Saving first builds the full text with to_json, then hands it to the file writer.
 */
#include "velkin/descriptor.hpp"

#include "velkin/detail/files/file_io.hpp"
#include "velkin/detail/input/buffers.hpp"
#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/output/tree_writer.hpp"
#include "velkin/detail/tree/kind_of.hpp"

namespace velkin {

void Json_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::string Json_descriptor::type_label() const { return "object"; }

// Makes a new base object and copies nothing from this one, so a subclass with state needs its own
// override.
std::unique_ptr<Json_descriptor> Json_descriptor::clone() const {
    return std::make_unique<Json_descriptor>();
}

Json_descriptor::Json_descriptor_type Json_descriptor::descriptor_type() const { return null_type; }

bool is_plain_null(const Json_descriptor& d) {
    return detail::is_null_kind(detail::kind_of(d));
}

// ---------------------------------------------------------------- documents

std::string Json_descriptor::to_json() const {
    std::string text;
    detail::write_to_string(*this, text);
    return text;
}

void Json_descriptor::from_json(const std::string& json) { from_json(json.data(), json.size()); }

void Json_descriptor::from_json(const char* data, std::size_t size) {
    // The buffer only views data, which must stay valid until json_parse returns.
    detail::Memory_buffer buffer(data, size);
    std::istream is(&buffer);
    json_parse(is);
}


bool Json_descriptor::load(const std::string& path) {
    std::string text;
    // False covers only a failed read; exceptions from parsing pass through to the caller.
    if (!detail::read_file(path, text)) return false;
    from_json(text);
    return true;
}

bool Json_descriptor::save(const std::string& path) const {
    std::string text = to_json();
    return detail::write_file_replacing(path, text);
}

}  // namespace velkin
