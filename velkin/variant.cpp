#include "velkin/variant.hpp"

#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/output/tree_writer.hpp"

namespace velkin {

// A variant never holds a variant, so destroying it recurses only as deep as
// the lists and objects it holds, whose own teardown bounds the depth.
Json_variant_descriptor::~Json_variant_descriptor() = default;

void Json_variant_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_variant_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_variant_descriptor::clone() const {
    auto copy = std::make_unique<Json_variant_descriptor>();
    if (held_descriptor) copy->held_descriptor = held_descriptor->clone();
    return copy;
}

Json_descriptor::Json_descriptor_type Json_variant_descriptor::descriptor_type() const {
    return held_descriptor ? held_descriptor->descriptor_type() : null_type;
}

std::unique_ptr<Json_descriptor> Json_variant_descriptor::value_copy() const {
    return held_descriptor ? held_descriptor->clone() : std::make_unique<Json_descriptor>();
}

}  // namespace velkin
