// Filling a descriptor from a value held in a program's own data (the Python
// layer fills from Python objects) instead of from JSON text. A fill does
// what reading the value's JSON text would do, with the same checks, the
// same messages and the same path in an error, without making the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velkin/descriptor.hpp"
#include "velkin/errors.hpp"

namespace velkin::detail {

// The JSON kinds a value can have. A number is a value with a fraction or an
// exponent in its text: a variant keeps it as a float.
enum class Value_kind { null, boolean, integer, number, string, object, list };

class Value_source;

// Receives the items of a list, in order.
class Item_sink {
public:
    virtual void item(const Value_source& value) = 0;

protected:
    ~Item_sink() = default;
};

// Receives the members of an object, in order.
class Member_sink {
public:
    virtual void member(std::string_view name, const Value_source& value) = 0;

protected:
    ~Member_sink() = default;
};

// One value to fill from. The filler asks for the kind first, then calls
// only the getters of that kind; a getter is never called for another kind.
class Value_source {
public:
    // Throws Value_form_error for a value that has no JSON form.
    virtual Value_kind kind() const = 0;
    virtual bool boolean() const = 0;
    // An integer: false, and `out` untouched, when it does not fit 64 bits.
    virtual bool integer(std::int64_t& out) const = 0;
    // An integer or a number as a double: false, and `out` untouched, for an
    // integer beyond the range of a double. A number is finite.
    virtual bool number(double& out) const = 0;
    // An integer or a number as JSON text.
    virtual std::string number_text() const = 0;
    // A string's UTF-8 bytes, valid until the next call on this source.
    virtual std::string_view text() const = 0;
    // The number of items or members of a list or an object.
    virtual std::size_t size() const = 0;
    virtual void for_each_item(Item_sink& sink) const = 0;
    virtual void for_each_member(Member_sink& sink) const = 0;

protected:
    Value_source() = default;
    Value_source(const Value_source&) = default;
    Value_source& operator=(const Value_source&) = default;
    ~Value_source() = default;
};

// A value that has no JSON form: of a type that has none (`wrong_type`: a
// set, a key that is not text), or of a type that has one but not for this
// value (a float that is not finite). The steps to the value are added as
// for read errors, so path() tells where it is.
struct Value_form_error : std::invalid_argument, Read_error_position {
    Value_form_error(const std::string& what, bool wrong_type)
        : std::invalid_argument(what), Read_error_position{{}, what, {}}, wrong_type(wrong_type) {}
    bool wrong_type;
};

// Fills `d` as reading the JSON text of `value` would: an object learns or
// checks, a list reads through its item template, a variant takes the kind
// of the value, and a value of another kind fails with the message of `d`'s
// kind. Failures are the readers' exceptions (Read_logic_error), at offset
// 0, with the path to the value; nothing is rolled back. A descriptor of a
// kind the core does not know is filled by its own from_json of the value's
// text (value_json).
void fill_from_value(Json_descriptor& d, const Value_source& value);

// The value as compact JSON text, strings escaped as the core writes them.
std::string value_json(const Value_source& value);

}  // namespace velkin::detail
