// What the readers of descriptors share while one document is read: the
// character reader, the nesting depth and the stacks that gather the items
// of the containers being read. Nested descriptors find the read in progress
// on their stream, so each still reads through the public
// json_parse(std::istream&).
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "velkin/descriptor.hpp"
#include "velkin/detail/input/reader.hpp"
#include "velkin/detail/tree/kinds.hpp"

namespace velkin::detail {

class Absent_members;

struct Read_context {
    explicit Read_context(std::istream& is);
    // Whether the stacks below are the calling thread's.
    bool on_this_thread() const;
    // Room the stacks keep between reads; an outsized read gives the rest back.
    static constexpr std::size_t kept_pending_room = 1 << 16;
    bool holds_outsized_stacks() const {
        return pending_items.capacity() > kept_pending_room || pending_names.capacity() > kept_pending_room;
    }

    Reader reader;
    // Lists and objects open around the value being read.
    unsigned depth = 0;
    // Items of the lists being read, gathered here so that each list's
    // vector is allocated once at its final size, and names of the members
    // being learned, likewise. Used as stacks; they belong to the thread and
    // keep their room from one read to the next, within a bound.
    Json_descriptors& pending_items;
    std::vector<std::string>& pending_names;
    // Where checking reads note the members the text left out, when the
    // caller wants to know (see absent_members.hpp).
    Absent_members* absent = nullptr;
};

// Storage that a read reuses (a string's buffer, a node's vectors) keeps what
// an earlier, larger value needed. Past this many bytes, storage that holds
// less than a quarter of its room gives the rest back, so that one large value
// does not stay allocated in a node that is read again and again.
constexpr std::size_t kept_room_bytes = 4096;

inline void trim_kept_room(std::string& s) noexcept {
    if (s.capacity() > kept_room_bytes && s.capacity() / 4 > s.size()) s.shrink_to_fit();
}

template <class T>
void trim_kept_room(std::vector<T>& v) noexcept {
    if (v.capacity() * sizeof(T) > kept_room_bytes && v.capacity() / 4 > v.size()) v.shrink_to_fit();
}

// Gives a descriptor's json_parse the read in progress on its stream, or
// starts one (and ends it when the scope ends).
class Read_scope {
public:
    explicit Read_scope(std::istream& is);
    ~Read_scope();
    Read_scope(const Read_scope&) = delete;
    Read_scope& operator=(const Read_scope&) = delete;
    Read_context& operator*() { return *context_; }
    Read_context* operator->() { return context_; }

private:
    std::istream& is_;
    Read_context* context_;
    std::optional<Read_context> owned_;
};

// A read context that stays on one stream from one read to the next, for a
// stream set over one text after another (Text_stream): making and
// registering a context costs as much as reading a short text. Reads on the
// stream find it as the read in progress. It is made anew where a read
// left its reader stopped (a stream that failed under a descriptor's own
// json_parse), or on another thread than the one whose stacks it holds.
class Standing_context {
public:
    explicit Standing_context(std::istream& is) : is_(is) {}
    ~Standing_context();
    Standing_context(const Standing_context&) = delete;
    Standing_context& operator=(const Standing_context&) = delete;

    // Before each read, once the stream is over its text and good.
    void prepare() {
        if (!context_ || !context_->reader.memory() || !context_->on_this_thread() ||
            context_->holds_outsized_stacks())
            restart();
    }

private:
    void restart();
    std::istream& is_;
    std::optional<Read_context> context_;
};

// The readers of the core's own kinds. A friend of the descriptors whose
// reads need more than their public members.
struct Read_access {
    static void read(Json_descriptor& null, Read_context& r);
    static void read(Json_bool_descriptor& d, Read_context& r);
    static void read(Json_int_descriptor& d, Read_context& r);
    static void read(Json_float_descriptor& d, Read_context& r);
    static void read(Json_string_descriptor& d, Read_context& r);
    static void read(Json_variant_descriptor& d, Read_context& r);
    static void read(Json_object_descriptor& d, Read_context& r);
    static void read(Json_list_descriptor& d, Read_context& r);
    // Appends an optional member (the tree reader's undefined members).
    static void append_member(Json_object_descriptor& object, std::string name,
                              std::unique_ptr<Json_descriptor> descriptor);

    // The whole of every kind's json_parse.
    template <class Descriptor>
    static void parse(Descriptor& d, std::istream& is) {
        Read_scope scope(is);
        read(d, *scope);
    }
};

}  // namespace velkin::detail
