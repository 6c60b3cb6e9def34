/*
 * Reads single scalar tokens from a stream and gives the four scalar descriptors their parsing,
 * writing and copying. Each free reader opens a Read_scope on the stream and passes the scope's
 * reader to a function in detail. The descriptors hold no children, so a clone is a plain copy and
 * needs no depth guard.
 */
#include "velkin/scalars.hpp"

#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/output/tree_writer.hpp"

namespace velkin {

bool read_bool(std::istream& is) {
    detail::Read_scope scope(is);
    return detail::read_bool(scope->reader);
}

std::int64_t read_int(std::istream& is) {
    detail::Read_scope scope(is);
    return detail::read_int(scope->reader);
}

double read_double(std::istream& is) {
    detail::Read_scope scope(is);
    return detail::read_double(scope->reader);
}

std::string read_string(std::istream& is) {
    detail::Read_scope scope(is);
    std::string scratch;
    // The view may point into scratch or into data of the scope, so it is copied to a string
    // before both go away at return.
    return std::string(detail::read_string_view(scope->reader, scratch));
}

// ---------------------------------------------------------------- bool

void Json_bool_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

// Here *this is statically a Json_bool_descriptor, a type that a call through the base reference
// could not give write_kind.
std::ostream& Json_bool_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_bool_descriptor::clone() const {
    return std::make_unique<Json_bool_descriptor>(*this);
}

// ---------------------------------------------------------------- int

void Json_int_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_int_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_int_descriptor::clone() const {
    return std::make_unique<Json_int_descriptor>(*this);
}

// ---------------------------------------------------------------- float

void Json_float_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_float_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

// A value that is not finite is copied like any other; it fails only when written.
std::unique_ptr<Json_descriptor> Json_float_descriptor::clone() const {
    return std::make_unique<Json_float_descriptor>(*this);
}

// ---------------------------------------------------------------- string

void Json_string_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_string_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_string_descriptor::clone() const {
    return std::make_unique<Json_string_descriptor>(*this);
}

}  // namespace velkin
