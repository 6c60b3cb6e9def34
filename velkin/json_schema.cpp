#include "velkin/json_schema.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <ostream>
#include <string_view>
#include <vector>

#include "velkin/detail/input/buffers.hpp"
#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/output/writer.hpp"
#include "velkin/detail/tree/kind_of.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"

namespace velkin {

namespace {

constexpr std::string_view dialect = "https://json-schema.org/draft/2020-12/schema";

// How a descriptor reads, as far as a schema can tell.
enum class Shape {
    null,
    boolean,
    int64,
    number,
    string,
    any,
    object,
    list,
    // A program's own descriptor class: it reads through its own json_parse,
    // which the schema cannot see, so only the kind it reports is described.
    other_integer,
    other_object,
    other_list,
};

// A program's own class reads through its own json_parse; only the kind
// its descriptor_type() reports is known.
Shape shape_by_descriptor_type(const Json_descriptor& d) {
    switch (d.descriptor_type()) {
        case Json_descriptor::null_type: return Shape::null;
        case Json_descriptor::bool_type: return Shape::boolean;
        case Json_descriptor::int_type: return Shape::other_integer;
        case Json_descriptor::float_type: return Shape::number;
        case Json_descriptor::string_type: return Shape::string;
        case Json_descriptor::object_type: return Shape::other_object;
        case Json_descriptor::list_type: return Shape::other_list;
    }
    return Shape::any;  // a kind code outside the enumeration: nothing is known
}

// The core's classes are known by their exact kind, since a subclass may
// read differently.
struct Shape_of {
    Shape operator()(const Json_descriptor&) const { return Shape::null; }
    Shape operator()(const Json_bool_descriptor&) const { return Shape::boolean; }
    Shape operator()(const Json_int_descriptor&) const { return Shape::int64; }
    Shape operator()(const Json_float_descriptor&) const { return Shape::number; }
    Shape operator()(const Json_string_descriptor&) const { return Shape::string; }
    Shape operator()(const Json_variant_descriptor&) const { return Shape::any; }
    Shape operator()(const Json_object_descriptor&) const { return Shape::object; }
    Shape operator()(const Json_list_descriptor&) const { return Shape::list; }
    Shape other(const Json_descriptor& d) const { return shape_by_descriptor_type(d); }
};

Shape shape_of(const Json_descriptor& d) { return detail::visit(d, Shape_of{}); }

// What a schema of that shape says of null.
enum class Null_reading { refused, accepted, alone };

Null_reading null_reading(Shape shape) {
    if (shape == Shape::null) return Null_reading::alone;
    if (shape == Shape::any) return Null_reading::accepted;
    return Null_reading::refused;
}

// For each member, whether it is the first of its name: the only one a read
// looks up. Sorting keeps this n log n whatever the names are.
std::vector<bool> first_of_name(const std::vector<std::string>& names) {
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    std::vector<bool> first(names.size(), false);
    for (std::size_t k = 0; k < order.size(); ++k)
        first[order[k]] = k == 0 || names[order[k]] != names[order[k - 1]];
    return first;
}

class Schema_writer {
public:
    explicit Schema_writer(detail::Output& out) : w_(out) {}

    void write_root(const Json_descriptor& d) {
        dialect_pending_ = true;
        write(d, shape_of(d), false, false);
    }

private:
    // `cloned`: the descriptor is read through a copy of itself (an item
    // template, or anything inside one). A copied list has no item template,
    // so its items are read as variants whatever the original holds.
    // `or_null`: null is accepted besides the shape, which must refuse it;
    // it joins the type as a type list.
    void write(const Json_descriptor& d, Shape shape, bool cloned, bool or_null) {
        switch (shape) {
            case Shape::null: return typed("null", false);
            case Shape::boolean: return typed("boolean", or_null);
            case Shape::int64: return int64(or_null);
            case Shape::number: return typed("number", or_null);
            case Shape::string: return typed("string", or_null);
            case Shape::any: return anything();
            case Shape::object:
                return object(static_cast<const Json_object_descriptor&>(d), cloned, or_null);
            case Shape::list:
                return list(static_cast<const Json_list_descriptor&>(d), cloned, or_null);
            case Shape::other_integer: return typed("integer", or_null);
            case Shape::other_object: return typed("object", or_null);
            case Shape::other_list: return typed("array", or_null);
        }
    }

    void int64(bool or_null) {
        open();
        type_field("integer", or_null);
        key("minimum");
        w_.put_int(std::numeric_limits<std::int64_t>::min());
        key("maximum");
        w_.put_int(std::numeric_limits<std::int64_t>::max());
        close();
    }

    void object(const Json_object_descriptor& o, bool cloned, bool or_null) {
        detail::Depth_guard depth(detail::walk_depth());
        const std::vector<bool> first = first_of_name(o.member_names);
        // A mandatory member hidden behind an earlier one of the same name
        // is never seen by a read, which then refuses every object.
        for (std::size_t i = 0; i < first.size(); ++i)
            if (o.mandatory_flags[i] && !first[i]) return or_null ? typed("null", false) : nothing();
        open();
        type_field("object", or_null);
        // An object without members learns from the next document: any
        // object is accepted, allow_undefined_members or not.
        if (o.member_names.empty()) return close();
        key("properties");
        w_.put('{');
        bool any_mandatory = false;
        for (std::size_t i = 0, written = 0; i < first.size(); ++i) {
            if (!first[i]) continue;
            if (written++) w_.put(',');
            w_.put_quoted(o.member_names[i]);
            w_.put(':');
            member(*o.member_descriptors[i], o.mandatory_flags[i], cloned);
            any_mandatory = any_mandatory || o.mandatory_flags[i];
        }
        w_.put('}');
        if (any_mandatory) {
            key("required");
            w_.put('[');
            for (std::size_t i = 0, written = 0; i < first.size(); ++i) {
                if (!first[i] || !o.mandatory_flags[i]) continue;
                if (written++) w_.put(',');
                w_.put_quoted(o.member_names[i]);
            }
            w_.put(']');
        }
        if (!o.allow_undefined_members) {
            key("additionalProperties");
            w_.put("false");
        }
        close();
    }

    // The object reader looks at null before the member's own reader does:
    // it refuses it for a mandatory member and otherwise takes it in place
    // of the member's kind.
    void member(const Json_descriptor& d, bool mandatory, bool cloned) {
        Shape shape = shape_of(d);
        Null_reading reading = null_reading(shape);
        if (mandatory && reading == Null_reading::alone) return nothing();
        if (mandatory && reading == Null_reading::accepted) return not_null();
        write(d, shape, cloned, !mandatory && reading == Null_reading::refused);
    }

    // Items are read through a copy of the template, as variants without
    // one; with allow_null_values an item that is null is taken as null
    // before the template sees it.
    void list(const Json_list_descriptor& l, bool cloned, bool or_null) {
        detail::Depth_guard depth(detail::walk_depth());
        open();
        type_field("array", or_null);
        key("items");
        const Json_descriptor* item = cloned ? nullptr : l.item_descriptor.get();
        if (item) {
            Shape shape = shape_of(*item);
            write(*item, shape, true,
                  l.allow_null_values && null_reading(shape) == Null_reading::refused);
        } else {
            anything();
        }
        close();
    }

    void typed(std::string_view type, bool or_null) {
        open();
        type_field(type, or_null);
        close();
    }

    void type_field(std::string_view type, bool or_null) {
        key("type");
        if (or_null) w_.put('[');
        w_.put('"');
        w_.put(type);
        w_.put('"');
        if (or_null) w_.put(",\"null\"]");
    }

    void anything() {
        open();
        close();
    }

    void nothing() {
        open();
        key("not");
        anything();
        close();
    }

    void not_null() {
        open();
        key("not");
        typed("null", false);
        close();
    }

    // A schema object is written as `{`, fields, `}`. A nested schema is
    // always the value of a field, so after it closes, the enclosing
    // object has a field and the next one needs a comma.
    void open() {
        w_.put('{');
        has_field_ = false;
        if (dialect_pending_) {
            dialect_pending_ = false;
            key("$schema");
            w_.put('"');
            w_.put(dialect);
            w_.put('"');
        }
    }

    void key(std::string_view name) {
        if (has_field_) w_.put(',');
        w_.put('"');
        w_.put(name);
        w_.put("\":");
        has_field_ = true;
    }

    void close() {
        w_.put('}');
        has_field_ = true;
    }

    detail::Writer w_;
    bool has_field_ = false;
    bool dialect_pending_ = false;
};

}  // namespace

std::string to_json_schema(const Json_descriptor& descriptor) {
    detail::Buffer_output out(256);
    Schema_writer(out).write_root(descriptor);
    return std::string(out.data(), out.size());
}

}  // namespace velkin
