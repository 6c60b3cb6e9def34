/*
 * Merges documents into one tree of Shapes and turns that tree into descriptors. Text or program
 * data is read against an any-value variant while a Shape_sink records what turns up, its pending_
 * pointing at the Shape the next value belongs to. begin_object opens the object part of that
 * Shape, and before_member moves pending_ on to the member's own Shape. The documents of a learner
 * share one root Shape and one visit counter. schema() walks the finished tree without changing
 * it, so more documents can be merged afterwards.
 */
#include "velkin/learn.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "velkin/detail/input/json_lines.hpp"
#include "velkin/detail/input/schema_filler.hpp"
#include "velkin/detail/input/schema_reader.hpp"
#include "velkin/detail/input/shape.hpp"
#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/tree/keyed_hash.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"

namespace velkin {

namespace detail {

Shape::Shape() = default;
Shape::~Shape() = default;
Shape::Shape(Shape&&) noexcept = default;
Shape& Shape::operator=(Shape&&) noexcept = default;

// Small objects are scanned in order; once slots_ exists, the hash index answers instead. A free
// slot holds -1, so a missing name comes back as -1 either way.
std::ptrdiff_t Object_shape::find(std::string_view name) const {
    if (slots_.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].name == name) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    return slots_[slot_of(name)];
}

// The name must not be there yet, as nothing here looks for it. The member is appended before the
// index is touched, so a rebuild already covers it.
std::size_t Object_shape::add(std::string_view name) {
    members.emplace_back();
    members.back().name = std::string(name);
    const std::size_t index = members.size() - 1;
    if (members.size() <= scan_limit) return index;
    // Keeps the table at most half full. With 64 slots the 33rd member triggers a rebuild, which
    // doubles to 256, the first size not below 33 * 4.
    if (slots_.empty() || members.size() * 2 > slots_.size())
        rebuild_index();
    else
        slots_[slot_of(name)] = static_cast<std::int32_t>(index);
    return index;
}

// Linear probing: gives the slot that holds the name, or the free slot where it belongs. The loop
// ends because free slots always remain, and the mask wraps correctly because the table size is a
// power of two.
std::size_t Object_shape::slot_of(std::string_view name) const {
    std::size_t at = static_cast<std::size_t>(keyed_hash(name)) & mask_;
    while (slots_[at] >= 0 && members[static_cast<std::size_t>(slots_[at])].name != name)
        at = (at + 1) & mask_;
    return at;
}

void Object_shape::rebuild_index() {
    std::size_t size = 64;
    while (size < members.size() * 4) size *= 2;
    slots_.assign(size, -1);
    mask_ = size - 1;
    for (std::size_t i = 0; i < members.size(); ++i)
        slots_[slot_of(members[i].name)] = static_cast<std::int32_t>(i);
}

Shape_sink::Object Shape_sink::begin_object() {
    Shape& at = *pending_;
    at.kinds |= shape_kind::object;
    if (!at.object) at.object = std::make_unique<Object_shape>();
    ++at.object->count;
    return {at.object.get(), ++visits_, 0, 0};
}

// Tries the member after the previous one first, so an object that repeats the known order costs
// one comparison per name. Any other order falls back to find, and a new name is added at the end.
void Shape_sink::before_member(Object& object, std::string_view name) {
    Object_shape& shape = *object.shape;
    // Objects at one place mostly name their members in the same order.
    std::size_t i = object.expected;
    if (i >= shape.members.size() || shape.members[i].name != name) {
        std::ptrdiff_t found = shape.find(name);
        i = found >= 0 ? static_cast<std::size_t>(found) : shape.add(name);
    }
    // Taken only after the possible add, because appending can move the members.
    Member_shape& member = shape.members[i];
    // The visit number differs for each object, so a match means this same object has already
    // named the member.
    if (member.last_visit == object.visit) fail_repeated(name);
    member.last_visit = object.visit;
    object.member = i;
    object.expected = i + 1;
    pending_ = &member.shape;
}

void Shape_sink::fail_repeated(std::string_view name) const {
    Read_logic_error error(messages::duplicated_member + std::string(name),
                           reader_ ? reader_->position() : Text_position{});
    error.steps.push_back(Path_step{std::string(name), 0, false});
    throw error;
}

// The sink records kinds, not descriptors, so a value that arrives as a ready descriptor has no
// place in a Shape.
Shape_sink::Value Shape_sink::tree(const Json_descriptor&) {
    throw std::logic_error("learn: a value outside the core's kinds");
}

}  // namespace detail

namespace {

using detail::Shape;
namespace kind = detail::shape_kind;

// What every document is read as: any value. Held behind a pointer: a
// variant the optimiser can see whole gets the reader's object and list
// paths, which it never takes, flagged by -Warray-bounds at -O3.
const Json_descriptor& any_value() {
    static const std::unique_ptr<const Json_descriptor> variant =
        std::make_unique<Json_variant_descriptor>();
    return *variant;
}

class Descriptor_maker {
public:
    explicit Descriptor_maker(bool strict) : strict_(strict) {}

    // The null bit is masked out first: integer, real and null together still give a float.
    // Nullness is expressed by the parent instead, through a member's mandatory flag or a list's
    // allow_null_values.
    std::unique_ptr<Json_descriptor> descriptor(const Shape& shape) {
        switch (shape.kinds & ~kind::null) {
            case kind::boolean: return std::make_unique<Json_bool_descriptor>();
            case kind::integer: return std::make_unique<Json_int_descriptor>();
            case kind::real:
            case kind::integer | kind::real: return std::make_unique<Json_float_descriptor>();
            case kind::string: return std::make_unique<Json_string_descriptor>();
            case kind::object: return object(*shape.object);
            case kind::list: return list(*shape.items);
            default: return std::make_unique<Json_variant_descriptor>();  // no kind, or a mix
        }
    }

private:
    std::unique_ptr<Json_descriptor> object(const detail::Object_shape& shape) {
        detail::Depth_guard depth(depth_);
        auto object = std::make_unique<Json_object_descriptor>();
        object->allow_undefined_members = !strict_;
        object->member_names.reserve(shape.members.size());
        object->member_descriptors.reserve(shape.members.size());
        // The three vectors run in parallel, so each member adds one entry to every one of them.
        // In 3 objects, a member filled twice becomes optional.
        for (const detail::Member_shape& member : shape.members) {
            object->member_descriptors.push_back(descriptor(member.shape));
            object->member_names.push_back(member.name);
            object->mandatory_flags.push_back(member.filled == shape.count);
        }
        return object;
    }

    std::unique_ptr<Json_descriptor> list(const Shape& items) {
        detail::Depth_guard depth(depth_);
        auto list = std::make_unique<Json_list_descriptor>();
        list->item_descriptor = descriptor(items);
        // Items that were never null need not be; lists always empty say
        // nothing.
        list->allow_null_values = items.kinds == 0 || (items.kinds & kind::null) != 0;
        return list;
    }

    bool strict_;
    unsigned depth_ = 0;
};

}  // namespace

class Schema_learner::Text_input {
public:
    detail::Text_stream stream;
};

Schema_learner::Schema_learner()
    : root_(std::make_unique<Shape>()), input_(std::make_unique<Text_input>()) {}

// Defined here because the header only declares Shape and Text_input, and unique_ptr needs the
// complete types to delete them.
Schema_learner::~Schema_learner() = default;

void Schema_learner::add_json(std::string_view text) { read_text(text, false); }

void Schema_learner::add_json_line(std::string_view line, std::size_t line_number,
                                   std::size_t line_offset) {
    try {
        read_text(line, true);
    } catch (Read_error_position& e) {
        // A line holds no line end, so the read saw a single line.
        e.position.offset += line_offset;
        e.position.line = line_number;
        throw;
    }
}

void Schema_learner::read_text(std::string_view text, bool alone) {
    detail::Read_scope scope(input_->stream.over(text));
    detail::Shape_sink sink(*root_, visits_, &scope->reader);
    detail::Schema_target<detail::Shape_sink> target(sink);
    detail::with_schema_reader(*scope, target,
                               [&](auto& reader) { reader.read(detail::Schema_node{&any_value(), false}); });
    detail::Reader& r = scope->reader;
    if (alone && r.peek_after_ws() != detail::Reader::end_of_input) r.fail(messages::text_after_value);
    // Reached only when the read succeeded, so a failed document is not counted even if part of it
    // was merged.
    ++documents_;
}

// Lines before a failing one stay merged and counted.
void Schema_learner::add_json_lines(std::istream& is) {
    detail::Line_splitter lines(detail::chunks_of(is));
    detail::Text_line line;
    while (lines.next(line)) add_json_line({line.data, line.size}, line.number, line.offset);
}

void Schema_learner::add_value(const detail::Value_source& value) {
    // Without a reader there is no text position, so a repeated name is reported with a default
    // one.
    detail::Shape_sink sink(*root_, visits_, nullptr);
    detail::fill_with_schema(any_value(), value, sink);
    ++documents_;
}

std::unique_ptr<Json_descriptor> Schema_learner::schema(bool strict) const {
    // An empty root has no kinds and would otherwise pass for a variant.
    if (documents_ == 0) throw std::logic_error("learn: no document to learn from");
    // Only a variant reads a null as well as a value of another kind.
    if (root_->kinds & kind::null) return std::make_unique<Json_variant_descriptor>();
    return Descriptor_maker(strict).descriptor(*root_);
}

}  // namespace velkin
