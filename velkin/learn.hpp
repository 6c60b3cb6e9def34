// Learning one schema from a whole sample of documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string_view>

#include "velkin/descriptor.hpp"

namespace velkin {

namespace detail {
struct Shape;
class Value_source;
}  // namespace detail

// Merges documents one at a time into a compact shape of what they hold, and
// turns it into a descriptor that accepts every document merged:
//
// - a member present and not null in every object at its place is
//   mandatory; every other member is optional (absent or null);
// - a place that held one kind, nulls aside, gets that kind's descriptor;
//   ints and floats together give a float; any other mix, and a place that
//   held only nulls, gives a variant;
// - objects merge member by member, in the order names were first seen;
//   lists get one item template merged from all their items (a variant when
//   they were always empty), and take null items only when one was seen;
// - at the top, a null among the documents gives a variant, since only a
//   variant reads null as well as other kinds.
//
// Memory follows the size of the shape, not of the documents. A document
// that fails may be merged in part: start again after a failure.
class Schema_learner {
public:
    Schema_learner();
    ~Schema_learner();
    Schema_learner(const Schema_learner&) = delete;
    Schema_learner& operator=(const Schema_learner&) = delete;

    // One JSON text, read as from_json reads it into a variant (text after
    // the value is left unread); a failure throws what that read throws.
    // A name repeated in one object, which a schema with that member would
    // refuse, fails with the checking read's "duplicated definition found
    // for member NAME".
    void add_json(std::string_view text);
    // One line of a JSON Lines text: nothing but whitespace may follow the
    // value. An error tells `line_number` and the offset in the whole text
    // (`line_offset` being that of the line's first byte).
    void add_json_line(std::string_view line, std::size_t line_number = 1,
                       std::size_t line_offset = 0);
    // Every line of a JSON Lines text that holds more than whitespace.
    void add_json_lines(std::istream& is);
    // One value of a program's own data, as from_python takes it.
    void add_value(const detail::Value_source& value);

    std::size_t document_count() const { return documents_; }

    // The descriptor of everything merged; with `strict`, every object
    // refuses members it does not have. std::logic_error when nothing was
    // merged.
    std::unique_ptr<Json_descriptor> schema(bool strict = false) const;

private:
    class Text_input;
    // Merges the value at the start of `text`; `alone`: nothing but
    // whitespace may follow it.
    void read_text(std::string_view text, bool alone);

    std::unique_ptr<detail::Shape> root_;
    std::unique_ptr<Text_input> input_;
    std::uint64_t visits_ = 0;  // object reads, to tell one object from the next
    std::size_t documents_ = 0;
};

}  // namespace velkin
