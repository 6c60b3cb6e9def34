// Where the values a read accepts go. The rules (Schema_reader for text,
// schema_reader.hpp; Value_filler for a program's own values,
// schema_filler.hpp) ask a Target for the schema a value is read against,
// and tell it what they accept. Targets:
//
//   Schema_target<Sink>  the schema is a const descriptor, never changed;
//                        accepted values go to a Sink (schema_reader.hpp):
//                        decode, validate, encode, decode_lines.
//   Collecting_target<Sink>  the same, for a read that goes on past a
//                        violation: errors.
//   Tree_target          the schema is the live descriptor tree, and the
//                        values are stored in it as they are accepted:
//                        from_python.
//   Tree_text_target     the same for text (tree_reader.cpp), which also
//                        reads a list read again into the items it holds:
//                        json_parse, so from_json, load, iter_json_lines.
//
// A target provides
//
//   using Value, Node, Slot, Owned, Object, List;
//   static constexpr bool schema_grows;  // an undefined member joins the
//                                        // schema as it is read
//   const Json_descriptor& schema(Node);       // what the value is read as
//   bool learns(Node);                         // an object without members
//   const Json_object_descriptor& object_schema(Node);
//   bool allows_null_items(Node list); const Json_descriptor* item_template(Node list);
//   Slot held(Node variant);                   // the variant's value
//   Node place(Slot, Value_kind);              // a value of that kind goes there
//   Value null(Node), boolean(Node, bool), integer(Node, std::int64_t),
//         real(Node, float), string(Node, std::string_view),
//         read_string(Node, Reader&);
//   Object begin_learned(Node, std::size_t size_hint), begin_checked(Node);
//   void before_member(Object&, name); Slot member_slot(Object&, Owned&);
//   void new_member(Object&, name, Owned&&, Value);  // learned or undefined
//   Node member_node(Object&, Node object, i, int first);  // member i, whose
//                                        // value begins with `first`
//   void known_member(Object&, name, Value);         // of the schema
//   void known_member(Object&, Node object, i, name, Value);  // member i
//   Value null_member(Object&, std::size_t i);       // null replaces member i
//   void seen_all(Object&, const Seen_flags&);       // after the '}'
//   Value end_checked(Object&, const Seen_flags&), end_object(Object&);
//   List begin_list(Node, std::size_t size_hint); void before_item(List&);
//   Value null_item(List&, Owned&); Slot variant_item(List&, Owned&);
//   Node templated_item(List&, Owned&, const Json_descriptor& item_template);
//   void item(List&, Owned&&, Value); Value end_list(List&);
//   Value foreign(Node, Read);  // a class outside the core's kinds reads
//                               // itself: Read(Json_descriptor&)
//   Value source_string(Node, const Source&);  // optional, for a filler: a
//                               // string taken as the source holding it
//   Value source_any(Slot, const Source&, unsigned& depth);  // optional, for
//                               // a filler: a value of any kind written
//                               // by the source, as any() would
//
// Owned is a member or item made apart from the tree until it is complete
// (a failed one is dropped); a Slot is where a value of any kind goes: the
// tree installs the descriptor of the kind before the value is read, so a
// failed read leaves it as far as it got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "velkin/detail/input/reader.hpp"
#include "velkin/detail/input/value_filler.hpp"
#include "velkin/detail/tree/object_extras.hpp"
#include "velkin/errors.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"

namespace velkin::detail {

// A step of a path while it is being read: the name is the text's.
struct Path_step_view {
    std::string_view name;
    std::size_t index;
    bool is_index;
};

// A value's schema on the const path: null for a value of any kind (a
// variant's, an undefined or learned member's, an item without template).
// `cloned`: read as into schema.clone(), which keeps no item templates of
// the lists inside it.
struct Schema_node {
    const Json_descriptor* schema;
    bool cloned;
};

// Whether a sink has known_member(Object&, schema, i, name, Value), told
// which member of the schema a value is, besides its name.
template <class Sink, class = void>
struct Takes_member_index : std::false_type {};
template <class Sink>
struct Takes_member_index<
    Sink, std::void_t<decltype(std::declval<Sink&>().known_member(
              std::declval<typename Sink::Object&>(), std::declval<const Json_object_descriptor&>(),
              std::size_t(), std::string_view(), std::declval<typename Sink::Value>()))>>
    : std::true_type {};

template <class Sink>
class Schema_target {
public:
    using Value = typename Sink::Value;
    using Object = typename Sink::Object;
    using List = typename Sink::List;
    using Node = Schema_node;
    struct Slot {};
    struct Owned {};
    static constexpr bool schema_grows = false;

    explicit Schema_target(Sink& sink) : sink_(sink) {}

    static const Json_descriptor& schema(Node node) { return *node.schema; }
    static bool learns(Node node) {
        return !node.schema || object_schema(node).member_descriptors.empty();
    }
    static const Json_object_descriptor& object_schema(Node node) {
        return static_cast<const Json_object_descriptor&>(*node.schema);
    }
    static bool allows_null_items(Node node) { return !node.schema || list_of(node).allow_null_values; }
    static const Json_descriptor* item_template(Node node) {
        return node.schema && !node.cloned ? list_of(node).item_descriptor.get() : nullptr;
    }
    static Slot held(Node) { return {}; }
    static Node place(Slot, Value_kind) { return {nullptr, false}; }

    Value null(Node) { return sink_.null(); }
    Value boolean(Node, bool value) { return sink_.boolean(value); }
    Value integer(Node, std::int64_t value) { return sink_.integer(value); }
    Value real(Node, float value) { return sink_.real(value); }
    Value string(Node, std::string_view bytes) { return sink_.string(bytes); }
    // For a sink that writes a value of any kind from its source.
    template <class Source, class S = Sink>
    auto source_any(Slot, const Source& source, unsigned& depth)
        -> decltype(std::declval<S&>().source_any(source, depth)) {
        return sink_.source_any(source, depth);
    }
    // For a sink that takes a string as the source that holds it.
    template <class Source, class S = Sink>
    auto source_string(Node, const Source& source) -> decltype(std::declval<S&>().source_string(source)) {
        return sink_.source_string(source);
    }
    // The scratch of escaped strings is kept for the whole read, so that
    // each one is not decoded into memory of its own.
    Value read_string(Node, Reader& r) { return sink_.string(read_string_inline(r, scratch_)); }
    // The same where the next character is known to be the opening quote.
    Value read_string_at_quote(Node, Reader& r) {
        return sink_.string(velkin::detail::read_string_at_quote(r, scratch_));
    }

    Object begin_learned(Node, std::size_t) { return sink_.begin_object(); }
    Object begin_checked(Node) { return sink_.begin_object(); }
    void before_member(Object& object, std::string_view name) { sink_.before_member(object, name); }
    static Slot member_slot(Object&, Owned&) { return {}; }
    void new_member(Object& object, std::string_view name, Owned&&, Value value) {
        sink_.member(object, name, std::move(value));
    }
    static Node member_node(Object&, Node object, std::size_t i, int) {
        return {object_schema(object).member_descriptors[i].get(), object.cloned};
    }
    void known_member(Object& object, std::string_view name, Value value) {
        sink_.member(object, name, std::move(value));
    }
    // Member i of the object at `node`, for a sink that can use the index.
    void known_member(Object& object, Node node, std::size_t i, std::string_view name,
                      Value value) {
        if constexpr (Takes_member_index<Sink>::value)
            sink_.known_member(object, object_schema(node), i, name, std::move(value));
        else
            sink_.member(object, name, std::move(value));
    }
    Value null_member(Object&, std::size_t) { return sink_.null(); }
    template <class Seen>
    static void seen_all(Object&, const Seen&) {}
    template <class Seen>
    Value end_checked(Object& object, const Seen&) {
        return sink_.end_object(object);
    }
    Value end_object(Object& object) { return sink_.end_object(object); }

    List begin_list(Node, std::size_t) { return sink_.begin_list(); }
    void before_item(List& list) { sink_.before_item(list); }
    Value null_item(List&, Owned&) { return sink_.null(); }
    static Slot variant_item(List&, Owned&) { return {}; }
    static Node templated_item(List&, Owned&, const Json_descriptor& item_template) {
        return {&item_template, true};
    }
    void item(List& list, Owned&&, Value value) { sink_.item(list, std::move(value)); }
    Value end_list(List& list) { return sink_.end_list(list); }

    // Into a clone: the schema is not changed.
    template <class Read>
    Value foreign(Node node, Read&& read) {
        auto copy = node.schema->clone();
        read(*copy);
        return sink_.tree(*copy);
    }

private:
    static const Json_list_descriptor& list_of(Node node) {
        return static_cast<const Json_list_descriptor&>(*node.schema);
    }
    Sink& sink_;
    std::string scratch_;
};

// A Schema_target whose read goes on past a violation (errors()): the
// reader records each one, as the read that stops at it would report it,
// skips the value it concerns and reads on. An error is recorded where it
// happens, not on its way out through the containers, so the target keeps
// the path of the value being read to complete each error's.
template <class Sink>
class Collecting_target : public Schema_target<Sink> {
public:
    static constexpr bool collects_violations = true;

    Collecting_target(Sink& sink, std::vector<Read_error_position>& found)
        : Schema_target<Sink>(sink), found_(found) {}

    // While alive, the read is in that member or item of the value around.
    // A name lives as long as the member's read.
    class Entered {
    public:
        explicit Entered(std::vector<Path_step_view>& path) : path_(path) {}
        ~Entered() { path_.pop_back(); }
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        std::vector<Path_step_view>& path_;
    };
    Entered enter(std::string_view name) {
        path_.push_back({name, 0, false});
        return Entered(path_);
    }
    Entered enter(std::size_t index) {
        path_.push_back({{}, index, true});
        return Entered(path_);
    }

    // An error of the value being read; its steps reach that value.
    void record(const Read_error_position& error) { found_.push_back(whole(error)); }
    std::size_t last_offset() const { return found_.back().position.offset; }

private:
    Read_error_position whole(const Read_error_position& error) const {
        Read_error_position made = error;
        made.steps.reserve(made.steps.size() + path_.size());
        for (auto step = path_.rbegin(); step != path_.rend(); ++step)
            made.steps.push_back(Path_step{std::string(step->name), step->index, step->is_index});
        return made;
    }

    std::vector<Path_step_view> path_;
    std::vector<Read_error_position>& found_;
};

// The live tree: each value is stored in the descriptor that reads it.
class Tree_target {
public:
    struct Value {};
    using Node = Json_descriptor*;
    using Owned = std::unique_ptr<Json_descriptor>;
    struct Slot {
        Owned* place;
        bool variant;  // a variant's keeps a null descriptor; others what cloning one gives
    };
    using Object = Json_object_descriptor*;
    using List = Json_list_descriptor*;
    static constexpr bool schema_grows = true;

    static const Json_descriptor& schema(Node node) { return *node; }
    static bool learns(Node node) { return object_of(node).member_descriptors.empty(); }
    static const Json_object_descriptor& object_schema(Node node) { return object_of(node); }
    static bool allows_null_items(Node node) { return list_of(node).allow_null_values; }
    static const Json_descriptor* item_template(Node node) {
        return list_of(node).item_descriptor.get();
    }
    static Slot held(Node node) {
        return {&static_cast<Json_variant_descriptor&>(*node).held_descriptor, true};
    }
    static Node place(Slot slot, Value_kind kind) {
        switch (kind) {
            case Value_kind::null:
                if (slot.variant) return &install<Json_null_descriptor>(*slot.place);
                return &install<Json_descriptor>(*slot.place);
            case Value_kind::boolean: return &install<Json_bool_descriptor>(*slot.place);
            case Value_kind::integer: return &install<Json_int_descriptor>(*slot.place);
            case Value_kind::number: return &install<Json_float_descriptor>(*slot.place);
            case Value_kind::string: return &install<Json_string_descriptor>(*slot.place);
            case Value_kind::list: return &install<Json_list_descriptor>(*slot.place);
            case Value_kind::object: break;
        }
        return &install<Json_object_descriptor>(*slot.place);
    }

    static Value null(Node) { return {}; }
    static Value boolean(Node node, bool value) {
        static_cast<Json_bool_descriptor&>(*node).value = value;
        return {};
    }
    static Value integer(Node node, std::int64_t value) {
        static_cast<Json_int_descriptor&>(*node).value = value;
        return {};
    }
    static Value real(Node node, float value) {
        static_cast<Json_float_descriptor&>(*node).value = value;
        return {};
    }
    static Value string(Node node, std::string_view bytes) {
        static_cast<Json_string_descriptor&>(*node).value.assign(bytes.data(), bytes.size());
        return {};
    }

    static Object begin_learned(Node node, std::size_t size_hint) {
        auto& object = object_of(node);
        if (size_hint) make_room_for_members(object, object.member_descriptors.size() + size_hint);
        return &object;
    }
    static Object begin_checked(Node node) { return &object_of(node); }
    static void before_member(Object&, std::string_view) {}
    static Slot member_slot(Object&, Owned& owned) { return {&owned, false}; }
    // Room is made in all three sequences first, so that they stay the same
    // length even when memory runs out.
    static void new_member(Object& object, std::string_view name, Owned&& descriptor, Value) {
        std::string owned_name(name);
        std::size_t n = object->member_descriptors.size();
        if (n == object->member_descriptors.capacity() || n == object->member_names.capacity() ||
            n == object->mandatory_flags.capacity())
            make_room_for_members(*object, n < 4 ? 4 : 2 * n);
        object->member_descriptors.push_back(std::move(descriptor));
        object->member_names.push_back(std::move(owned_name));
        object->mandatory_flags.push_back(false);
    }
    static Node member_node(Object& object, Node, std::size_t i, int) {
        return object->member_descriptors[i].get();
    }
    static void known_member(Object&, std::string_view, Value) {}
    // A null replaces a member that is not null yet, for good. The replaced
    // descriptor is retired, not destroyed, since callers may still refer
    // to it.
    static Value null_member(Object& object, std::size_t i) {
        Owned& member = object->member_descriptors[i];
        auto replacement = std::make_unique<Json_descriptor>();
        Object_extras::retired_of(*object).push_back(std::move(member));
        member = std::move(replacement);
        return {};
    }
    template <class Seen>
    static void seen_all(Object&, const Seen&) {}
    template <class Seen>
    static Value end_checked(Object&, const Seen&) {
        return {};
    }
    static Value end_object(Object&) { return {}; }

    static List begin_list(Node node, std::size_t size_hint) {
        auto& list = list_of(node);
        list.items.clear();
        list.items.reserve(size_hint);
        return &list;
    }
    static void before_item(List&) {}
    static Value null_item(List&, Owned& owned) {
        owned = std::make_unique<Json_descriptor>();
        return {};
    }
    static Slot variant_item(List&, Owned& owned) {
        auto variant = std::make_unique<Json_variant_descriptor>();
        Slot held{&variant->held_descriptor, true};
        owned = std::move(variant);
        return held;
    }
    static Node templated_item(List&, Owned& owned, const Json_descriptor& item_template) {
        owned = item_template.clone();
        return owned.get();
    }
    static void item(List& list, Owned&& owned, Value) { list->items.push_back(std::move(owned)); }
    static Value end_list(List&) { return {}; }

    // In place.
    template <class Read>
    static Value foreign(Node node, Read&& read) {
        read(*node);
        return {};
    }

private:
    static Json_object_descriptor& object_of(Node node) {
        return static_cast<Json_object_descriptor&>(*node);
    }
    static Json_list_descriptor& list_of(Node node) { return static_cast<Json_list_descriptor&>(*node); }
    // Installs a new descriptor in `slot` (the old one is destroyed) and returns it.
    template <class T>
    static T& install(Owned& slot) {
        auto fresh = std::make_unique<T>();
        T& ref = *fresh;
        slot = std::move(fresh);
        return ref;
    }
    static void make_room_for_members(Json_object_descriptor& object, std::size_t total) {
        object.member_descriptors.reserve(total);
        object.member_names.reserve(total);
        object.mandatory_flags.reserve(total);
    }
};

}  // namespace velkin::detail
