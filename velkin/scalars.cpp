#include "velkin/scalars.hpp"

#include "velkin/detail/read_context.hpp"
#include "velkin/detail/tree_writer.hpp"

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
    return std::string(detail::read_string_view(scope->reader, scratch));
}

// ---------------------------------------------------------------- bool

void detail::Read_access::read(Json_bool_descriptor& d, Read_context& r) { d.value = read_bool(r.reader); }

void Json_bool_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_bool_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_bool_descriptor::clone() const {
    return std::make_unique<Json_bool_descriptor>(*this);
}

// ---------------------------------------------------------------- int

void detail::Read_access::read(Json_int_descriptor& d, Read_context& r) { d.value = read_int(r.reader); }

void Json_int_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_int_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_int_descriptor::clone() const {
    return std::make_unique<Json_int_descriptor>(*this);
}

// ---------------------------------------------------------------- float

void detail::Read_access::read(Json_float_descriptor& d, Read_context& r) { d.value = read_float(r.reader); }

void Json_float_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_float_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_float_descriptor::clone() const {
    return std::make_unique<Json_float_descriptor>(*this);
}

// ---------------------------------------------------------------- string

void detail::Read_access::read(Json_string_descriptor& d, Read_context& r) {
    std::string scratch;
    std::string_view text = read_string_view(r.reader, scratch);
    if (text.data() == scratch.data())
        d.value = std::move(scratch);
    else
        d.value.assign(text.data(), text.size());
    trim_kept_room(d.value);
}

void Json_string_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_string_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_string_descriptor::clone() const {
    return std::make_unique<Json_string_descriptor>(*this);
}

}  // namespace velkin
