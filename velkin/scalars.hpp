// Scalar descriptors (bool, int, float, string) and the token readers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "velkin/descriptor.hpp"

namespace velkin {

// Token readers: each skips leading whitespace and reads one token.
bool read_bool(std::istream& is);
std::int64_t read_int(std::istream& is);
// Gives the full double; storing it in a Json_float_descriptor rounds it to float.
double read_double(std::istream& is);
std::string read_string(std::istream& is);

struct Json_bool_descriptor : Json_descriptor {
    bool value = false;

    Json_bool_descriptor() = default;
    // Explicit because numbers and pointers convert to bool, and would otherwise turn into a
    // descriptor unasked.
    explicit Json_bool_descriptor(bool v) : value(v) {}
    void json_parse(std::istream& is) override;
    std::ostream& json_write(std::ostream& os) const override;
    std::unique_ptr<Json_descriptor> clone() const override;
    // Lets code that holds only a base reference tell the kind without a dynamic_cast.
    Json_descriptor_type descriptor_type() const override { return bool_type; }
};

struct Json_int_descriptor : Json_descriptor {
    std::int64_t value = 0;

    Json_int_descriptor() = default;
    explicit Json_int_descriptor(std::int64_t v) : value(v) {}
    void json_parse(std::istream& is) override;
    std::ostream& json_write(std::ostream& os) const override;
    std::unique_ptr<Json_descriptor> clone() const override;
    Json_descriptor_type descriptor_type() const override { return int_type; }
};

// A float keeps about 7 decimal digits, and holds every whole number exactly only up to 16777216:
// 16777217 is stored as 16777216. This matters for schemas learned from ints and floats together,
// which come out as this type.
struct Json_float_descriptor : Json_descriptor {
    float value = 0.0f;

    Json_float_descriptor() = default;
    explicit Json_float_descriptor(float v) : value(v) {}
    void json_parse(std::istream& is) override;
    // Throws std::logic_error for a value that is not finite.
    std::ostream& json_write(std::ostream& os) const override;
    std::unique_ptr<Json_descriptor> clone() const override;
    Json_descriptor_type descriptor_type() const override { return float_type; }
};

struct Json_string_descriptor : Json_descriptor {
    std::string value;

    Json_string_descriptor() = default;
    // Taken by value and moved in, so a caller's temporary can give up its buffer, while a named
    // string is copied once.
    explicit Json_string_descriptor(std::string v) : value(std::move(v)) {}
    void json_parse(std::istream& is) override;
    std::ostream& json_write(std::ostream& os) const override;
    std::unique_ptr<Json_descriptor> clone() const override;
    Json_descriptor_type descriptor_type() const override { return string_type; }
};

}  // namespace velkin
