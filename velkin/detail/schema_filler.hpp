// Filling from a value of a program's own data (the Python layer's objects)
// against a descriptor taken as a schema, into a sink: the rules of
// from_python (value_filler.cpp) over a const descriptor, as
// Schema_reader (schema_reader.hpp, where the design is described) holds
// the rules of from_json. The descriptor is never changed.
//
// Source is the program's concrete Value_source class, whose items and
// members are Sources again; naming it lets the compiler call its getters
// directly. A failure throws what fill_from_value would: Read_logic_error
// at offset 0 with the path, or Value_form_error.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "velkin/detail/schema_reader.hpp"
#include "velkin/detail/tree_writer.hpp"
#include "velkin/detail/value_filler.hpp"
#include "velkin/detail/writer.hpp"

namespace velkin::detail {

// Walks a schema and a value side by side: the schema's type picks the rule, the value's kind is
// checked against it, and the sink receives the result. Objects and lists recurse back into fill
// where a schema applies and into any where none does, sharing just the sink and the depth
// counter. Sink calls come in a fixed order: begin, then for each child its before call, its value
// and its closing call, then end. Json_text_sink depends on that order because it writes each
// piece at once, so text written ahead of a failure stays in the output.
template <class Source, class Sink>
class Schema_filler {
public:
    using Value = typename Sink::Value;

    explicit Schema_filler(Sink& sink) : sink_(sink) {}

    // The value as `schema` takes it (schema.clone() when `cloned`).
    Value fill(const Json_descriptor& schema, const Source& value, bool cloned) {
        // The match is on the exact dynamic type, so a class derived from a core kind is not taken
        // for its base; it falls through to foreign.
        const std::type_info* type = &typeid(schema);
        if (type == &typeid(Json_variant_descriptor)) return any(value);
        if (type == &typeid(Json_string_descriptor)) {
            if (value.kind() != Value_kind::string) fail(messages::to_string);
            return sink_.string(value.text());
        }
        if (type == &typeid(Json_int_descriptor)) {
            std::int64_t number;
            // The kind test comes first, so a value of kind number is refused rather than rounded,
            // and `number` is read only once integer() has set it.
            if (value.kind() != Value_kind::integer || !value.integer(number)) fail(messages::to_int);
            return sink_.integer(number);
        }
        if (type == &typeid(Json_float_descriptor)) {
            // Integers are welcome too and may lose precision: 16777217 passes through double
            // exactly, then becomes 16777216 as a float.
            Value_kind kind = value.kind();
            float number;
            if ((kind != Value_kind::integer && kind != Value_kind::number) || !to_float(value, number))
                fail(messages::to_double);
            return sink_.real(number);
        }
        if (type == &typeid(Json_object_descriptor))
            return object(&static_cast<const Json_object_descriptor&>(schema), value, cloned);
        if (type == &typeid(Json_list_descriptor)) {
            // A cloned list counts as having no item template, so its items may be of any kind.
            // With a schema of lists of lists of integers, [[1, "a"]] is taken: the outer items
            // are filled as clones, and the inner list therefore checks nothing about 1 or "a".
            const auto& list = static_cast<const Json_list_descriptor&>(schema);
            return this->list(list.allow_null_values, cloned ? nullptr : list.item_descriptor.get(),
                              value);
        }
        if (type == &typeid(Json_bool_descriptor)) {
            if (value.kind() != Value_kind::boolean) fail(messages::to_bool);
            return sink_.boolean(value.boolean());
        }
        if (type == &typeid(Json_descriptor) || type == &typeid(Json_null_descriptor)) {
            if (value.kind() != Value_kind::null) fail(messages::to_null);
            return sink_.null();
        }
        return foreign(schema, value);
    }

private:
    // There is no text, so no position.
    [[noreturn]] static void fail(const std::string& message) {
        throw Read_logic_error(message, Text_position{});
    }

    // The step that names the member is added by hand, because the checks that end here run
    // outside within_member.
    [[noreturn]] static void fail_for_member(const std::string& message, std::string_view name) {
        Read_logic_error error(message, Text_position{});
        error.steps.push_back(Path_step{std::string(name), 0, false});
        throw error;
    }


    // Returns false when the source gives no number or a finite one is too large for a float, such
    // as 1e39, and leaves the message to the caller. The finiteness test has to come before the
    // narrowing, since narrow_to_float lets infinities and NaN through.
    static bool to_float(const Source& value, float& out) {
        double number;
        if (!value.number(number)) return false;
        if (!std::isfinite(number))
            throw Value_form_error("cannot fill from a number that is not finite", false);
        return narrow_to_float(number, out);
    }

    // Lends a callable to the virtual Item_sink interface. The adapter lives on the stack and
    // refers to `visit`, so it is valid only while for_each_item runs. The downcast relies on
    // every item of a Source being a Source itself.
    template <class Visit>
    static void each_item(const Source& list, Visit&& visit) {
        struct Items final : Item_sink {
            explicit Items(std::remove_reference_t<Visit>& v) : visit(v) {}
            void item(const Value_source& value) override { visit(static_cast<const Source&>(value)); }
            std::remove_reference_t<Visit>& visit;
        } items(visit);
        list.for_each_item(items);
    }

    template <class Visit>
    static void each_member(const Source& object, Visit&& visit) {
        struct Members final : Member_sink {
            explicit Members(std::remove_reference_t<Visit>& v) : visit(v) {}
            void member(std::string_view name, const Value_source& value) override {
                visit(name, static_cast<const Source&>(value));
            }
            std::remove_reference_t<Visit>& visit;
        } members(visit);
        object.for_each_member(members);
    }

    // A value of any kind, as a variant takes it.
    Value any(const Source& value) {
        switch (value.kind()) {
            case Value_kind::null: return sink_.null();
            case Value_kind::boolean: return sink_.boolean(value.boolean());
            case Value_kind::integer: {
                std::int64_t number;
                if (!value.integer(number)) fail(messages::to_int);
                return sink_.integer(number);
            }
            case Value_kind::number: {
                float number;
                if (!to_float(value, number)) fail(messages::to_double);
                return sink_.real(number);
            }
            case Value_kind::string: return sink_.string(value.text());
            // Inside a value without a schema, lists take nulls and items of mixed kinds.
            case Value_kind::list: return list(true, nullptr, value);
            case Value_kind::object: break;
        }
        // Reached for objects and for any kind the switch does not name; object() checks the kind
        // again and rejects the latter.
        return object(nullptr, value, false);
    }

    // An object without a schema (null) or with one that has no members
    // learns; one with members checks.
    Value object(const Json_object_descriptor* schema, const Source& value, bool cloned) {
        if (value.kind() != Value_kind::object) fail(messages::expecting_open_brace);
        // Objects and lists count in the same depth_, so alternating them does not get round the
        // limit. Each level recurses on the C++ stack, which a value that contains itself would
        // otherwise exhaust.
        Depth_guard depth(depth_, [] { fail(messages::too_deep); });
        if (!schema || schema->member_descriptors.empty()) return learned(value);
        return checked(*schema, value, cloned);
    }

    // The name goes to the sink before the value is filled, because a text sink must write it
    // first; the finished value follows in member().
    Value learned(const Source& value) {
        auto object = sink_.begin_object();
        each_member(value, [&](std::string_view name, const Source& member_value) {
            sink_.before_member(object, name);
            Value member = within_member(name, [&] { return any(member_value); });
            sink_.member(object, name, std::move(member));
        });
        return sink_.end_object(object);
    }

    // Known members are tracked by their index in the schema and undefined ones by name, so a
    // repeat is caught in either group. Members are filled in the order the source gives them, not
    // in schema order.
    Value checked(const Json_object_descriptor& schema, const Source& value, bool cloned) {
        Seen_flags seen(schema.member_descriptors.size());
        Member_lookup lookup(schema);
        Undefined_names undefined;
        auto object = sink_.begin_object();
        each_member(value, [&](std::string_view name, const Source& member_value) {
            int found = lookup.find(name);
            if (found < 0) {
                if (undefined.contains(name))
                    fail_for_member(messages::duplicated_member + std::string(name), name);
                if (!schema.allow_undefined_members)
                    fail_for_member(messages::undefined_member(std::string(name)), name);
                sink_.before_member(object, name);
                Value member = within_member(name, [&] { return any(member_value); });
                undefined.add(name);
                sink_.member(object, name, std::move(member));
                return;
            }
            auto i = static_cast<std::size_t>(found);
            if (seen[i]) fail_for_member(messages::duplicated_member + std::string(name), name);
            // Asked inside within_member so that a failure in kind() itself is reported under this
            // member. The answer serves both null tests below.
            Value_kind kind = within_member(name, [&] { return member_value.kind(); });
            if (kind == Value_kind::null && schema.mandatory_flags[i])
                fail_for_member(messages::mandatory_member(std::string(name)), name);
            sink_.before_member(object, name);
            Value member = within_member(name, [&] {
                // A null makes any member null.
                const Json_descriptor& member_schema = *schema.member_descriptors[i];
                // This shortcut lets an optional integer member be null, where fill would fail
                // with to_int. Mandatory members given null have already been refused.
                if (kind == Value_kind::null && !is_plain_null(member_schema)) return sink_.null();
                return fill(member_schema, member_value, cloned);
            });
            seen.set(i);
            sink_.member(object, name, std::move(member));
        });
        // Absence can be known only after the last member. With members a, b, c, of which a and c
        // are mandatory, and only a given, b is passed over and c is reported. An absent optional
        // member causes no sink call.
        for (std::size_t i = 0; i < schema.member_descriptors.size(); ++i)
            if (!seen[i] && schema.mandatory_flags[i])
                fail_for_member(messages::mandatory_member(schema.member_names[i]),
                                schema.member_names[i]);
        return sink_.end_object(object);
    }

    Value list(bool allow_null_values, const Json_descriptor* item_template, const Source& value) {
        if (value.kind() != Value_kind::list) fail(messages::format);
        Depth_guard depth(depth_, [] { fail(messages::too_deep); });
        // Decided once per list; a variant template takes the same path as no template, without
        // going through fill for each item.
        const bool any_items =
            !item_template || typeid(*item_template) == typeid(Json_variant_descriptor);
        auto list = sink_.begin_list();
        std::size_t index = 0;
        each_item(value, [&](const Source& item_value) {
            sink_.before_item(list);
            Value item = within_item(index, [&]() -> Value {
                // Tested before the template, so [1, null] fits a list of integers when nulls are
                // allowed; otherwise the null reaches fill and fails there.
                if (allow_null_values && item_value.kind() == Value_kind::null) return sink_.null();
                if (any_items) return any(item_value);
                return fill(*item_template, item_value, true);
            });
            sink_.item(list, std::move(item));
            // Advances only after the item is done, so a failure in the third item is reported at
            // index 2.
            ++index;
        });
        return sink_.end_list(list);
    }

    // A descriptor of a kind outside the core reads the value's text into a
    // clone; a position in that text would mean nothing to the caller.
    Value foreign(const Json_descriptor& schema, const Source& value) {
        // from_json changes the descriptor it is called on, and the schema must stay as it is.
        auto copy = schema.clone();
        try {
            copy->from_json(value_json(value));
        } catch (Read_error_position& e) {
            // The exception is caught by reference and rethrown with a bare throw, so it keeps its
            // own type and message and loses just the position.
            e.position = Text_position{};
            throw;
        }
        // The copy dies on return, so a sink must finish with it inside tree().
        return sink_.tree(*copy);
    }

    Sink& sink_;
    unsigned depth_ = 0;
};

// Writes the values as compact JSON text, as the tree's writer writes them.
class Json_text_sink {
public:
    // Empty, because a value's text is already in the writer by the time it is returned.
    struct Value {};
    struct List {
        bool first = true;
    };
    struct Object {
        bool first = true;
    };

    explicit Json_text_sink(Writer& w) : w_(w) {}

    Value null() { return put("null"); }
    Value boolean(bool value) { return put(value ? "true" : "false"); }
    Value integer(std::int64_t value) {
        w_.put_int(value);
        return {};
    }
    // put_float throws for infinities and NaN; Schema_filler::to_float turns them away first.
    Value real(float value) {
        w_.put_float(value);
        return {};
    }
    Value string(std::string_view bytes) {
        w_.put_quoted(bytes);
        return {};
    }
    List begin_list() {
        w_.put('[');
        return {};
    }
    // The comma goes before each item but the first: for [1,2] the calls write "[", "1", ",", "2",
    // "]". An empty list never gets here and gives "[]".
    void before_item(List& list) {
        if (!list.first) w_.put(',');
        list.first = false;
    }
    void item(List&, Value) {}
    Value end_list(List&) { return put("]"); }
    Object begin_object() {
        w_.put('{');
        return {};
    }
    // put_member_name writes the comma as well, so this only keeps track of whether a member has
    // come before.
    void before_member(Object& object, std::string_view name) {
        w_.put_member_name(name, object.first);
        object.first = false;
    }
    void member(Object&, std::string_view, Value) {}
    Value end_object(Object&) { return put("}"); }
    Value tree(const Json_descriptor& d) {
        write_tree(d, w_);
        return {};
    }

private:
    Value put(std::string_view text) {
        w_.put(text);
        return {};
    }
    Writer& w_;
};

}  // namespace velkin::detail
