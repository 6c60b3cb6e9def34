#include "velkin/scalars.hpp"

#include "velkin/text_io.hpp"

namespace velkin {

bool read_bool(std::istream& is) {
    detail::Reader_scope scope(is);
    return detail::read_bool(*scope);
}

std::int64_t read_int(std::istream& is) {
    detail::Reader_scope scope(is);
    return detail::read_int(*scope);
}

double read_double(std::istream& is) {
    detail::Reader_scope scope(is);
    return detail::read_double(*scope);
}

std::string read_string(std::istream& is) {
    detail::Reader_scope scope(is);
    std::string scratch;
    return std::string(detail::read_string_view(*scope, scratch));
}

// ---------------------------------------------------------------- bool

void Json_bool_descriptor::read(detail::Reader& r) { value = detail::read_bool(r); }

void Json_bool_descriptor::json_parse(std::istream& is) {
    detail::Reader_scope scope(is);
    read(*scope);
}

std::ostream& Json_bool_descriptor::json_write(std::ostream& os) const {
    detail::Writer(os).put(value ? "true" : "false");
    return os;
}

std::unique_ptr<Json_descriptor> Json_bool_descriptor::clone() const {
    return std::make_unique<Json_bool_descriptor>(*this);
}

// ---------------------------------------------------------------- int

void Json_int_descriptor::read(detail::Reader& r) { value = detail::read_int(r); }

void Json_int_descriptor::json_parse(std::istream& is) {
    detail::Reader_scope scope(is);
    read(*scope);
}

std::ostream& Json_int_descriptor::json_write(std::ostream& os) const {
    detail::Writer(os).put_int(value);
    return os;
}

std::unique_ptr<Json_descriptor> Json_int_descriptor::clone() const {
    return std::make_unique<Json_int_descriptor>(*this);
}

// ---------------------------------------------------------------- float

void Json_float_descriptor::read(detail::Reader& r) { value = detail::read_float(r); }

void Json_float_descriptor::json_parse(std::istream& is) {
    detail::Reader_scope scope(is);
    read(*scope);
}

std::ostream& Json_float_descriptor::json_write(std::ostream& os) const {
    detail::Writer(os).put_float(value);
    return os;
}

std::unique_ptr<Json_descriptor> Json_float_descriptor::clone() const {
    return std::make_unique<Json_float_descriptor>(*this);
}

// ---------------------------------------------------------------- string

void Json_string_descriptor::read(detail::Reader& r) {
    std::string scratch;
    std::string_view text = detail::read_string_view(r, scratch);
    if (text.data() == scratch.data())
        value = std::move(scratch);
    else
        value.assign(text.data(), text.size());
}

void Json_string_descriptor::json_parse(std::istream& is) {
    detail::Reader_scope scope(is);
    read(*scope);
}

std::ostream& Json_string_descriptor::json_write(std::ostream& os) const {
    detail::Writer(os).put_quoted(value);
    return os;
}

std::unique_ptr<Json_descriptor> Json_string_descriptor::clone() const {
    return std::make_unique<Json_string_descriptor>(*this);
}

}  // namespace velkin
