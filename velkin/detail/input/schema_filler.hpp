// Filling from a value of a program's own data (the Python layer's objects)
// instead of text: the rules of the text reader (schema_reader.hpp, where
// the design is described) with a Source where it has text. Where the
// reader looks at the first character of a value, the filler looks at the
// value's kind. One set of rules serves from_python (Tree_target: into the
// live descriptor) and encode (Schema_target: against a const descriptor).
//
// Source is the program's concrete Value_source class, whose items and
// members are Sources again; naming it lets the compiler call its getters
// directly. A failure throws Read_logic_error at offset 0 with the path,
// or Value_form_error; nothing is rolled back.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "velkin/detail/input/read_targets.hpp"
#include "velkin/detail/input/schema_reader.hpp"
#include "velkin/detail/input/value_filler.hpp"
#include "velkin/detail/output/tree_writer.hpp"
#include "velkin/detail/output/writer.hpp"
#include "velkin/detail/tree/kind_of.hpp"

namespace velkin::detail {

// A Source whose each_item(visit) and each_member(visit) call the visit
// directly (`iterates_itself`), rather than through the virtual sinks.
template <class Source, class = void>
struct Iterates_itself : std::false_type {};
template <class Source>
struct Iterates_itself<Source, std::void_t<decltype(Source::iterates_itself)>>
    : std::bool_constant<Source::iterates_itself> {};

// A Target that takes a string as the source that holds it.
template <class Target, class Source, class = void>
struct Takes_source_string : std::false_type {};
template <class Target, class Source>
struct Takes_source_string<Target, Source,
                           std::void_t<decltype(std::declval<Target&>().source_string(
                               std::declval<typename Target::Node>(), std::declval<const Source&>()))>>
    : std::true_type {};

// A Target that writes a value of any kind, as a variant takes it, from
// the source itself: source_any(Slot, source, depth), where depth counts the
// nesting of the fill.
template <class Target, class Source, class = void>
struct Takes_source_any : std::false_type {};
template <class Target, class Source>
struct Takes_source_any<Target, Source,
                        std::void_t<decltype(std::declval<Target&>().source_any(
                            std::declval<typename Target::Slot>(), std::declval<const Source&>(),
                            std::declval<unsigned&>()))>> : std::true_type {};

template <class Source, class Target>
class Value_filler {
public:
    using Value = typename Target::Value;
    using Node = typename Target::Node;
    using Slot = typename Target::Slot;
    using Owned = typename Target::Owned;

    explicit Value_filler(Target& target) : target_(target) {}

    // The value as the descriptor at `node` takes it.
    Value fill(Node node, const Source& value) {
        switch (kind_of(target_.schema(node))) {
            case Kind::variant: return any(target_.held(node), value);
            case Kind::string:
                if (value.kind() != Value_kind::string) fail(messages::to_string);
                return string(node, value);
            case Kind::integer: {
                std::int64_t number;
                if (value.kind() != Value_kind::integer || !value.integer(number))
                    fail(messages::to_int);
                return target_.integer(node, number);
            }
            case Kind::floating: {
                Value_kind kind = value.kind();
                float number;
                if ((kind != Value_kind::integer && kind != Value_kind::number) ||
                    !to_float(value, number))
                    fail(messages::to_double);
                return target_.real(node, number);
            }
            case Kind::object: return object(node, value);
            case Kind::list: return list(node, value);
            case Kind::boolean:
                if (value.kind() != Value_kind::boolean) fail(messages::to_bool);
                return target_.boolean(node, value.boolean());
            case Kind::plain:
            case Kind::null:
                if (value.kind() != Value_kind::null) fail(messages::to_null);
                return target_.null(node);
            case Kind::other: break;
        }
        return foreign(node, value);
    }

private:
    // There is no text, so no position.
    [[noreturn]] static void fail(const std::string& message) {
        throw Read_logic_error(message, Text_position{});
    }

    // There is no text, so no position.
    struct No_position {
        Text_position operator()() const { return {}; }
    };

    static bool to_float(const Source& value, float& out) {
        double number;
        if (!value.number(number)) return false;
        if (!std::isfinite(number))
            throw Value_form_error("cannot fill from a number that is not finite", false);
        return narrow_to_float(number, out);
    }

    template <class Visit>
    static void each_item(const Source& list, Visit&& visit) {
        if constexpr (Iterates_itself<Source>::value) {
            list.each_item(visit);
        } else {
            struct Items final : Item_sink {
                explicit Items(std::remove_reference_t<Visit>& v) : visit(v) {}
                void item(const Value_source& value) override { visit(static_cast<const Source&>(value)); }
                std::remove_reference_t<Visit>& visit;
            } items(visit);
            list.for_each_item(items);
        }
    }

    template <class Visit>
    static void each_member(const Source& object, Visit&& visit) {
        if constexpr (Iterates_itself<Source>::value) {
            object.each_member(visit);
        } else {
            struct Members final : Member_sink {
                explicit Members(std::remove_reference_t<Visit>& v) : visit(v) {}
                void member(std::string_view name, const Value_source& value) override {
                    visit(name, static_cast<const Source&>(value));
                }
                std::remove_reference_t<Visit>& visit;
            } members(visit);
            object.for_each_member(members);
        }
    }

    // A string's value: written by the source itself where the target can
    // take it so (no copy of its bytes on the way), else as its bytes.
    Value string(Node node, const Source& value) {
        if constexpr (Takes_source_string<Target, Source>::value)
            return target_.source_string(node, value);
        else
            return target_.string(node, value.text());
    }

    // A value of any kind, as a variant takes it: the kind of the value
    // chooses the descriptor.
    Value any(Slot slot, const Source& value) {
        if constexpr (Takes_source_any<Target, Source>::value)
            return target_.source_any(slot, value, depth_);
        const Value_kind kind = value.kind();
        Node node = target_.place(slot, kind);
        switch (kind) {
            case Value_kind::null: return target_.null(node);
            case Value_kind::boolean: return target_.boolean(node, value.boolean());
            case Value_kind::integer: {
                std::int64_t number;
                if (!value.integer(number)) fail(messages::to_int);
                return target_.integer(node, number);
            }
            case Value_kind::number: {
                float number;
                if (!to_float(value, number)) fail(messages::to_double);
                return target_.real(node, number);
            }
            case Value_kind::string: return string(node, value);
            case Value_kind::list: return list(node, value);
            case Value_kind::object: break;
        }
        return object(node, value);
    }

    // Members are never removed: an object without members learns, one
    // with members checks.
    Value object(Node node, const Source& value) {
        if (value.kind() != Value_kind::object) fail(messages::expecting_open_brace);
        Depth_guard depth(depth_, [] { fail(messages::too_deep); });
        if (target_.learns(node)) return learned(node, value);
        return checked(node, value);
    }

    Value learned(Node node, const Source& value) {
        auto object = target_.begin_learned(node, value.size());
        each_member(value, [&](std::string_view name, const Source& member_value) {
            target_.before_member(object, name);
            Owned owned{};
            Value member =
                within_member(name, [&] { return any(target_.member_slot(object, owned), member_value); });
            target_.new_member(object, name, std::move(owned), std::move(member));
        });
        return target_.end_object(object);
    }

    Value checked(Node node, const Source& value) {
        Member_checks<Target, No_position> checks(target_.object_schema(node), No_position{});
        auto object = target_.begin_checked(node);
        each_member(value, [&](std::string_view name, const Source& member_value) {
            int found = checks.find(name);
            if (found < 0) {
                target_.before_member(object, name);
                Owned owned{};
                Value member = within_member(
                    name, [&] { return any(target_.member_slot(object, owned), member_value); });
                target_.new_member(object, name, std::move(owned), std::move(member));
                checks.read_undefined(name);
                return;
            }
            auto i = static_cast<std::size_t>(found);
            Value_kind kind = within_member(name, [&] { return member_value.kind(); });
            if (kind == Value_kind::null) checks.null_for(i, name);
            target_.before_member(object, name);
            Value member = within_member(name, [&] {
                // A null makes any member null.
                Node member_node =
                    target_.member_node(object, node, i, kind == Value_kind::null ? 'n' : 0);
                if (kind == Value_kind::null && !is_plain_null(target_.schema(member_node)))
                    return target_.null_member(object, i);
                return fill(member_node, member_value);
            });
            checks.read(i);
            target_.known_member(object, name, std::move(member));
        });
        target_.seen_all(object, checks.seen());
        checks.finish();
        return target_.end_checked(object, checks.seen());
    }

    Value list(Node node, const Source& value) {
        if (value.kind() != Value_kind::list) fail(messages::format);
        Depth_guard depth(depth_, [] { fail(messages::too_deep); });
        const bool allow_null_values = target_.allows_null_items(node);
        const Json_descriptor* item_template = target_.item_template(node);
        // Any variant template takes items like a fresh variant.
        const bool any_items =
            !item_template || kind_of(*item_template) == Kind::variant;
        auto list = target_.begin_list(node, value.size());
        std::size_t index = 0;
        each_item(value, [&](const Source& item_value) {
            target_.before_item(list);
            Owned owned{};
            Value item = within_item(index, [&]() -> Value {
                if (allow_null_values && item_value.kind() == Value_kind::null)
                    return target_.null_item(list, owned);
                if (any_items) return any(target_.variant_item(list, owned), item_value);
                return fill(target_.templated_item(list, owned, *item_template), item_value);
            });
            target_.item(list, std::move(owned), std::move(item));
            ++index;
        });
        return target_.end_list(list);
    }

    // A descriptor of a kind outside the core reads the value's text; a
    // position in that text would mean nothing to the caller.
    Value foreign(Node node, const Source& value) {
        return target_.foreign(node, [&](Json_descriptor& d) {
            try {
                d.from_json(value_json(value));
            } catch (Read_error_position& e) {
                e.position = Text_position{};
                throw;
            }
        });
    }

    Target& target_;
    unsigned depth_ = 0;
};

// Fills the live tree `d` from `value` (from_python).
template <class Source>
void fill_tree(Json_descriptor& d, const Source& value) {
    Tree_target target;
    Value_filler<Source, Tree_target>(target).fill(&d, value);
}

// The value as `schema` takes it, into `sink` (encode).
template <class Source, class Sink>
typename Sink::Value fill_with_schema(const Json_descriptor& schema, const Source& value, Sink& sink) {
    Schema_target<Sink> target(sink);
    return Value_filler<Source, Schema_target<Sink>>(target).fill(Schema_node{&schema, false}, value);
}

// Writes the values as compact JSON text, as the tree's writer writes them.
class Json_text_sink {
public:
    struct Value {};
    struct List {
        bool first = true;
    };
    struct Object {
        bool first = true;
    };

    explicit Json_text_sink(Writer& w) : w_(w) {}

    Value null() {
        w_.put_word("null");
        return {};
    }
    Value boolean(bool value) {
        if (value)
            w_.put_word("true");
        else
            w_.put_word("false");
        return {};
    }
    Value integer(std::int64_t value) {
        w_.put_int(value);
        return {};
    }
    Value real(float value) {
        w_.put_float(value);
        return {};
    }
    Value string(std::string_view bytes) {
        w_.put_quoted(bytes);
        return {};
    }
    // A source that writes a value of any kind itself, through this sink,
    // as the filler would for a variant.
    template <class Source>
    auto source_any(const Source& source, unsigned& depth)
        -> decltype(source.put_any(*this, depth), Value{}) {
        source.put_any(*this, depth);
        return {};
    }
    // A source that writes its own string as a JSON literal.
    template <class Source>
    auto source_string(const Source& source) -> decltype(source.put_quoted_text(std::declval<Writer&>()), Value{}) {
        source.put_quoted_text(w_);
        return {};
    }
    List begin_list() {
        w_.put('[');
        return {};
    }
    void before_item(List& list) {
        if (!list.first) w_.put(',');
        list.first = false;
    }
    void item(List&, Value) {}
    Value end_list(List&) { return put(']'); }
    Object begin_object() {
        w_.put('{');
        return {};
    }
    void before_member(Object& object, std::string_view name) {
        w_.put_member_name(name, object.first);
        object.first = false;
    }
    void member(Object&, std::string_view, Value) {}
    Value end_object(Object&) { return put('}'); }
    Value tree(const Json_descriptor& d) {
        write_tree(d, w_);
        return {};
    }

private:
    Value put(char c) {
        w_.put(c);
        return {};
    }
    Writer& w_;
};

}  // namespace velkin::detail
