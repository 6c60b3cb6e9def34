/*
 * Turns a descriptor tree into JSON text by mutual recursion: write_value dispatches on the kind,
 * and a container's write_as calls write_value for its children. Nesting depth travels down as an
 * argument, so returning or throwing needs no bookkeeping. Only where a foreign json_write
 * interrupts the walk does the depth pass through the per-thread walk_depth(), from which every
 * entry point here starts counting.
 */
#include "velkin/detail/output/tree_writer.hpp"

#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/tree/kind_of.hpp"

namespace velkin::detail {

namespace {

// Inline in the loops over members and items, where most values are
// scalars; the containers and the variant, which come back to it, are not.
__attribute__((always_inline)) inline void write_value(const Json_descriptor& d, Writer& w,
                                                       unsigned depth);

// Also the fallback overload: a kind without a write_as of its own would convert to the base class
// and come out as null, with no compile error.
void write_as(const Json_descriptor&, Writer& w, unsigned) { w.put_word("null"); }
void write_as(const Json_bool_descriptor& b, Writer& w, unsigned) {
    if (b.value)
        w.put_word("true");
    else
        w.put_word("false");
}
void write_as(const Json_int_descriptor& i, Writer& w, unsigned) { w.put_int(i.value); }
void write_as(const Json_float_descriptor& f, Writer& w, unsigned) { w.put_float(f.value); }
void write_as(const Json_string_descriptor& s, Writer& w, unsigned) { w.put_quoted(s.value); }

__attribute__((noinline)) void write_as(const Json_variant_descriptor& v, Writer& w,
                                        unsigned depth) {
    // An empty variant is legal and reads null. A held value keeps the same depth, since a variant
    // adds no brackets.
    if (v.held_descriptor)
        write_value(*v.held_descriptor, w, depth);
    else
        w.put_word("null");
}

__attribute__((noinline)) void write_as(const Json_object_descriptor& o, Writer& w,
                                        unsigned depth) {
    // Checked before the bracket, so a refused container writes nothing of itself.
    if (!may_nest(depth)) throw_too_deep();
    w.put('{');
    const std::size_t n = o.member_descriptors.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Names and descriptors are parallel, matched by index. With members a=1 and b=2, the
        // second pass writes the comma, "b" and the colon, then 2.
        w.put_member_name(o.member_names[i], i == 0);
        write_value(*o.member_descriptors[i], w, depth + 1);
    }
    w.put('}');
}

__attribute__((noinline)) void write_as(const Json_list_descriptor& l, Writer& w,
                                        unsigned depth) {
    if (!may_nest(depth)) throw_too_deep();
    w.put('[');
    const std::size_t n = l.items.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i) w.put(',');
        write_value(*l.items[i], w, depth + 1);
    }
    w.put(']');
}

// A descriptor the walk does not know, written by its own json_write. The
// depth reached so far is handed on, so that core descriptors it writes in
// turn still count towards the limit.
void write_foreign(const Json_descriptor& d, Writer& w, unsigned depth) {
    unsigned& shared_depth = walk_depth();
    // Saves the old depth before it is overwritten, and puts it back even when json_write throws.
    // For a descriptor met at depth 3, a core list it writes starts at 3 and its items at 4.
    struct Restore {
        unsigned& depth;
        unsigned saved;
        ~Restore() { depth = saved; }
    } restore{shared_depth, shared_depth};
    shared_depth = depth;
    d.json_write(w.output().as_stream());
}

// Each core kind by its write_as; a program's own class by its json_write.
struct Value_writer {
    Writer& w;
    unsigned depth;

    template <class Core_kind>
    void operator()(const Core_kind& d) const {
        write_as(d, w, depth);
    }
    void other(const Json_descriptor& d) const { write_foreign(d, w, depth); }
};

inline void write_value(const Json_descriptor& d, Writer& w, unsigned depth) {
    visit(d, Value_writer{w, depth});
}

}  // namespace

void write_tree(const Json_descriptor& d, Writer& w) { write_value(d, w, walk_depth()); }

namespace {
template <class Kind>
std::ostream& stream_kind(const Kind& d, std::ostream& os) {
    Stream_output out(os);
    Writer w(out);
    // Calls write_as directly, not write_value: dispatching a subclass that inherits json_write
    // would lead back here without end. The text still buffered reaches the stream when `out` is
    // destroyed, also after an exception.
    write_as(d, w, walk_depth());
    return os;
}
}  // namespace

std::ostream& write_kind(const Json_descriptor& d, std::ostream& os) { return stream_kind(d, os); }
std::ostream& write_kind(const Json_bool_descriptor& d, std::ostream& os) { return stream_kind(d, os); }
std::ostream& write_kind(const Json_int_descriptor& d, std::ostream& os) { return stream_kind(d, os); }
std::ostream& write_kind(const Json_float_descriptor& d, std::ostream& os) { return stream_kind(d, os); }
std::ostream& write_kind(const Json_string_descriptor& d, std::ostream& os) { return stream_kind(d, os); }
std::ostream& write_kind(const Json_variant_descriptor& d, std::ostream& os) { return stream_kind(d, os); }
std::ostream& write_kind(const Json_object_descriptor& d, std::ostream& os) { return stream_kind(d, os); }
std::ostream& write_kind(const Json_list_descriptor& d, std::ostream& os) { return stream_kind(d, os); }

void write_to_string(const Json_descriptor& d, std::string& text) {
    Scratch_output out;
    Writer w(*out);
    write_tree(d, w);
    // Assigned only once the whole tree is written, so a throw during the walk leaves `text` as it
    // was.
    text.assign(out->data(), out->size());
}

}  // namespace velkin::detail
