// What a sample of documents holds, merged place by place as each document
// is read: the kinds seen at each place, the members of the objects there
// with how often each was present and not null, and one item shape for all
// items of the lists there. Its size follows the schema of the sample, not
// the sample. Schema_learner (velkin/learn.hpp) turns it into descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/descriptor.hpp"

namespace velkin::detail {

class Reader;

// The kinds a place has held, as bits.
namespace shape_kind {
inline constexpr std::uint8_t null = 1;
inline constexpr std::uint8_t boolean = 2;
inline constexpr std::uint8_t integer = 4;
inline constexpr std::uint8_t real = 8;
inline constexpr std::uint8_t string = 16;
inline constexpr std::uint8_t object = 32;
inline constexpr std::uint8_t list = 64;
}  // namespace shape_kind

struct Object_shape;

struct Shape {
    Shape();
    ~Shape();
    Shape(Shape&&) noexcept;
    Shape& operator=(Shape&&) noexcept;

    std::uint8_t kinds = 0;
    std::unique_ptr<Object_shape> object;  // once an object was seen here
    std::unique_ptr<Shape> items;          // once a list was seen here
};

struct Member_shape {
    std::string name;
    Shape shape;
    // Objects at this place that held the member with a value other than
    // null; the member is mandatory when that is all of them.
    std::uint64_t filled = 0;
    // The object read that last held the member, to refuse a name repeated
    // in one object.
    std::uint64_t last_visit = 0;
};

// The members of the objects seen at one place, in the order their names
// were first seen.
struct Object_shape {
    std::uint64_t count = 0;  // objects seen at this place
    std::vector<Member_shape> members;

    // The member of that name, or -1.
    std::ptrdiff_t find(std::string_view name) const;
    // Appends a member of that name and returns its index.
    std::size_t add(std::string_view name);

private:
    // Past a few members, names are found through an index of their hashes.
    static constexpr std::size_t scan_limit = 8;
    std::size_t slot_of(std::string_view name) const;
    void rebuild_index();
    std::vector<std::int32_t> slots_;
    std::size_t mask_ = 0;
};

// A sink for Schema_reader and Schema_filler (schema_reader.hpp) that merges
// the value read into a shape instead of building it. The value read goes
// to the place `pending_` points at: the root, then the member or item
// announced by before_member and before_item.
class Shape_sink {
public:
    struct Value {
        bool null;
    };
    struct List {
        Shape* items;
    };
    struct Object {
        Object_shape* shape;
        std::uint64_t visit;
        std::size_t member;    // the member being read
        std::size_t expected;  // the member most likely named next
    };

    // `reader` tells the position of a repeated name; null for a value that
    // is not text.
    Shape_sink(Shape& root, std::uint64_t& visits, const Reader* reader)
        : pending_(&root), visits_(visits), reader_(reader) {}

    Value null() { return mark(shape_kind::null, true); }
    Value boolean(bool) { return mark(shape_kind::boolean); }
    Value integer(std::int64_t) { return mark(shape_kind::integer); }
    Value real(float) { return mark(shape_kind::real); }
    Value string(std::string_view) { return mark(shape_kind::string); }

    List begin_list() {
        Shape& at = *pending_;
        at.kinds |= shape_kind::list;
        if (!at.items) at.items = std::make_unique<Shape>();
        return {at.items.get()};
    }
    void before_item(List& list) { pending_ = list.items; }
    void item(List&, Value) {}
    Value end_list(List&) { return {false}; }

    Object begin_object();
    void before_member(Object& object, std::string_view name);
    void member(Object& object, std::string_view, Value value) {
        if (!value.null) ++object.shape->members[object.member].filled;
    }
    Value end_object(Object&) { return {false}; }

    // Only the core's kinds are read: the schema is a variant.
    Value tree(const Json_descriptor&);

private:
    Value mark(std::uint8_t kind, bool null = false) {
        pending_->kinds |= kind;
        return {null};
    }
    [[noreturn]] void fail_repeated(std::string_view name) const;

    Shape* pending_;
    std::uint64_t& visits_;
    const Reader* reader_;
};

}  // namespace velkin::detail
