// The fill from values: the readers of nested_reader.cpp, step for step, with
// a Value_source where they have text. Where a reader looks at the first
// character of a value, the fill looks at the value's kind.
#include "velkin/detail/value_filler.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "velkin/detail/error_path.hpp"
#include "velkin/detail/member_lookup.hpp"
#include "velkin/detail/nesting.hpp"
#include "velkin/detail/number_text.hpp"
#include "velkin/detail/object_extras.hpp"
#include "velkin/detail/read_context.hpp"
#include "velkin/detail/writer.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"

namespace velkin::detail {

namespace {

// ---------------------------------------------------------------- failures

// There is no text, so no position: offset, line and column stay 0.
[[noreturn]] void fail(const std::string& message) {
    throw Read_logic_error(message, Text_position{});
}

[[noreturn]] void fail_too_deep() { fail(messages::too_deep); }

// A failure that concerns a member as a whole: undefined, repeated, or
// mandatory and missing or null.
[[noreturn]] void fail_for_member(const std::string& message, std::string_view name) {
    Read_logic_error error(message, Text_position{});
    error.steps.push_back(Path_step{std::string(name), 0, false});
    throw error;
}

// ---------------------------------------------------------------- walking a source

template <class Visit>
void each_item(const Value_source& list, Visit&& visit) {
    struct Sink final : Item_sink {
        explicit Sink(std::remove_reference_t<Visit>& v) : visit(v) {}
        void item(const Value_source& value) override { visit(value); }
        std::remove_reference_t<Visit>& visit;
    } sink(visit);
    list.for_each_item(sink);
}

template <class Visit>
void each_member(const Value_source& object, Visit&& visit) {
    struct Sink final : Member_sink {
        explicit Sink(std::remove_reference_t<Visit>& v) : visit(v) {}
        void member(std::string_view name, const Value_source& value) override {
            visit(name, value);
        }
        std::remove_reference_t<Visit>& visit;
    } sink(visit);
    object.for_each_member(sink);
}

// A number as a float, as the float reader takes it: false when the value
// is beyond the range of a float.
bool to_float(const Value_source& value, float& out) {
    double number;
    if (!value.number(number)) return false;
    if (!std::isfinite(number))
        throw Value_form_error("cannot fill from a number that is not finite", false);
    return narrow_to_float(number, out);
}

// ---------------------------------------------------------------- objects

void make_room_for_members(Json_object_descriptor& object, std::size_t total) {
    object.member_descriptors.reserve(total);
    object.member_names.reserve(total);
    object.mandatory_flags.reserve(total);
}

// Appends an optional member. Room is made in all three sequences first, so
// that they stay the same length even when memory runs out.
void append_member(Json_object_descriptor& object, std::string_view name,
                   std::unique_ptr<Json_descriptor> descriptor) {
    std::string owned_name(name);
    std::size_t n = object.member_descriptors.size();
    if (n == object.member_descriptors.capacity() || n == object.member_names.capacity() ||
        n == object.mandatory_flags.capacity())
        make_room_for_members(object, n < 4 ? 4 : 2 * n);
    object.member_descriptors.push_back(std::move(descriptor));
    object.member_names.push_back(std::move(owned_name));
    object.mandatory_flags.push_back(false);
}

// ---------------------------------------------------------------- the fill

// The exact dynamic type, as the writer finds it.
template <class T>
T* exactly(Json_descriptor& d, const std::type_info& type) {
    return &type == &typeid(T) ? static_cast<T*>(&d) : nullptr;
}

// Installs a new descriptor in `slot` (the old one is destroyed) and returns it.
template <class T>
T& install(std::unique_ptr<Json_descriptor>& slot) {
    auto fresh = std::make_unique<T>();
    T& ref = *fresh;
    slot = std::move(fresh);
    return ref;
}

class Filler {
public:
    void fill(Json_descriptor& d, const Value_source& value);

private:
    template <class Null>
    void fill_slot(std::unique_ptr<Json_descriptor>& slot, const Value_source& value);
    void fill_object(Json_object_descriptor& object, const Value_source& value);
    void fill_list(Json_list_descriptor& list, const Value_source& value);
    void learn(Json_object_descriptor& object, const Value_source& value);
    void check(Json_object_descriptor& object, const Value_source& value);
    void fill_member(Json_object_descriptor& object, std::size_t i, Value_kind kind,
                     const Value_source& value);

    // Lists and objects open around the value being filled.
    unsigned depth_ = 0;
};

void fill_null(const Value_source& value) {
    if (value.kind() != Value_kind::null) fail(messages::to_null);
}

void fill_scalar(Json_bool_descriptor& d, const Value_source& value) {
    if (value.kind() != Value_kind::boolean) fail(messages::to_bool);
    d.value = value.boolean();
}

void fill_scalar(Json_int_descriptor& d, const Value_source& value) {
    if (value.kind() != Value_kind::integer || !value.integer(d.value)) fail(messages::to_int);
}

void fill_scalar(Json_float_descriptor& d, const Value_source& value) {
    Value_kind kind = value.kind();
    if ((kind != Value_kind::integer && kind != Value_kind::number) || !to_float(value, d.value))
        fail(messages::to_double);
}

void fill_scalar(Json_string_descriptor& d, const Value_source& value) {
    if (value.kind() != Value_kind::string) fail(messages::to_string);
    std::string_view text = value.text();
    d.value.assign(text.data(), text.size());
}

// A descriptor the core does not know reads the value's text through its own
// json_parse. A position in that text would mean nothing to the caller.
void fill_foreign(Json_descriptor& d, const Value_source& value) {
    std::string text = value_json(value);
    try {
        d.from_json(text);
    } catch (Read_error_position& e) {
        e.position = Text_position{};
        throw;
    }
}

void Filler::fill(Json_descriptor& d, const Value_source& value) {
    const std::type_info& type = typeid(d);
    if (auto* v = exactly<Json_variant_descriptor>(d, type))
        fill_slot<Json_null_descriptor>(v->held_descriptor, value);
    else if (auto* s = exactly<Json_string_descriptor>(d, type))
        fill_scalar(*s, value);
    else if (auto* i = exactly<Json_int_descriptor>(d, type))
        fill_scalar(*i, value);
    else if (auto* f = exactly<Json_float_descriptor>(d, type))
        fill_scalar(*f, value);
    else if (auto* o = exactly<Json_object_descriptor>(d, type))
        fill_object(*o, value);
    else if (auto* l = exactly<Json_list_descriptor>(d, type))
        fill_list(*l, value);
    else if (auto* b = exactly<Json_bool_descriptor>(d, type))
        fill_scalar(*b, value);
    else if (&type == &typeid(Json_descriptor) || &type == &typeid(Json_null_descriptor))
        fill_null(value);
    else
        fill_foreign(d, value);
}

// A value of any kind, as the variant reads it: a descriptor of the value's
// kind is installed before it is filled, so a failed fill leaves it in
// `slot` as far as it got. `Null` is the class made for null.
template <class Null>
void Filler::fill_slot(std::unique_ptr<Json_descriptor>& slot, const Value_source& value) {
    switch (value.kind()) {
        case Value_kind::null: install<Null>(slot); return;
        case Value_kind::boolean:
            install<Json_bool_descriptor>(slot).value = value.boolean();
            return;
        case Value_kind::integer:
            if (!value.integer(install<Json_int_descriptor>(slot).value)) fail(messages::to_int);
            return;
        case Value_kind::number:
            if (!to_float(value, install<Json_float_descriptor>(slot).value))
                fail(messages::to_double);
            return;
        case Value_kind::string: fill_scalar(install<Json_string_descriptor>(slot), value); return;
        case Value_kind::list: fill_list(install<Json_list_descriptor>(slot), value); return;
        case Value_kind::object: fill_object(install<Json_object_descriptor>(slot), value); return;
    }
}

void Filler::fill_object(Json_object_descriptor& object, const Value_source& value) {
    if (value.kind() != Value_kind::object) fail(messages::expecting_open_brace);
    Depth_guard depth(depth_, [] { fail_too_deep(); });
    // Members are never removed: the first fill of an empty object learns,
    // every later one checks.
    if (object.member_descriptors.empty())
        learn(object, value);
    else
        check(object, value);
}

void Filler::learn(Json_object_descriptor& object, const Value_source& value) {
    make_room_for_members(object, value.size());
    each_member(value, [&](std::string_view name, const Value_source& member_value) {
        std::unique_ptr<Json_descriptor> member;
        within_member(name, [&] { fill_slot<Json_descriptor>(member, member_value); });
        append_member(object, name, std::move(member));
    });
}

void Filler::check(Json_object_descriptor& object, const Value_source& value) {
    std::vector<bool> seen_flags(object.member_descriptors.size());
    Member_lookup index(object);
    each_member(value, [&](std::string_view name, const Value_source& member_value) {
        int found = index.find(name);
        if (found < 0) {
            if (!object.allow_undefined_members)
                fail_for_member(messages::undefined_member(std::string(name)), name);
            std::unique_ptr<Json_descriptor> member;
            within_member(name, [&] { fill_slot<Json_descriptor>(member, member_value); });
            append_member(object, name, std::move(member));
            index.appended();
            seen_flags.push_back(true);
            return;
        }
        auto i = static_cast<std::size_t>(found);
        if (seen_flags[i])
            fail_for_member(messages::duplicated_member + std::string(name), name);
        Value_kind kind = Value_kind::null;
        within_member(name, [&] { kind = member_value.kind(); });
        if (kind == Value_kind::null && object.mandatory_flags[i])
            fail_for_member(messages::mandatory_member(std::string(name)), name);
        within_member(name, [&] {
            fill_member(object, i, kind, member_value);
        });
        seen_flags[i] = true;
    });
    for (std::size_t i = 0; i < seen_flags.size(); ++i)
        if (!seen_flags[i] && object.mandatory_flags[i])
            fail_for_member(messages::mandatory_member(object.member_names[i]),
                            object.member_names[i]);
}

// A null replaces a member that is not null yet, for good. The replaced
// descriptor is retired, not destroyed, since callers may still refer to it.
void Filler::fill_member(Json_object_descriptor& object, std::size_t i, Value_kind kind,
                         const Value_source& value) {
    std::unique_ptr<Json_descriptor>& member = object.member_descriptors[i];
    if (kind == Value_kind::null && !is_plain_null(*member)) {
        auto replacement = std::make_unique<Json_descriptor>();
        Object_extras::retired_of(object).push_back(std::move(member));
        member = std::move(replacement);
        return;
    }
    fill(*member, value);
}

void Filler::fill_list(Json_list_descriptor& list, const Value_source& value) {
    if (value.kind() != Value_kind::list) fail(messages::format);
    Depth_guard depth(depth_, [] { fail_too_deep(); });
    list.items.clear();
    list.items.reserve(value.size());
    // Any variant template fills like a fresh variant: such items are made directly.
    const Json_descriptor* item_template = list.item_descriptor.get();
    const bool variant_items =
        !item_template || typeid(*item_template) == typeid(Json_variant_descriptor);
    std::size_t index = 0;
    each_item(value, [&](const Value_source& item_value) {
        std::unique_ptr<Json_descriptor> item;
        within_item(index, [&] {
            if (list.allow_null_values && item_value.kind() == Value_kind::null) {
                item = std::make_unique<Json_descriptor>();
            } else if (variant_items) {
                auto variant = std::make_unique<Json_variant_descriptor>();
                fill_slot<Json_null_descriptor>(variant->held_descriptor, item_value);
                item = std::move(variant);
            } else {
                item = item_template->clone();
                fill(*item, item_value);
            }
        });
        list.items.push_back(std::move(item));
        ++index;
    });
}

// ---------------------------------------------------------------- text

void write_value(const Value_source& value, Writer& w, unsigned depth) {
    switch (value.kind()) {
        case Value_kind::null: w.put("null"); return;
        case Value_kind::boolean: w.put(value.boolean() ? "true" : "false"); return;
        case Value_kind::integer:
        case Value_kind::number: w.put(value.number_text()); return;
        case Value_kind::string: w.put_quoted(value.text()); return;
        case Value_kind::list: {
            if (!may_nest(depth)) fail_too_deep();
            w.put('[');
            std::size_t index = 0;
            each_item(value, [&](const Value_source& item) {
                if (index) w.put(',');
                within_item(index, [&] { write_value(item, w, depth + 1); });
                ++index;
            });
            w.put(']');
            return;
        }
        case Value_kind::object: {
            if (!may_nest(depth)) fail_too_deep();
            w.put('{');
            bool first = true;
            each_member(value, [&](std::string_view name, const Value_source& member) {
                w.put_member_name(name, first);
                first = false;
                within_member(name, [&] { write_value(member, w, depth + 1); });
            });
            w.put('}');
            return;
        }
    }
}

}  // namespace

void fill_from_value(Json_descriptor& d, const Value_source& value) {
    Filler filler;
    filler.fill(d, value);
}

std::string value_json(const Value_source& value) {
    std::string text;
    String_output out(text);
    Writer w(out);
    write_value(value, w, 0);
    out.finish();
    return text;
}

}  // namespace velkin::detail
