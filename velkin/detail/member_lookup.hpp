// Lookup of member names while a document or a value is checked against an
// object's members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "velkin/detail/keyed_hash.hpp"
#include "velkin/object.hpp"

namespace velkin::detail {

// Lookup of member names during a checking read or fill. Small objects are scanned
// in member order. For many members a hash index over the names, built for
// the one read, keeps a document with very many names from taking time that
// grows with the square of their number; its hash is keyed per process, so
// that names colliding in it cannot be prepared. Either way the answer is
// the first member of that name.
class Member_lookup {
public:
    explicit Member_lookup(const Json_object_descriptor& object) : object_(object) {
        if (object.member_names.size() > scan_limit) rebuild(object.member_names.size());
    }
    int find(std::string_view name) const {
        if (slots_.empty()) return object_.index_of(name);
        return slots_[slot_of(name)];
    }
    // Takes note of the member just appended.
    void appended() {
        std::size_t count = object_.member_names.size();
        if (slots_.empty()) {
            if (count > scan_limit) rebuild(count);
        } else if (count * 2 > slots_.size()) {
            rebuild(count);
        } else {
            insert(count - 1);
        }
    }

private:
    // Up to this many members a scan is cheaper than hashing every name of
    // the object on every read (records of 30 to 60 members are common); it
    // also bounds what a name can cost to this many compares.
    static constexpr std::size_t scan_limit = 64;

    void rebuild(std::size_t count) {
        std::size_t size = 64;
        while (size < count * 4) size *= 2;
        slots_.assign(size, -1);
        mask_ = size - 1;
        for (std::size_t i = 0; i < count; ++i) insert(i);
    }
    // The slot holding the member of that name, or the free slot where it
    // would go (linear probing; the table is never more than half full).
    std::size_t slot_of(std::string_view name) const {
        std::size_t at = static_cast<std::size_t>(keyed_hash(name)) & mask_;
        while (slots_[at] >= 0 && object_.member_names[static_cast<std::size_t>(slots_[at])] != name)
            at = (at + 1) & mask_;
        return at;
    }
    void insert(std::size_t index) {
        std::int32_t& slot = slots_[slot_of(object_.member_names[index])];
        if (slot < 0) slot = static_cast<std::int32_t>(index);  // the first of a name wins
    }

    const Json_object_descriptor& object_;
    std::vector<std::int32_t> slots_;
    std::size_t mask_ = 0;
};

}  // namespace velkin::detail
