// The fill from values goes through the rules of schema_filler.hpp, into
// the live tree; the value's JSON text is written here.
#include "velkin/detail/input/value_filler.hpp"

#include <string>

#include "velkin/detail/input/error_path.hpp"
#include "velkin/detail/input/schema_filler.hpp"
#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/output/writer.hpp"

namespace velkin::detail {

namespace {

// A value has no text to point into, so the position is a default one.
[[noreturn]] void fail_too_deep() { throw Read_logic_error(messages::too_deep, Text_position{}); }

// Lets a lambda receive the items: the local sink forwards each call to `visit`. The sink lives on
// this stack frame, so a source must not keep it after for_each_item returns.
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
        // A reference, not a copy: state the lambda captures, such as `first`, stays the caller's
        // own.
        std::remove_reference_t<Visit>& visit;
    } sink(visit);
    object.for_each_member(sink);
}

// ---------------------------------------------------------------- text

void write_value(const Value_source& value, Writer& w, unsigned depth) {
    switch (value.kind()) {
        case Value_kind::null: w.put("null"); return;
        case Value_kind::boolean: w.put(value.boolean() ? "true" : "false"); return;
        // Both kinds go out as the source's own digits, so an integer beyond 64 bits is not
        // narrowed on the way.
        case Value_kind::integer:
        case Value_kind::number: w.put(value.number_text()); return;
        case Value_kind::string: w.put_quoted(value.text()); return;
        case Value_kind::list: {
            // `depth` counts the enclosing lists and objects, 0 at the top. The check comes before
            // the bracket and the recursion, so even an empty list fails when too deep, while a
            // scalar is not checked.
            if (!may_nest(depth)) fail_too_deep();
            w.put('[');
            std::size_t index = 0;
            each_item(value, [&](const Value_source& item) {
                if (index) w.put(',');
                within_item(index, [&] { write_value(item, w, depth + 1); });
                // Raised only after the item is written, so an error inside the second item is
                // placed at index 1.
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

void fill_from_value(Json_descriptor& d, const Value_source& value) { fill_tree(d, value); }

// If write_value throws, the partial text is dropped with the local string and the caller gets
// only the exception.
std::string value_json(const Value_source& value) {
    std::string text;
    String_output out(text);
    Writer w(out);
    write_value(value, w, 0);
    out.finish();
    return text;
}

}  // namespace velkin::detail
