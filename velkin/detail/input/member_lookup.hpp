// Lookup of member names while a document or a value is checked against an
// object's members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/detail/text/scan.hpp"
#include "velkin/detail/tree/keyed_hash.hpp"
#include "velkin/object.hpp"

namespace velkin::detail {

// Whether the `size` bytes at a and b are the same; names are short, and
// a call of memcmp costs more than comparing one.
inline bool same_bytes(const char* a, const char* b, std::size_t size) {
    if (size >= 8 && size <= 16)
        return load_word<std::uint64_t>(a) == load_word<std::uint64_t>(b) &&
               load_word<std::uint64_t>(a + size - 8) == load_word<std::uint64_t>(b + size - 8);
    if (size >= 4 && size < 8)
        return load_word<std::uint32_t>(a) == load_word<std::uint32_t>(b) &&
               load_word<std::uint32_t>(a + size - 4) == load_word<std::uint32_t>(b + size - 4);
    if (size < 4) {
        for (std::size_t i = 0; i < size; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    return std::memcmp(a, b, size) == 0;
}

// A hash table from member name to the position of its first member, over a
// sequence of names that it does not own. Its hash is keyed per process, so
// that names colliding in it cannot be prepared. Linear probing; the table
// is never more than half full. A name a probe meets is compared with the
// names as they are now, so a position found always holds the name.
class Name_table {
public:
    // Up to this many members a scan is cheaper than hashing every name of
    // the object on every read (records of 30 to 60 members are common); it
    // also bounds what a name can cost to this many compares.
    static constexpr std::size_t scan_limit = 64;

    bool empty() const { return slots_.empty(); }
    // Whether `count` names keep the table at most half full.
    bool holds(std::size_t count) const { return count * 2 <= slots_.size(); }
    void clear() {
        slots_.clear();
        mask_ = 0;
    }

    // The table of the first `count` names, sized for twice as many.
    void rebuild(const std::vector<std::string>& names, std::size_t count) {
        std::size_t size = 64;
        while (size < count * 4) size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (std::size_t i = 0; i < count; ++i) insert(names, i);
    }
    // Takes in name `index`; the first position of a name stays.
    void insert(const std::vector<std::string>& names, std::size_t index) {
        const std::uint64_t hash = keyed_hash(names[index]);
        Slot& slot = slots_[slot_of(names, names[index], hash)];
        if (slot.index < 0) slot = Slot{static_cast<std::int32_t>(index), check_of(hash)};
    }
    // The position held for `name`, or -1.
    int find(const std::vector<std::string>& names, std::string_view name) const {
        return slots_[slot_of(names, name, keyed_hash(name))].index;
    }
    // Names compared with a name looked up or taken in, since the start.
    std::size_t compares() const { return compares_; }

private:
    // A position, and the high half of its name's hash when it was taken
    // in: a probe passes over a position whose name had another hash then,
    // even where that member has since been renamed in place to the name
    // looked for, so that renaming members in place (reversing them, say)
    // does not make a later member of a name the one found.
    struct Slot {
        std::int32_t index = -1;
        std::uint32_t check = 0;
    };
    static std::uint32_t check_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    // The slot holding the position of that name, or the free slot where it
    // would go.
    std::size_t slot_of(const std::vector<std::string>& names, std::string_view name,
                        std::uint64_t hash) const {
        const std::uint32_t check = check_of(hash);
        std::size_t at = static_cast<std::size_t>(hash) & mask_;
        for (; slots_[at].index >= 0; at = (at + 1) & mask_) {
            if (slots_[at].check != check) continue;
            ++compares_;
            if (names[static_cast<std::size_t>(slots_[at].index)] == name) break;
        }
        return at;
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    mutable std::size_t compares_ = 0;
};

// Lookup of member names during a checking read or fill. Small objects are
// scanned in member order. For many members a Name_table, built for the one
// read, keeps a document with very many names from taking time that grows
// with the square of their number. Either way the answer is the first
// member of that name.
class Member_lookup {
public:
    explicit Member_lookup(const Json_object_descriptor& object) : object_(object) {
        std::size_t count = object.member_names.size();
        if (count > Name_table::scan_limit) table_.rebuild(object.member_names, count);
    }
    int find(std::string_view name) const {
        if (table_.empty()) return scan(name);
        return table_.find(object_.member_names, name);
    }
    // Takes note of the member just appended.
    void appended() {
        std::size_t count = object_.member_names.size();
        if (table_.empty()) {
            if (count > Name_table::scan_limit) table_.rebuild(object_.member_names, count);
        } else if (!table_.holds(count)) {
            table_.rebuild(object_.member_names, count);
        } else {
            table_.insert(object_.member_names, count - 1);
        }
    }

private:
    // index_of's scan. The name's words are loaded once, and a name of the
    // same length is compared with them as same_bytes would compare it.
    int scan(std::string_view name) const {
        const std::size_t size = name.size();
        const char* p = name.data();
        if (size >= 8 && size <= 16) {
            const auto head = load_word<std::uint64_t>(p);
            const auto tail = load_word<std::uint64_t>(p + size - 8);
            return scan_for(size, [&](const char* c) {
                return load_word<std::uint64_t>(c) == head && load_word<std::uint64_t>(c + size - 8) == tail;
            });
        }
        if (size >= 4 && size < 8) {
            const auto head = load_word<std::uint32_t>(p);
            const auto tail = load_word<std::uint32_t>(p + size - 4);
            return scan_for(size, [&](const char* c) {
                return load_word<std::uint32_t>(c) == head && load_word<std::uint32_t>(c + size - 4) == tail;
            });
        }
        if (size < 4) {
            // The first, middle and last bytes are all of a name this short.
            const auto sample = [size](const char* c) {
                if (size == 0) return 0u;
                return static_cast<unsigned char>(c[0]) | static_cast<unsigned char>(c[size / 2]) << 8 |
                       static_cast<unsigned>(static_cast<unsigned char>(c[size - 1])) << 16;
            };
            const unsigned wanted = sample(p);
            return scan_for(size, [&](const char* c) { return sample(c) == wanted; });
        }
        return scan_for(size, [&](const char* c) { return std::memcmp(c, p, size) == 0; });
    }

    // The first member whose name has `size` bytes and is `same`, or -1.
    template <class Same>
    int scan_for(std::size_t size, Same&& same) const {
        const std::string* const first = object_.member_names.data();
        const std::string* const end = first + object_.member_names.size();
        for (const std::string* candidate = first; candidate != end; ++candidate) {
            if (candidate->size() == size && same(candidate->data())) return static_cast<int>(candidate - first);
        }
        return -1;
    }

    const Json_object_descriptor& object_;
    Name_table table_;
};

}  // namespace velkin::detail
